// A voice designed in the Voice Design Studio and saved with several emotions
// becomes one of the program's voices: the whole program with the built-in
// speech engine (offscreen), the studio opened from the main window, the
// voice folder checked on disk, then offered by the main window.
#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/ondrel_app.h"
#include "engines/tts/embedding_file.h"
#include "models/voice_folder_layout.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/private_runtime_dir.h"
#include "support/qt_printers.h"
#include "support/studio_driver.h"
#include "support/temp_root.h"
#include "ui/components/emotion_selector.h"
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

const QString DESCRIPTION = QStringLiteral("a bright young female voice, clear and friendly");

class StudioSavedVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replay file lives in the runtime folder: keep it private to this test.
    runtime_.emplace(root_.file(QStringLiteral("runtime")));
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ && window_->voice_design_studio()) window_->voice_design_studio()->close();
    if (app_) test::run(app_->cleanup_async());
    runtime_.reset();
  }

  // The studio as the settings button's menu opens it.
  VoiceDesignStudioDialog *open_studio() {
    for (QAction *action : window_->findChildren<QAction *>())
      if (action->text().startsWith(QStringLiteral("Voice Design Studio"))) {
        action->trigger();
        break;
      }
    return qobject_cast<VoiceDesignStudioDialog *>(window_->voice_design_studio());
  }

  QString voice_dir(const QString &name) const { return root_.file(QStringLiteral("voice_files/embeddings/") + name); }
  QString session_file(const QString &relative) const {
    return root_.file(QStringLiteral("voice_files/design_sessions/current/") + relative);
  }

  std::optional<VoiceProfile> library_voice(const QString &name) const {
    const auto profiles = app_->voice_manager()->get_profiles();
    const auto found = profiles.find(name);
    if (found == profiles.end()) return std::nullopt;
    return found->second;
  }

  test::TempAppRoot root_;
  std::optional<test::PrivateRuntimeDir> runtime_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(StudioSavedVoiceTest, ADesignedVoiceWithThreeEmotionsInBothSizesIsSpokenWithEachOfThem) {
  VoiceDesignStudioDialog *studio = open_studio();
  ASSERT_NE(studio, nullptr);
  ASSERT_TRUE(test::design_voice_with_emotions(*studio, DESCRIPTION, {"happy", "sad"}));
  RefinementPanel *refinement = studio->refinement_panel();
  EXPECT_EQ(refinement->get_sample_emotions(), (QStringList{"neutral", "happy", "sad"}));
  ASSERT_TRUE(test::extract_all(*studio, /*both_sizes=*/true));
  for (const QString emotion : {"neutral", "happy", "sad"})
    EXPECT_EQ(refinement->get_row(emotion)->status_text(), "✓ Complete") << emotion.toStdString();
  EXPECT_EQ(refinement->extraction_status()->text(), "All embeddings extracted successfully.");
  EXPECT_EQ(refinement->preview_status()->text(), "Preview ready.");

  ASSERT_TRUE(test::save_as(*studio, QStringLiteral("Studio Voice")));
  EXPECT_EQ(refinement->save_status()->text(), "Voice 'Studio Voice' saved successfully!");
  EXPECT_EQ(studio->cancel_button()->text(), "Close");
  EXPECT_FALSE(studio->has_unsaved_work());

  // The folder is the library's emotions-and-sizes layout, nothing half-made beside it.
  const QDir voice(voice_dir(QStringLiteral("Studio Voice")));
  for (const QString emotion : {"neutral", "happy", "sad"}) {
    for (const QString size : {"1.7", "0.6"}) {
      const QString file = voice.filePath(emotion + "/" + size + "/embedding.pt");
      ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
      const VoiceClonePromptItem prompt = load_embedding_file(file);
      EXPECT_EQ(prompt.ref_spk_embedding.size(), size == QLatin1String("1.7") ? 2048u : 1024u) << file.toStdString();
    }
    // Each emotion keeps the very sample it was taken from.
    const auto sample = studio->emotions_panel()->get_selected_variant_paths(emotion);
    ASSERT_TRUE(sample);
    EXPECT_EQ(test::read_file(voice.filePath(emotion + "/source_audio.wav")), test::read_file(sample->first))
        << emotion.toStdString();
  }
  EXPECT_FALSE(voice.exists(QStringLiteral("angry")));
  EXPECT_EQ(test::read_file(voice.filePath("preview.wav")), test::read_file(session_file("refinement_preview.wav")));
  EXPECT_EQ(detect_embedding_layout(voice.path()), EmbeddingLayout::EMOTION_TIERS);
  EXPECT_EQ(detect_available_emotions(voice.path()), (QStringList{"neutral", "happy", "sad"}));
  const auto metadata = nlohmann::ordered_json::parse(test::read_file(voice.filePath("metadata.json")).toStdString());
  std::vector<std::string> keys;
  for (const auto &[key, value] : metadata.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "name", "description", "transcription", "voice_type",
                                            "available_emotions", "available_tiers", "emotion_capable", "created_at",
                                            "updated_at"}));
  EXPECT_EQ(metadata["version"], "3.0");
  EXPECT_EQ(metadata["description"], DESCRIPTION.toStdString());
  EXPECT_EQ(metadata["available_tiers"]["happy"], nlohmann::json::array({"1.7", "0.6"}));
  const auto hidden = QDir(voice_dir(QString())).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_EQ(hidden, QStringList{"Studio Voice"});

  // The library has it at once, with exactly the saved emotions.
  ASSERT_TRUE(test::process_events_until([&] { return library_voice(QStringLiteral("Studio Voice")).has_value(); }, 20s));
  const VoiceProfile profile = *library_voice(QStringLiteral("Studio Voice"));
  EXPECT_EQ(profile.voice_type, VoiceType::EMBEDDING);
  EXPECT_EQ(profile.get_available_emotions(), (QStringList{"neutral", "happy", "sad"}));

  // The window confirms the save (it never did).
  EXPECT_EQ(window_->status_text(), QStringLiteral("Voice 'Studio Voice' saved successfully"));

  // Close the studio; the window offers the saved emotions only.
  studio->close();
  ASSERT_TRUE(test::process_events_until([&] { return window_->voice_design_studio() == nullptr; }, 5s));
  // The saved voice's session is closed: the next opening starts clean instead of carrying
  // its description and variants into the next voice.
  EXPECT_FALSE(QFileInfo::exists(session_file(QStringLiteral("session_data.json"))));
  {
    VoiceDesignStudioDialog *next = open_studio();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->description_panel()->get_description().isEmpty())
        << next->description_panel()->get_description().toStdString();
    next->close();
    ASSERT_TRUE(test::process_events_until([&] { return window_->voice_design_studio() == nullptr; }, 5s));
  }
  Q_EMIT window_->voice_changed(QStringLiteral("Studio Voice"));
  EmotionButtonGroup *selector = window_->emotion_selector();
  for (EmotionButton *button : selector->get_emotion_buttons()) {
    const bool saved = QStringList{"neutral", "happy", "sad"}.contains(button->preset().id);
    EXPECT_EQ(button->isEnabled(), saved) << button->preset().id.toStdString();
  }
  // Speaking it on the speakers with each saved emotion is the desktop test's part
  // (studio_voice_x11_test), which needs the sound rig.
}

