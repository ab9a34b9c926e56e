// The studio's emotion, extraction and save steps with the built-in speech
// engine (offscreen): results of a session or batch that was replaced never
// reach the saved voice, and an existing voice is replaced only when the
// user says so.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include "modal_helpers.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/studio_driver.h"
#include "support/temp_root.h"
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// The one description every test designs its voice from.
const QString DESCRIPTION = QStringLiteral("a warm, deep male voice, slow and calm");

// One speech service serves the whole suite; each test gets a new studio inside a new temporary
// root.
class StudioEmotionWorkflowTest : public ::testing::Test {
 protected:
  // The service is started once, before the first test; if it fails to start, set-up fails.
  static void SetUpTestSuite() {
    tts_ = new QwenTTSService();
    ASSERT_TRUE(test::run(tts_->start()));
  }
  static void TearDownTestSuite() {
    test::run(tts_->stop());
    delete tts_;
  }
  void SetUp() override {
    // The studio gets an empty transcriber provider and no parent widget.
    studio_ = std::make_unique<VoiceDesignStudioDialog>(tts_, VoiceDesignStudioDialog::TranscriberProvider{}, nullptr);
    studio_->show();
  }
  void TearDown() override {
    // Let requests still under way end before the next test's studio.
    test::process_events_until([] { return !tts_->is_generating(); }, 30s);
  }
  // Builds a path inside the current design session folder.
  QString session_file(const QString &relative) const {
    return root_.file(QStringLiteral("voice_files/design_sessions/current/") + relative);
  }
  // Builds a path inside the saved voices folder.
  QString voice_file(const QString &relative) const {
    return root_.file(QStringLiteral("voice_files/embeddings/") + relative);
  }

  test::TempAppRoot root_;
  std::unique_ptr<VoiceDesignStudioDialog> studio_;
  // Static so that the suite-wide set-up, tear-down and every test share one service.
  static inline QwenTTSService *tts_ = nullptr;
};

TEST_F(StudioEmotionWorkflowTest, NewVoiceDropsTheEmotionVariantsStillBeingMadeForTheOldSession) {
  ASSERT_TRUE(test::design_voice_with_emotions(*studio_, DESCRIPTION, {}));
  EmotionTabWidget *happy = studio_->emotions_panel()->get_emotion_tab("happy");
  happy->generate_button()->click();
  // Waits until the engine is really generating before the new voice interrupts it.
  ASSERT_TRUE(test::process_events_until([&] { return tts_->is_generating(); }, 10s));
  // Starting a new voice while a happy variant is still being made.
  studio_->start_new_voice();
  EXPECT_FALSE(studio_->is_generating_emotion("happy"));
  ASSERT_TRUE(test::process_events_until([&] { return !tts_->is_generating(); }, 30s));
  // A condition that is never true turns this into a fixed half-second wait, so that late results
  // have time to arrive before the checks.
  test::process_events_until([] { return false; }, 500ms);
  EXPECT_FALSE(QFileInfo::exists(session_file("emotion_variants/happy"))) << "a result of the old session was written";
  EXPECT_EQ(happy->variant_list()->get_complete_count(), 0);
  EXPECT_EQ(studio_->tab_widget()->currentIndex(), VoiceDesignStudioDialog::DESCRIPTION_TAB);
  EXPECT_TRUE(studio_->refinement_panel()->get_sample_emotions().isEmpty());
}

