// End to end in the sound rig: the real controller, services and window
// (offscreen); a sentence typed and Enter pressed arrives as speech on both
// the speakers' and the virtual cable's monitor.
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/configuration_service.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

double spoken_seconds(const test::RigRecorder &recorder) {
  double total = 0;
  for (const auto &segment : test::find_sound_segments(recorder.samples(), recorder.sample_rate_hz(), 0.01, 300)) {
    total += segment.duration_seconds;
  }
  return total;
}

class SpeakRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Waits for |status| while remembering every status text shown on the way.
  bool wait_for_status(const QString &status, std::chrono::milliseconds timeout = 60s) {
    return test::process_events_until(
        [&] {
          const QString now = window_->status_text();
          if (seen_.isEmpty() || seen_.last() != now) seen_ << now;
          return now == status;
        },
        timeout);
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
  QStringList seen_;
};

TEST_F(SpeakRigTest, EnterSpeaksOnTheSpeakersAndTheCableAndReplayPlaysItAgain) {
  // First start found the rig's "CABLE Input" and stored it with its name.
  auto settings = app_->settings();
  ASSERT_TRUE(settings->virtual_microphone_device_id.has_value());
  EXPECT_TRUE(settings->virtual_microphone_device_name->contains(QStringLiteral("CABLE Input")));

  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  test::LogCapture log;
  QTest::keyClicks(window_->text_input(), QStringLiteral("Hello there, this sentence goes to both outputs."));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  ASSERT_TRUE(wait_for_status(QStringLiteral("Audio playback completed"))) << seen_.join(" | ").toStdString();
  // Every status shown, in order.
  QStringList statuses;
  for (const QString &line : log.text().split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("OndrelApp - Status: "))) statuses << line.mid(20);
  }
  EXPECT_EQ(statuses, QStringList({"Generating speech...", "Speech generated successfully",
                                   "Playing audio on speakers and virtual microphone", "Audio playback completed"}));

  test::process_events_until([&] { return spoken_seconds(speakers) > 1.5 && spoken_seconds(cable) > 1.5; }, 15s);
  const double first_speakers = spoken_seconds(speakers);
  EXPECT_GT(first_speakers, 1.5);
  EXPECT_GT(spoken_seconds(cable), 1.5);

  seen_.clear();
  Q_EMIT window_->replay_last_requested();
  ASSERT_TRUE(wait_for_status(QStringLiteral("Replay complete"))) << seen_.join(" | ").toStdString();
  test::process_events_until([&] { return spoken_seconds(speakers) > first_speakers + 1.5; }, 15s);
  EXPECT_GT(spoken_seconds(speakers), first_speakers + 1.5);
  speakers.stop();
  cable.stop();
}

TEST_F(SpeakRigTest, BlankTextIsNotSpoken) {
  QTest::keyClicks(window_->text_input(), QStringLiteral("    "));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  test::process_events_until([] { return false; }, 300ms);
  EXPECT_NE(window_->status_text(), QStringLiteral("Generating speech..."));
}

}  // namespace
}  // namespace ondrel
