// What the user changes in the window is still there after a restart, and a
// settings record applied by the window reaches the file and the services.
#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "app/ondrel_app.h"
#include "services/configuration_service.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/private_runtime_dir.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/emotion_selector.h"
#include "ui/main_window.h"

namespace ondrel {
namespace {

class SettingsRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replay file lives in the runtime folder: keep it private to this test.
    runtime_.emplace(root_.file(QStringLiteral("runtime")));
  }
  void TearDown() override {
    stop_program();
    runtime_.reset();
  }

  void start_program() {
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    ASSERT_NE(app_->main_window(), nullptr);
    emotions_ = app_->main_window()->findChild<EmotionButtonGroup *>();
    ASSERT_NE(emotions_, nullptr);
  }
  void stop_program() {
    if (app_) test::run(app_->cleanup_async());
    app_.reset();
  }
  nlohmann::json saved() const {
    return nlohmann::json::parse(test::read_file(root_.file(QStringLiteral("config/settings.json"))).toStdString());
  }

  test::TempAppRoot root_;
  std::optional<test::PrivateRuntimeDir> runtime_;
  std::unique_ptr<OndrelApp> app_;
  EmotionButtonGroup *emotions_ = nullptr;
};

TEST_F(SettingsRestartTest, PositionSizeEmotionAndVoiceSurviveARestart) {
  start_program();
  MainWindow *window = app_->main_window();
  const QRect moved(137, 91, window->width() + 40, window->height() + 10);
  window->setGeometry(moved);
  QTest::mouseClick(emotions_->get_emotion_buttons().at(3), Qt::LeftButton);  // Angry
  window->voice_changed(QStringLiteral("Ryan"));
  // Saved once the window has been still for a moment.
  ASSERT_TRUE(test::process_events_until([&] { return saved()["window_geometry"].is_object(); }));
  EXPECT_EQ(saved()["window_geometry"], (nlohmann::json{{"x", 137}, {"y", 91}, {"width", moved.width()}, {"height", moved.height()}}));
  EXPECT_EQ(saved()["selected_emotion"], "angry");
  EXPECT_EQ(saved()["selected_voice_profile"], "Ryan");
  stop_program();

  start_program();
  EXPECT_EQ(app_->main_window()->geometry(), moved);
  EXPECT_EQ(emotions_->get_current_preset().id, QStringLiteral("angry"));
  ASSERT_TRUE(test::process_events_until([&] {
    const auto active = app_->voice_manager()->get_active_profile();
    return active && active->name == QStringLiteral("Ryan");
  }));
}

TEST_F(SettingsRestartTest, ACustomEmotionComesBackAsCustom) {
  start_program();
  app_->main_window()->apply_custom_emotion(QStringLiteral("  Speak with quiet wonder "));
  ASSERT_TRUE(test::process_events_until([&] { return saved()["selected_emotion"] == "custom"; }));
  EXPECT_EQ(saved()["custom_emotion_text"], "Speak with quiet wonder");
  stop_program();

  start_program();
  EXPECT_TRUE(emotions_->is_custom_emotion_active());
  EXPECT_EQ(emotions_->get_current_instruct(), QStringLiteral("Speak with quiet wonder"));
  // Back to a preset: the custom text is kept for the settings dialog, the choice is the preset.
  QTest::mouseClick(emotions_->get_emotion_buttons().at(1), Qt::LeftButton);
  ASSERT_TRUE(test::process_events_until([&] { return saved()["selected_emotion"] == "happy"; }));
  EXPECT_EQ(saved()["custom_emotion_text"], "Speak with quiet wonder");
}

TEST_F(SettingsRestartTest, ARecordAppliedByTheWindowIsAnnouncedSavedAndSharedOnce) {
  start_program();
  QSignalSpy announced(app_->configuration_manager(), &ConfigurationManager::settings_changed);
  auto changed = std::make_shared<AppSettings>(*app_->settings());
  changed->mic_volume = 0.4;
  changed->model_quality_tier = QStringLiteral("small");
  Q_EMIT app_->main_window()->settings_changed(changed);
  ASSERT_TRUE(test::process_events_until([&] { return saved()["model_quality_tier"] == "small"; }));
  EXPECT_EQ(announced.count(), 1);
  EXPECT_DOUBLE_EQ(saved()["mic_volume"].get<double>(), 0.4);
  // One record, shared: the controller, the manager and the window hold the same one.
  EXPECT_EQ(app_->settings(), changed);
  EXPECT_EQ(app_->configuration_manager()->get_settings(), changed);
  EXPECT_EQ(app_->main_window()->app_settings(), changed);
  // The speech service is told of the new tier (it applies from the next model load).
  EXPECT_TRUE(test::process_events_until([&] { return app_->tts_service()->get_quality_tier() == QStringLiteral("small"); }));
}

}  // namespace
}  // namespace ondrel
