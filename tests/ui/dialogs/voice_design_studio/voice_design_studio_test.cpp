/*
 * Tests the Voice Design Studio against a QwenTTSService whose runtime is scripted: a shared
 * RuntimeScript records the text of every generation request and can be told to fail upcoming
 * ones. The service is started once for the whole suite, while each test gets its own TempAppRoot,
 * so the current session folder starts empty. The cases cover the strict one-at-a-time order of
 * the five variants, failures mid-run, cancelling by New Voice or by destroying the dialog,
 * restoring a session on reopen, the close prompt, the clone path with a real Whisper subprocess,
 * and a missing or unstarted service.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "modal_helpers.h"
#include "services/qwen_tts_service.h"
#include "services/tts_test_runtime.h"
#include "services/whisper_subprocess.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/spoken_recording.h"
#include "support/temp_root.h"
#include "ui/dialogs/voice_design_studio/clone_sample_panel.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/dialogs/voice_design_studio/whisper_studio_transcriber.h"
#include "utils/session_manager.h"
#include "utils/wav_header.h"

namespace ondrel {
namespace {

// Default description typed by generate().
const QString DESCRIPTION = QStringLiteral("a warm, deep male voice, slow and calm");

class VoiceDesignStudioTest : public ::testing::Test {
 protected:
  // The script is held both here and by the runtime inside the service, so tests can queue
  // failures and read requests through it; an assertion failure here stops setup for the whole
  // suite.
  static void SetUpTestSuite() {
    script_ = std::make_shared<test::RuntimeScript>();
    tts_ = new QwenTTSService(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), QString(), 1,
                              QStringLiteral("quality"), std::make_shared<test::ScriptedRuntime>(script_));
    ASSERT_TRUE(test::run(tts_->start()));
  }
  // The service is stopped before it is deleted.
  static void TearDownTestSuite() {
    test::run(tts_->stop());
    delete tts_;
  }

  // The factory captures the pointer by value and may hand out null; the caller owns the
  // transcriber and must keep it alive while the studio exists.
  std::unique_ptr<VoiceDesignStudioDialog> open_studio(StudioTranscriber *transcriber = nullptr) {
    auto studio = std::make_unique<VoiceDesignStudioDialog>(
        tts_, [transcriber] { return transcriber; }, nullptr);
    studio->show();
    return studio;
  }
  static DescriptionPathPanel *panel(const VoiceDesignStudioDialog &studio) { return studio.description_panel(); }
  // Types the description and presses Generate; returns when the five requests have ended.
  void generate(VoiceDesignStudioDialog &studio, const QString &description = DESCRIPTION) {
    // The spy is made before the click so a fast finish cannot be missed.
    QSignalSpy finished(&studio, &VoiceDesignStudioDialog::description_generation_finished);
    panel(studio)->description_edit()->setPlainText(description);
    QTest::mouseClick(panel(studio)->generate_button(), Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return finished.count() > 0; }, std::chrono::seconds(60)));
  }
  // Counts every request the scripted runtime has seen since the suite began, read under the
  // script's mutex; because the count is cumulative, tests compare it with a value taken just
  // before.
  int requests() const {
    std::lock_guard lock(script_->mutex);
    return script_->generation_texts.size();
  }
  bool service_idle() const { return !tts_->is_generating(); }
  // Maps a relative name into the current design session folder under this test's temporary root.
  QString session_file(const QString &relative) const {
    return root_.file(QStringLiteral("voice_files/design_sessions/current/") + relative);
  }

  test::TempAppRoot root_;
  // Static inline so the service and its script outlive each test and are shared by all of them.
  static inline std::shared_ptr<test::RuntimeScript> script_;
  static inline QwenTTSService *tts_ = nullptr;
};

TEST_F(VoiceDesignStudioTest, FiveDistinctVariantsArriveOneByOneAndEachIsPlayable) {
  auto studio = open_studio();
  // Each row shows its own progress while it is made, after the rows before it are done.
  std::vector<std::pair<int, int>> generating_row_and_done;
  // Every 5 ms the probe notes a row entering GENERATING together with how many rows were complete
  // at that moment; repeated ticks on the same row add nothing.
  auto *list = panel(*studio)->variant_list();
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (int i = 0; i < 5; ++i)
      if (list->get_variant_row(i)->get_state() == VariantState::GENERATING) {
        if (generating_row_and_done.empty() || generating_row_and_done.back().first != i)
          generating_row_and_done.emplace_back(i, list->get_complete_count());
      }
  });
  probe.start(5);
  const int before = requests();
  generate(*studio);
  probe.stop();

  EXPECT_EQ(requests() - before, 5);
  // Pairs {i, i} mean row i started only after exactly i rows were done, i.e. strictly one at a
  // time and in order.
  EXPECT_EQ(generating_row_and_done, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(panel(*studio)->status_label()->text(), "5 variations ready. Select one to save.");
  EXPECT_EQ(list->status_text(), "5 variations ready");
  EXPECT_FALSE(list->regenerate_button()->isHidden());
  EXPECT_TRUE(panel(*studio)->generate_button()->isEnabled());
  // Five distinct byte contents show that the five variants are different audio.
  QSet<QByteArray> contents;
  for (int i = 0; i < 5; ++i) {
    const QString file = session_file(QStringLiteral("variant_%1.wav").arg(i));
    const WavHeader header = read_wav_header(file);
    EXPECT_EQ(header.frame_rate_hz, 24000);
    EXPECT_GT(header.duration_seconds(), 1.0) << i;
    EXPECT_TRUE(list->get_variant_row(i)->play_button()->isVisible()) << i;
    EXPECT_EQ(list->get_variant_row(i)->get_audio_path(), file);
    contents.insert(test::read_file(file));
  }
  EXPECT_EQ(contents.size(), 5) << "the five variants should be five different voices";
  // Typing a description counts as work worth keeping.
  EXPECT_TRUE(studio->has_unsaved_work());
}

TEST_F(VoiceDesignStudioTest, AFailedVariantNeverStopsTheSequenceAndAnOlderFileOfItsIndexStays) {
  auto studio = open_studio();
  // The earlier run leaves five variant files in the session folder.
  generate(*studio);  // a complete earlier run
  const QByteArray earlier_variant_1 = test::read_file(session_file("variant_1.wav"));

  // The second request of the next run fails.
  auto *list = panel(*studio)->variant_list();
  // When one variant is done a failure is queued, so the second request (row 1) fails; the
  // connection is kept so it can be removed before later runs.
  QMetaObject::Connection fail_next = QObject::connect(list, &VoiceVariantList::generation_progress, [&](int done) {
    if (done == 1) {
      std::lock_guard lock(script_->mutex);
      script_->generation_failures.push_back(QStringLiteral("CUDA error: device-side assert triggered"));
    }
  });
  generate(*studio, DESCRIPTION + QStringLiteral(" "));  // Generate does not delete beforehand
  QObject::disconnect(fail_next);
  EXPECT_EQ(list->get_variant_row(1)->status_text(), "Failed");
  EXPECT_EQ(list->get_complete_count(), 4);
  EXPECT_EQ(list->status_text(), "4 ready, 1 failed");
  EXPECT_FALSE(list->regenerate_button()->isHidden());
  // The failed request does not touch the older file of its index, which keeps its earlier bytes.
  EXPECT_EQ(test::read_file(session_file("variant_1.wav")), earlier_variant_1);

  // A new studio shows the older file as a finished row.
  studio.reset();
  // The reopened studio finds five files on disk, the kept variant_1 among them, and counts them
  // all as complete.
  auto reopened = open_studio();
  EXPECT_EQ(panel(*reopened)->variant_list()->get_complete_count(), 5);

  // Regenerate All deletes the old files first.
  QSignalSpy finished(reopened.get(), &VoiceDesignStudioDialog::description_generation_finished);
  {
    // Row 0 fails in this run, so a missing variant_0.wav shows the old file was deleted before
    // generation rather than overwritten.
    std::lock_guard lock(script_->mutex);
    script_->generation_failures.push_back(QStringLiteral("out of memory"));
  }
  QTest::mouseClick(panel(*reopened)->variant_list()->regenerate_button(), Qt::LeftButton);
  ASSERT_TRUE(test::process_events_until([&] { return finished.count() > 0; }, std::chrono::seconds(60)));
  EXPECT_FALSE(QFile::exists(session_file("variant_0.wav")));
  EXPECT_EQ(panel(*reopened)->variant_list()->get_variant_row(0)->status_text(), "Failed");
}

TEST_F(VoiceDesignStudioTest, NewVoiceDuringARunningSequenceDropsTheOldResults) {
  auto studio = open_studio();
  QSignalSpy progress(panel(*studio)->variant_list(), &VoiceVariantList::generation_progress);
  panel(*studio)->description_edit()->setPlainText(DESCRIPTION);
  const int before = requests();
  QTest::mouseClick(panel(*studio)->generate_button(), Qt::LeftButton);
  // After the first variant is done, the second request is under way when New Voice is pressed.
  ASSERT_TRUE(test::process_events_until([&] { return progress.count() >= 1; }, std::chrono::seconds(30)));

  auto question = test::answer_next_message_box(QMessageBox::Yes);
  QTest::mouseClick(studio->new_voice_button(), Qt::LeftButton);
  EXPECT_EQ(question->title, "Start New Voice");
  // The studio stops counting itself as generating at once, though the service still finishes the
  // request in hand.
  EXPECT_FALSE(studio->is_generating());
  EXPECT_EQ(panel(*studio)->get_description(), "");

  // The request under way ends; its result goes nowhere and nothing follows it.
  ASSERT_TRUE(test::process_events_until([&] { return service_idle(); }, std::chrono::seconds(30)));
  // The extra 200 ms gives a follow-up request time to appear; exactly two means the finished
  // first and the interrupted second, with no third.
  QTest::qWait(200);
  EXPECT_EQ(requests() - before, 2);
  // The session folder holds no files, so even the finished first variant is gone.
  EXPECT_EQ(QDir(session_file("")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
  EXPECT_EQ(panel(*studio)->variant_list()->get_complete_count(), 0);
  EXPECT_FALSE(studio->has_unsaved_work());

  // The new session works from a clean slate.
  generate(*studio, QStringLiteral("a bright young female voice"));
  EXPECT_EQ(panel(*studio)->variant_list()->get_complete_count(), 5);
}

TEST_F(VoiceDesignStudioTest, ACompletionAfterTheStudioIsGoneDoesNothing) {
  auto studio = open_studio();
  panel(*studio)->description_edit()->setPlainText(DESCRIPTION);
  const int before = requests();
  QTest::mouseClick(panel(*studio)->generate_button(), Qt::LeftButton);
  // The studio is destroyed while its first request is still running in the service.
  ASSERT_TRUE(test::process_events_until([&] { return requests() > before; }, std::chrono::seconds(30)));
  studio.reset();
  ASSERT_TRUE(test::process_events_until([&] { return service_idle(); }, std::chrono::seconds(30)));
  QTest::qWait(200);
  // No further request is sent, and the late result is not written as variant_0.
  EXPECT_EQ(requests() - before, 1);
  EXPECT_FALSE(QFile::exists(session_file("variant_0.wav")));
}

TEST_F(VoiceDesignStudioTest, ClosingWithTheWindowButtonAndReopeningRestoresTheSession) {
  {
    auto studio = open_studio();
    generate(*studio);
    panel(*studio)->preview_edit()->setPlainText("Grüß Gott, wie geht's?");
    panel(*studio)->set_language("German");
    // Refine carries the description, preview, language and name into the session.
    panel(*studio)->set_voice_name("Deep Calm");
    // Refine needs a selected variant; variant 3's file is copied into the neutral emotion folder
    // under the same name.
    ASSERT_TRUE(panel(*studio)->variant_list()->select_variant(3));
    QTest::mouseClick(panel(*studio)->refine_button(), Qt::LeftButton);
    EXPECT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::EMOTIONS_TAB);
    EXPECT_TRUE(QFile::exists(session_file("emotion_variants/neutral/variant_3.wav")));
    // Ctrl+3 switches to the Refinement tab, which the window-button close then stores with the
    // session.
    QTest::keyClick(studio.get(), Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::REFINEMENT_TAB);
    studio->close();
    EXPECT_FALSE(studio->isVisible());
  }
  // The reopened studio restores the tab, texts, language, name and five variants from the stored
  // session.
  auto studio = open_studio();
  EXPECT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::REFINEMENT_TAB);
  EXPECT_EQ(panel(*studio)->get_description(), DESCRIPTION);
  EXPECT_EQ(panel(*studio)->get_preview_text(), "Grüß Gott, wie geht's?");
  EXPECT_EQ(panel(*studio)->get_language(), "German");
  EXPECT_EQ(panel(*studio)->get_voice_name(), "Deep Calm");
  EXPECT_EQ(panel(*studio)->variant_list()->get_complete_count(), 5);
  EXPECT_FALSE(panel(*studio)->has_variant_selection());  // no selection comes back
  EXPECT_TRUE(studio->has_unsaved_work());

  // Cancel does not store the tab.
  studio->tab_widget()->setCurrentIndex(VoiceDesignStudioDialog::EMOTIONS_TAB);
  QTest::mouseClick(studio->cancel_button(), Qt::LeftButton);
  EXPECT_FALSE(studio->isVisible());
  // The stored index is still the one saved by the earlier close (2), not the Emotions tab chosen
  // before Cancel.
  EXPECT_EQ(SessionManager().load_session_data()->current_tab_index, 2);
}

TEST_F(VoiceDesignStudioTest, CancelAsksOnlyWhenASelectedVariantHasNoName) {
  auto studio = open_studio();
  generate(*studio);
  // A selected variant with no voice name is what makes closing ask first.
  ASSERT_TRUE(panel(*studio)->variant_list()->select_variant(0));
  QSignalSpy closing(studio.get(), &VoiceDesignStudioDialog::dialog_closing);

  // Answering No keeps the studio open, and dialog_closing is not emitted.
  auto keep_open = test::answer_next_message_box(QMessageBox::No);
  QTest::keyClick(studio.get(), Qt::Key_Escape);
  EXPECT_EQ(keep_open->title, "Unsaved Selection");
  EXPECT_TRUE(keep_open->text.endsWith("Close anyway?"));
  EXPECT_TRUE(studio->isVisible());
  EXPECT_EQ(closing.count(), 0);

  panel(*studio)->set_voice_name("Named");
  // With a name set, Cancel closes without asking and emits dialog_closing once, its first
  // argument true.
  QTest::mouseClick(studio->cancel_button(), Qt::LeftButton);
  EXPECT_FALSE(studio->isVisible());
  ASSERT_EQ(closing.count(), 1);
  EXPECT_TRUE(closing.at(0).at(0).toBool());
}

TEST_F(VoiceDesignStudioTest, CloneSampleIsTranscribedAndCarriedOnWithOrWithoutATranscript) {
  const QString sample = root_.file("my_voice.wav");
  // The sample is spoken audio and Whisper runs for real, so the transcript is only checked for
  // the word "river".
  ASSERT_TRUE(test::write_spoken_wav(sample, "Every morning I walk along the river with my dog."));
  WhisperSubprocessService whisper;
  ASSERT_TRUE(test::run(whisper.start()));
  // Declared before the inner studios, so the transcriber outlives every studio that uses it.
  WhisperStudioTranscriber transcriber(&whisper);

  {
    auto studio = open_studio(&transcriber);
    auto *clone = panel(*studio)->clone_panel();
    panel(*studio)->sub_tabs()->setCurrentIndex(DescriptionPathPanel::CLONE_TAB);
    clone->load_file(sample);
    auto *status = clone->findChild<QLabel *>("clone_transcribe_status");
    QTest::mouseClick(clone->findChild<QPushButton *>("clone_transcribe_button"), Qt::LeftButton);
    // The status changes as soon as the button is clicked; the wait then ends on any other text,
    // up to 60 s.
    EXPECT_EQ(status->text(), "Transcribing...");
    ASSERT_TRUE(test::process_events_until([&] { return status->text() != "Transcribing..."; }, std::chrono::seconds(60)));
    EXPECT_EQ(status->text(), "Transcription complete");
    const QString transcript = clone->transcript();
    EXPECT_TRUE(transcript.contains("river", Qt::CaseInsensitive)) << transcript.toStdString();
    clone->findChild<QLineEdit *>("clone_voice_name_edit")->setText("River Walker");
    QTest::mouseClick(clone->findChild<QPushButton *>("clone_proceed_button"), Qt::LeftButton);
    EXPECT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::EMOTIONS_TAB);
    const auto data = SessionManager().load_session_data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->clone_transcript, transcript);
    // The preview text is the transcript's first 100 characters; no language is stored for a
    // clone.
    EXPECT_EQ(data->preview_text, transcript.left(100));
    EXPECT_EQ(data->voice_name, QString("River Walker"));
    EXPECT_FALSE(data->language);
  }
  {
    // New session without a transcription service: the Clone tab says so, and the way on
    // opens once the transcript is typed (it used to go on without one).
    auto studio = open_studio(nullptr);
    // Starts a fresh session so nothing from the first block carries over.
    studio->start_new_voice();
    auto *clone = panel(*studio)->clone_panel();
    panel(*studio)->sub_tabs()->setCurrentIndex(DescriptionPathPanel::CLONE_TAB);
    clone->load_file(sample);
    // Without a transcription service the Clone tab says so and stays usable.
    QTest::mouseClick(clone->findChild<QPushButton *>("clone_transcribe_button"), Qt::LeftButton);
    EXPECT_EQ(clone->findChild<QLabel *>("clone_transcribe_status")->text(),
              "Error: Transcription service not available. Please close this dialog and try again in a moment.");
    // With no transcript the proceed button does not move on to Emotions.
    QTest::mouseClick(clone->findChild<QPushButton *>("clone_proceed_button"), Qt::LeftButton);
    EXPECT_NE(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::EMOTIONS_TAB);
    clone->findChild<QPlainTextEdit *>("clone_transcript_edit")->setPlainText("Every morning I walk.");
    QTest::mouseClick(clone->findChild<QPushButton *>("clone_proceed_button"), Qt::LeftButton);
    EXPECT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::EMOTIONS_TAB);
    const auto data = SessionManager().load_session_data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->clone_transcript, QString("Every morning I walk."));
    // No name was typed in this session, so none is stored.
    EXPECT_FALSE(data->voice_name);
  }
  test::run(whisper.stop());
}

TEST_F(VoiceDesignStudioTest, WithoutARunningServiceGenerateExplainsAndChangesNothing) {
  // No service and an empty transcriber factory.
  VoiceDesignStudioDialog no_service(nullptr, {}, nullptr);
  no_service.show();
  panel(no_service)->description_edit()->setPlainText(DESCRIPTION);
  auto missing = test::answer_next_message_box(QMessageBox::Ok);
  QTest::mouseClick(panel(no_service)->generate_button(), Qt::LeftButton);
  EXPECT_EQ(missing->title, "Service Unavailable");
  EXPECT_EQ(missing->text, "Voice generation service is not available. Please try again later.");
  EXPECT_FALSE(no_service.is_generating());

  // Built on the same script but never started, so Generate reports it as not ready and the result
  // group stays hidden.
  QwenTTSService stopped(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), QString(), 1,
                         QStringLiteral("quality"), std::make_shared<test::ScriptedRuntime>(script_));
  VoiceDesignStudioDialog not_ready(&stopped, {}, nullptr);
  not_ready.show();
  panel(not_ready)->description_edit()->setPlainText(DESCRIPTION);
  auto starting = test::answer_next_message_box(QMessageBox::Ok);
  QTest::mouseClick(panel(not_ready)->generate_button(), Qt::LeftButton);
  EXPECT_EQ(starting->title, "Service Not Ready");
  EXPECT_TRUE(panel(not_ready)->result_group()->isHidden());
}

}  // namespace
}  // namespace ondrel
