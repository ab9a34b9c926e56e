// The microphone in a call, driven as a user does with the real program and
// window in the sound rig: mixing switched on in the settings starts capture
// and the passthrough and shows the strip; Ctrl+M and the slider act on what
// the cable carries; switching mixing off stops it all.
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/rig_player.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "support/test_wav.h"
#include "ui/components/mic_control_widget.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

constexpr int kRate = 48000;

class MicInCallRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    coordinator_ = app_->audio_coordinator();
    ASSERT_NE(coordinator_, nullptr);
  }
  void TearDown() override {
    player_.finish();
    if (app_) test::run(app_->cleanup_async());
  }
  bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
    return test::process_events_until(done, timeout);
  }
  void apply(const std::function<void(AppSettings &)> &change) {
    auto updated = std::make_shared<AppSettings>(*app_->settings());
    change(*updated);
    app_->_on_settings_changed(updated);
  }
  // The loudest 440 Hz the cable carried while a one-second tone played into the microphone.
  double cable_level_of_a_tone() {
    test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
    if (!cable.start()) return -1.0;
    player_.play(test::make_tone(440.0, 1.0, kRate));
    player_.finish();
    test::process_events_until([] { return false; }, 300ms);
    cable.stop();
    const auto segments = test::find_sound_segments(cable.samples(), kRate, 0.02);
    double loudest = 0.0;
    for (const auto &segment : segments) loudest = std::max(loudest, segment.rms);
    return loudest;
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
  AudioCoordinator *coordinator_ = nullptr;
  test::RigPlayer player_{test::rig_mic_feed_sink()};
};

TEST_F(MicInCallRigTest, MixingFromTheSettingsPutsTheMicrophoneInTheCallAndTheStripControlsIt) {
  EXPECT_FALSE(window_->mic_controls()->isVisible()) << "hidden while the microphone is not in the call";
  const auto microphone = test::find_device_named(coordinator_->enumerate_mic_devices(), QStringLiteral("Rig Microphone"));
  ASSERT_TRUE(microphone);
  apply([&](AppSettings &s) {
    s.mic_mixing_enabled = true;
    s.mic_input_device_id = microphone->device_id;
    s.mic_input_device_name = microphone->name;
  });
  ASSERT_TRUE(wait_for([&] {
    return coordinator_->is_mic_capturing() && coordinator_->passthrough_has_stream() &&
           window_->mic_controls()->isVisible();
  })) << "capture, passthrough and the strip follow the settings";
  EXPECT_TRUE(coordinator_->is_mic_mixing_active());
  EXPECT_TRUE(window_->mic_controls()->mute_button()->toolTip().contains(QStringLiteral("Rig Microphone")));
  EXPECT_NEAR(cable_level_of_a_tone(), 0.5 / std::sqrt(2.0), 0.05) << "the call hears the microphone";

  // Ctrl+M mutes what the cable carries, and unmutes it.
  QTest::keyClick(window_, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(coordinator_->is_mic_muted());
  EXPECT_TRUE(window_->mic_controls()->is_muted());
  EXPECT_LT(cable_level_of_a_tone(), 0.01);
  QTest::keyClick(window_, Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(coordinator_->is_mic_muted());

  // The slider sets the level the call hears, and the level is kept.
  window_->mic_controls()->volume_slider()->setValue(50);
  EXPECT_DOUBLE_EQ(coordinator_->mic_mixing_config().mic_volume, 0.5);
  const double half = cable_level_of_a_tone();
  EXPECT_NEAR(half, 0.5 * 0.5 / std::sqrt(2.0), 0.03) << "the tone at half its level";
  EXPECT_TRUE(wait_for([&] { return app_->settings()->mic_volume == 0.5; }, 5s)) << "the level is saved";

  // Mixing off: the microphone leaves the call.
  apply([](AppSettings &s) { s.mic_mixing_enabled = false; });
  ASSERT_TRUE(wait_for([&] {
    return !coordinator_->is_mic_capturing() && !coordinator_->is_continuous_passthrough_active() &&
           !window_->mic_controls()->isVisible();
  }));
  EXPECT_LT(cable_level_of_a_tone(), 0.01);
}

TEST_F(MicInCallRigTest, AStoredMicrophoneThatIsGoneFallsBackToTheDefaultMicrophone) {
  apply([](AppSettings &s) {
    s.mic_mixing_enabled = true;
    s.mic_input_device_id = QStringLiteral("idx_999");
    s.mic_input_device_name = QStringLiteral("A Headset That Is Not Here");
  });
  ASSERT_TRUE(wait_for([&] { return coordinator_->is_mic_capturing() && coordinator_->passthrough_has_stream(); }));
  EXPECT_GT(cable_level_of_a_tone(), 0.25);
  EXPECT_TRUE(coordinator_->mic_capture_service()->get_current_device()->is_default);
}

}  // namespace
}  // namespace ondrel
