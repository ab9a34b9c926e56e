// The virtual cable coming and going while the user speaks, with the whole program on a
// real X server (Xvfb), real keys and the sound rig: the speakers go on, the user is
// told, the saved cable is kept, and when the cable is back the next sentence reaches
// it again and its return is said once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "app/ondrel_app.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/service_status_bar.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;
const QString kCableName = QStringLiteral("CABLE Input (Rig Virtual Cable)");

// Seconds of sound recorded after |since|.
double sound_seconds_after(const test::RigRecorder &recorder, Clock::time_point since) {
  const auto samples = recorder.samples();
  double total = 0.0;
  for (const auto &segment : test::find_sound_segments(samples, recorder.sample_rate_hz(), 0.01, 300)) {
    if (recorder.time_of_sample(segment.end_index - 1) < since) continue;
    const auto start = std::max(recorder.time_of_sample(segment.start_index), since);
    total += std::chrono::duration<double>(recorder.time_of_sample(segment.end_index - 1) - start).count();
  }
  return total;
}

// The saved virtual-microphone choice, as the settings file holds it.
QJsonObject saved_cable(const test::TempAppRoot &root) {
  QFile file(root.file(QStringLiteral("config/settings.json")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
  QJsonObject cable;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (it.key().startsWith(QStringLiteral("virtual_microphone"))) cable.insert(it.key(), it.value());
  }
  return cable;
}

class CableHotplugDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    ASSERT_EQ(app_->settings()->virtual_microphone_device_name.value_or(QString()), kCableName);
    test::x11_click_on(window_->text_input());
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Types |text| as keys and presses Enter.
  Clock::time_point say(const QString &text) {
    test::x11_type(text);
    const auto pressed = Clock::now();
    test::x11_key(QStringLiteral("Return"));
    return pressed;
  }
  bool wait_for_status(const QString &prefix, std::chrono::milliseconds limit = 60s) {
    return test::process_events_until([&] { return window_->status_text().startsWith(prefix); }, limit);
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(CableHotplugDesktopTest, TheCableGoesWhileASentencePlaysAndComesBackForTheNextOne) {
  // Speak once so that the settings file holds the cable as first start chose it.
  say(QStringLiteral("Hello there."));
  ASSERT_TRUE(wait_for_status(QStringLiteral("Audio playback completed"))) << window_->status_text().toStdString();
  ASSERT_TRUE(test::process_events_until([&] { return !saved_cable(root_).isEmpty(); }, 10s));
  const QJsonObject cable_before = saved_cable(root_);
  ASSERT_EQ(cable_before.value(QStringLiteral("virtual_microphone_device_name")).toString(), kCableName);

  auto cable_module = test::RigModule::existing_null_sink(test::rig_cable_sink(), kCableName);
  ASSERT_TRUE(cable_module);
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  test::LogCapture log;

  // A few seconds of speech; the cable goes a second into it.
  say(QStringLiteral("We are going to talk about the plan for next week. Everyone should bring their notes "
                     "and the numbers from last month."));
  ASSERT_TRUE(wait_for_status(QStringLiteral("Playing audio on speakers and virtual microphone")))
      << window_->status_text().toStdString();
  test::process_events_until([] { return false; }, 1s);
  const auto unplugged = Clock::now();
  ASSERT_TRUE(cable_module->unload());

  // The user is told: the device change, the failed output in the status and the Mic light.
  EXPECT_TRUE(test::process_events_until(
      [&] { return log.contains(QStringLiteral("'%1' has been disconnected").arg(kCableName)); }, 10s))
      << log.text().toStdString();
  ASSERT_TRUE(wait_for_status(QStringLiteral("Audio playback completed"))) << window_->status_text().toStdString();
  EXPECT_TRUE(window_->status_text().contains(QStringLiteral("virtual microphone failed: ")))
      << window_->status_text().toStdString();
  const auto *mic = window_->service_status_bar()->get_indicator(QStringLiteral("Mic"));
  ASSERT_TRUE(mic && mic->get_current_status());
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::WARNING);
  test::process_events_until([] { return false; }, 500ms);
  speakers.stop();
  // The speakers went on after the cable went: the rest of the sentence (several seconds), heard once.
  const double after = sound_seconds_after(speakers, unplugged);
  std::cout << "Speakers after the cable went: " << after << " s of speech\n";
  EXPECT_GT(after, 1.5);
  // The saved choice is the user's: a device that is gone for a while does not erase it.
  EXPECT_EQ(saved_cable(root_), cable_before);
  EXPECT_EQ(app_->settings()->virtual_microphone_device_name.value_or(QString()), kCableName);

  // The cable comes back: its return is said once, and the next sentence reaches it.
  ASSERT_TRUE(cable_module->reload());
  const QString restored = QStringLiteral("'%1' is available again and has been restored").arg(kCableName);
  ASSERT_TRUE(test::process_events_until([&] { return log.contains(restored); }, 10s)) << log.text().toStdString();
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(cable.start());
  const auto second = say(QStringLiteral("Can you hear me again?"));
  ASSERT_TRUE(test::process_events_until(
      [&] { return window_->status_text() == QStringLiteral("Audio playback completed"); }, 60s))
      << window_->status_text().toStdString();
  test::process_events_until([] { return false; }, 500ms);
  cable.stop();
  EXPECT_GT(sound_seconds_after(cable, second), 0.6) << "the next sentence reaches the cable again";
  EXPECT_EQ(log.text().count(QStringLiteral("Notification 'Audio Device Change': ") + restored), 1)
      << log.text().toStdString();
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::HEALTHY);
  EXPECT_EQ(saved_cable(root_), cable_before);

  const QString shot = QDir(QDir::tempPath()).filePath(QStringLiteral("ondrel_cable_restored.png"));
  if (test::x11_screenshot(shot)) std::cout << "Screenshot: " << shot.toStdString() << "\n";
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