TEST_F(StudioSavedVoiceTest, ASizeThatFailsIsLeftOutAndNamedWhileTheOtherIsSaved) {
  VoiceDesignStudioDialog *studio = open_studio();
  ASSERT_NE(studio, nullptr);
  ASSERT_TRUE(test::design_voice_with_emotions(*studio, DESCRIPTION, {"happy"}));
  // A folder where the small model's happy prompt must be written makes that one write fail.
  ASSERT_TRUE(QDir().mkpath(session_file("embeddings/happy/0.6/embedding.pt")));
  ASSERT_TRUE(test::extract_all(*studio, /*both_sizes=*/true));
  RefinementPanel *refinement = studio->refinement_panel();
  EXPECT_EQ(refinement->get_row("neutral")->status_text(), "✓ Complete");
  EXPECT_EQ(refinement->get_row("happy")->status_text(), "✓ 1.7 only");
  EXPECT_EQ(refinement->extraction_status()->text(), "Not extracted: happy (0.6)");

  ASSERT_TRUE(test::save_as(*studio, QStringLiteral("Half Happy")));
  EXPECT_EQ(refinement->save_status()->text(), "Voice 'Half Happy' saved without: happy (0.6)");
  const QDir voice(voice_dir(QStringLiteral("Half Happy")));
  EXPECT_TRUE(QFileInfo(voice.filePath("happy/1.7/embedding.pt")).isFile());
  EXPECT_FALSE(voice.exists(QStringLiteral("happy/0.6")));
  EXPECT_TRUE(QFileInfo(voice.filePath("neutral/0.6/embedding.pt")).isFile());
  const auto metadata = nlohmann::ordered_json::parse(test::read_file(voice.filePath("metadata.json")).toStdString());
  EXPECT_EQ(metadata["available_tiers"]["neutral"], nlohmann::json::array({"1.7", "0.6"}));
  EXPECT_EQ(metadata["available_tiers"]["happy"], nlohmann::json::array({"1.7"}));
}

}  // namespace
}  // namespace ondrel
