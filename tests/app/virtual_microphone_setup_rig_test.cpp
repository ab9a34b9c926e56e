// The setup guide's "Create Ondrel Microphone", end to end in the sound rig: the real
// controller creates the cable pair, stores the cable as the virtual microphone, and
// speech typed afterwards is heard from "Ondrel Microphone" by a recording program.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "platform/linux/pulse_virtual_cable.h"
#include "platform/virtual_cable_control.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "ui/components/service_status_bar.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class VirtualMicrophoneSetupRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
    PulseVirtualCable().remove();  // only what the program loaded
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
};

TEST_F(VirtualMicrophoneSetupRigTest, TheCreatedMicrophoneCarriesTheSpeech) {
  MainWindow *window = app_->main_window();
  ASSERT_NE(window, nullptr);
  const auto statuses_before = window->status_text();

  Q_EMIT window->virtual_microphone_create_requested();  // what the guide's button sends
  ASSERT_TRUE(test::process_events_until(
      [&] { return window->status_text().startsWith(QStringLiteral("Ondrel Microphone is ready")); }, 20s))
      << window->status_text().toStdString();
  EXPECT_TRUE(PulseVirtualCable().exists());
  auto settings = app_->settings();
  ASSERT_TRUE(settings->virtual_microphone_device_name.has_value());
  EXPECT_TRUE(settings->virtual_microphone_device_name->contains(QStringLiteral("Ondrel Virtual Cable")));
  const auto *mic = window->service_status_bar()->get_indicator(QStringLiteral("Mic"));
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::HEALTHY);
  EXPECT_TRUE(mic->toolTip().contains(QStringLiteral("Ondrel Virtual Cable")));

  // A chat program records "Ondrel Microphone" while the user speaks a sentence.
  test::RigRecorder microphone(QString::fromLatin1(ONDREL_MICROPHONE_SOURCE_NAME));
  ASSERT_TRUE(microphone.start());
  QTest::keyClicks(window->text_input(), QStringLiteral("Can you hear me now?"));
  QTest::keyClick(window->text_input(), Qt::Key_Return);
  double heard = 0;
  test::process_events_until(
      [&] {
        heard = 0;
        for (const auto &s : test::find_sound_segments(microphone.samples(), microphone.sample_rate_hz(), 0.01, 300)) {
          heard += s.duration_seconds;
        }
        return heard > 0.8;
      },
      60s);
  microphone.stop();
  EXPECT_GT(heard, 0.8) << "seconds of speech heard from Ondrel Microphone";
}

}  // namespace
}  // namespace ondrel