TEST_F(StudioEmotionWorkflowTest, TheSavedVoiceHoldsOnlyWhatTheLatestExtractionMadeFromTheLatestSamples) {
  // The first batch uses happy variant 1 and extracts both model sizes.
  ASSERT_TRUE(test::design_voice_with_emotions(*studio_, DESCRIPTION, {"happy"}, /*chosen_variant=*/1));
  ASSERT_TRUE(test::extract_all(*studio_, /*both_sizes=*/true));
  EXPECT_TRUE(QFileInfo::exists(session_file("embeddings/happy/0.6/embedding.pt")));

  // Back to Emotions, another happy sample, and one size only this time.
  studio_->refinement_panel()->back_button()->click();
  EmotionTabWidget *happy = studio_->emotions_panel()->get_emotion_tab("happy");
  // Variant 3 replaces variant 1, and the two files differ, so the saved source audio shows which
  // sample was used.
  ASSERT_TRUE(happy->variant_list()->select_variant(3));
  const QString new_sample = happy->variant_list()->get_variant_row(3)->get_audio_path();
  const QString old_sample = happy->variant_list()->get_variant_row(1)->get_audio_path();
  ASSERT_NE(test::read_file(new_sample), test::read_file(old_sample));
  studio_->emotions_panel()->proceed_button()->click();
  ASSERT_TRUE(test::extract_all(*studio_, /*both_sizes=*/false));
  ASSERT_TRUE(test::save_as(*studio_, QStringLiteral("Latest")));

  EXPECT_EQ(test::read_file(voice_file("Latest/happy/source_audio.wav")), test::read_file(new_sample));
  // The earlier batch's small-model prompts are still in the session, but are not this voice's.
  EXPECT_TRUE(QFileInfo::exists(session_file("embeddings/happy/0.6/embedding.pt")));
  // The first batch's 0.6 prompts stay in the session but are not copied into the voice.
  EXPECT_FALSE(QFileInfo::exists(voice_file("Latest/happy/0.6")));
  EXPECT_FALSE(QFileInfo::exists(voice_file("Latest/neutral/0.6")));
  EXPECT_TRUE(QFileInfo::exists(voice_file("Latest/happy/1.7/embedding.pt")));

  // Under an existing name: No keeps the old voice as it was, Yes replaces what the save writes
  // and keeps the user's own files beside it.
  test::write_file(voice_file("Taken/neutral/1.7/embedding.pt"), "an older voice");
  test::write_file(voice_file("Taken/notes.txt"), "the user's own notes");
  auto no = test::answer_next_message_box(QMessageBox::No);
  // Answering No makes the save fail and leaves the old embedding unchanged.
  EXPECT_FALSE(test::save_as(*studio_, QStringLiteral("Taken")));
  EXPECT_EQ(no->title, "Voice Exists");
  EXPECT_EQ(no->text, "A voice named 'Taken' already exists.\n\nDo you want to replace it?");
  EXPECT_EQ(test::read_file(voice_file("Taken/neutral/1.7/embedding.pt")), "an older voice");
  auto yes = test::answer_next_message_box(QMessageBox::Yes);
  EXPECT_TRUE(test::save_as(*studio_, QStringLiteral("Taken")));
  EXPECT_TRUE(yes->seen);
  // After Yes, the neutral embedding matches the one saved under "Latest".
  EXPECT_EQ(test::read_file(voice_file("Taken/neutral/1.7/embedding.pt")),
            test::read_file(voice_file("Latest/neutral/1.7/embedding.pt")));
  EXPECT_EQ(test::read_file(voice_file("Taken/notes.txt")), "the user's own notes");
}

TEST_F(StudioEmotionWorkflowTest, SaveChecksRefuseBadNamesBeforeWritingAnything) {
  ASSERT_TRUE(test::design_voice_with_emotions(*studio_, DESCRIPTION, {}));
  ASSERT_TRUE(test::extract_all(*studio_, false));
  // Each of the three names is refused with the same message.
  for (const QString name : {"a/b", "..", "what?"}) {
    EXPECT_FALSE(test::save_as(*studio_, name));
    EXPECT_EQ(studio_->refinement_panel()->save_status()->text(), "Save failed: Name cannot contain: <>:\"/\\|?*");
  }
  // Nothing was written: the voices folder holds no entries, hidden ones included.
  EXPECT_TRUE(QDir(voice_file(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace ondrel
