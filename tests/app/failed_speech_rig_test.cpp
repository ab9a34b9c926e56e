// A text whose speech cannot be made whole, with the real program in the
// sound rig and the stand-in speech server: the server sends the start of
// the answer and then breaks the connection. What was heard stays heard;
// the window says what failed, gives the text back to be tried again, and
// Replay never plays an older text in its place.
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/stand_in_speech_server.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class FailedSpeechRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    ASSERT_TRUE(whole_.started() && broken_.started());
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  void use_server(const test::StandInSpeechServer &server) {
    auto changed = std::make_shared<AppSettings>(*app_->settings());
    changed->tts_engine = QStringLiteral("server");
    changed->tts_server_url = server.base_url();
    app_->_on_settings_changed(changed);
    test::process_events_until([] { return false; }, 500ms);  // the engine switch settles
  }
  // Types |text|, presses Enter and waits until the window no longer speaks.
  void speak(const QString &text) {
    window_->text_input()->setPlainText(text);
    QTest::keyClick(window_->text_input(), Qt::Key_Return);
    ASSERT_TRUE(test::process_events_until([&] { return window_->is_speaking(); }, 5s));
    ASSERT_TRUE(test::process_events_until([&] { return !window_->is_speaking(); }, 30s))
        << window_->status_text().toStdString();
  }
  QPushButton *replay_button() const { return window_->findChild<QPushButton *>(QStringLiteral("replay_button")); }

  test::StandInSpeechServer whole_;
  test::StandInSpeechServer broken_{{QStringLiteral("--mode"), QStringLiteral("cut")}};
  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(FailedSpeechRigTest, AnAnswerThatBreaksOffIsSaidAsAFailureAndTheTextComesBack) {
  use_server(whole_);
  ASSERT_NO_FATAL_FAILURE(speak(QStringLiteral("The first text is spoken whole.")));
  EXPECT_EQ(window_->status_text(), QStringLiteral("Audio playback completed"));
  ASSERT_TRUE(replay_button()->isEnabled());

  use_server(broken_);
  const QString typed = QStringLiteral("This answer breaks off after its first part, so it cannot end well.");
  ASSERT_NO_FATAL_FAILURE(speak(typed));
  // Its start was heard; the status says what failed, not that playback completed.
  EXPECT_TRUE(window_->status_text().startsWith(QStringLiteral("Generation failed: ")))
      << window_->status_text().toStdString();
  test::process_events_until([] { return false; }, 500ms);
  EXPECT_TRUE(window_->status_text().startsWith(QStringLiteral("Generation failed: ")))
      << window_->status_text().toStdString();
  EXPECT_EQ(window_->text_input()->toPlainText(), typed);
  // Replay does not play the first text in place of the failed one.
  EXPECT_FALSE(replay_button()->isEnabled());
  QTest::keyClick(window_->text_input(), Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(test::process_events_until(
      [&] { return window_->status_text() == QStringLiteral("No audio to replay"); }, 5s))
      << window_->status_text().toStdString();

  // A text the user has begun meanwhile is never overwritten.
  window_->text_input()->setPlainText(QStringLiteral("Something new"));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  ASSERT_TRUE(test::process_events_until([&] { return window_->is_speaking(); }, 5s));
  window_->text_input()->setPlainText(QStringLiteral("typed while it failed"));
  ASSERT_TRUE(test::process_events_until([&] { return !window_->is_speaking(); }, 30s));
  EXPECT_EQ(window_->text_input()->toPlainText(), QStringLiteral("typed while it failed"));
}

}  // namespace
}  // namespace ondrel
