// The microphone in a call, driven as a user does with the real program and
// window in the sound rig: mixing switched on in the settings starts capture
// and the passthrough and shows the strip; Ctrl+M and the slider act on what
// the cable carries; switching mixing off stops it all.
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/keyed_signal.h"
#include "support/rig_modules.h"
#include "support/rig_player.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "support/test_wav.h"
#include "ui/components/mic_control_widget.h"
#include "ui/components/settings_dialog.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Sample rate for the tones and keyed noise, and for turning recorded sample counts into time;
// every segment, match and flow helper below is given it so that its indices mean the same thing.
constexpr int kRate = 48000;

// Each test builds its own OndrelApp inside its own TempAppRoot. Members are destroyed in reverse
// order of declaration, so app_ goes before root_. player_ writes into the rig's microphone feed,
// and that feed is what the app captures as "Rig Microphone".
class MicInCallRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig check comes before start_app, so when the check stops SetUp no app exists. TearDown
    // then sees a null app_ and skips cleanup.
    ONDREL_REQUIRE_RIG();
    start_app();
  }
  // This is kept apart from SetUp so that MicChoiceRigTest can load extra rig modules first; the
  // app then finds them in its first device enumeration.
  void start_app() {
    // The test process's QCoreApplication is cast to QApplication. qobject_cast gives null if the
    // instance is only a QCoreApplication.
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    // An ASSERT failure here returns from start_app only, not from SetUp. It is the last step of
    // each SetUp, so nothing runs after a failure.
    ASSERT_TRUE(test::run(app_->initialize_async()));
    // window_ and coordinator_ do not own anything. They point into app_ and are only valid while
    // app_ is alive.
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    coordinator_ = app_->audio_coordinator();
    ASSERT_NE(coordinator_, nullptr);
  }
  void TearDown() override {
    // The player stops before the app cleans up, so no tone is still being fed into the microphone
    // while capture shuts down.
    player_.finish();
    // app_ is null when SetUp stopped before start_app made it.
    if (app_) test::run(app_->cleanup_async());
  }
  bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
    // The Qt event loop keeps running while waiting, so the app's queued work can go on. The
    // result says whether done turned true within the timeout.
    return test::process_events_until(done, timeout);
  }
  void apply(const std::function<void(AppSettings &)> &change) {
    // A copy of the current settings is changed and then passed to the app's change handler. The
    // settings object the app holds is never edited in place.
    auto updated = std::make_shared<AppSettings>(*app_->settings());
    change(*updated);
    app_->_on_settings_changed(updated);
  }
  // Mixing switched on in the settings with the microphone named |name|; empty unless the
  // microphone is captured and passed into the cable.
  std::optional<AudioDevice> mix_microphone_into_the_call(const QString &name) {
    // The name is matched against the coordinator's live list of microphones. If no device has
    // that name, nothing is changed and the result is empty.
    const auto microphone = test::find_device_named(coordinator_->enumerate_mic_devices(), name);
    if (!microphone) return std::nullopt;
    apply([&](AppSettings &s) {
      s.mic_mixing_enabled = true;
      s.mic_input_device_id = microphone->device_id;
      s.mic_input_device_name = microphone->name;
    });
    // Capture alone is not enough; the passthrough into the cable must also have a stream before
    // the microphone counts as in the call.
    if (!wait_for([&] { return coordinator_->is_mic_capturing() && coordinator_->passthrough_has_stream(); }))
      return std::nullopt;
    return microphone;
  }
  // The loudest sound the cable carried while a one-second tone played into |player|'s microphone.
  double cable_level_of_a_tone(test::RigPlayer *player = nullptr) {
    // With no player given, the tone goes into the rig microphone. MicChoiceRigTest passes its
    // second player to test the other microphone.
    if (!player) player = &player_;
    test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
    // If the recorder cannot start, the result is -1.0. When nothing is heard on the cable, the
    // result is 0.0.
    if (!cable.start()) return -1.0;
    player->play(test::make_tone(440.0, 1.0, kRate));
    player->finish();
    // The condition is never true, so this simply runs the event loop for the full 300 ms. That
    // lets the end of the tone reach the cable before recording stops.
    test::process_events_until([] { return false; }, 300ms);
    cable.stop();
    // The result is the RMS of the loudest sound segment found on the cable, not an average over
    // the whole recording.
    const auto segments = test::find_sound_segments(cable.samples(), kRate, 0.02);
    double loudest = 0.0;
    for (const auto &segment : segments) loudest = std::max(loudest, segment.rms);
    return loudest;
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
  AudioCoordinator *coordinator_ = nullptr;
  // This player feeds the sink whose monitor the rig's microphone reads.
  test::RigPlayer player_{test::rig_mic_feed_sink()};
};

TEST_F(MicInCallRigTest, MixingFromTheSettingsPutsTheMicrophoneInTheCallAndTheStripControlsIt) {
  // The strip starts hidden because mixing is off in fresh settings.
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
  // 0.5/√2 ≈ 0.354 is the RMS of a sine with a peak of 0.5. So the tone must reach the cable at an
  // unchanged level, within ±0.05.
  EXPECT_NEAR(cable_level_of_a_tone(), 0.5 / std::sqrt(2.0), 0.05) << "the call hears the microphone";

  // Ctrl+M mutes what the cable carries, and unmutes it.
  QTest::keyClick(window_, Qt::Key_M, Qt::ControlModifier);
  // After one Ctrl+M, both the coordinator and the strip report muted. A level below 0.01 on the
  // cable counts as silence.
  EXPECT_TRUE(coordinator_->is_mic_muted());
  EXPECT_TRUE(window_->mic_controls()->is_muted());
  EXPECT_LT(cable_level_of_a_tone(), 0.01);
  // A second Ctrl+M toggles the mute back off.
  QTest::keyClick(window_, Qt::Key_M, Qt::ControlModifier);
  EXPECT_FALSE(coordinator_->is_mic_muted());

  // The slider sets the level the call hears, and the level is kept.
  window_->mic_controls()->volume_slider()->setValue(50);
  // Slider value 50 becomes a mic_volume of 0.5 in the mixing config straight away, with no
  // waiting.
  EXPECT_DOUBLE_EQ(coordinator_->mic_mixing_config().mic_volume, 0.5);
  const double half = cable_level_of_a_tone();
  // Half the volume halves the amplitude: 0.5 × 0.354 ≈ 0.177, within ±0.03.
  EXPECT_NEAR(half, 0.5 * 0.5 / std::sqrt(2.0), 0.03) << "the tone at half its level";
  // Saving can happen after the slider change, so the stored settings are polled for up to 5 s.
  EXPECT_TRUE(wait_for([&] { return app_->settings()->mic_volume == 0.5; }, 5s)) << "the level is saved";

  // Mixing off: the microphone leaves the call.
  apply([](AppSettings &s) { s.mic_mixing_enabled = false; });
  // With mixing off, capture and the continuous passthrough both stop and the strip hides. After
  // that the cable stays silent.
  ASSERT_TRUE(wait_for([&] {
    return !coordinator_->is_mic_capturing() && !coordinator_->is_continuous_passthrough_active() &&
           !window_->mic_controls()->isVisible();
  }));
  EXPECT_LT(cable_level_of_a_tone(), 0.01);
}

// idx_999 and its name match no device in the rig. Even so, capture must start on the default
// microphone, and the rig's default is the one player_ feeds.
TEST_F(MicInCallRigTest, AStoredMicrophoneThatIsGoneFallsBackToTheDefaultMicrophone) {
  apply([](AppSettings &s) {
    s.mic_mixing_enabled = true;
    s.mic_input_device_id = QStringLiteral("idx_999");
    s.mic_input_device_name = QStringLiteral("A Headset That Is Not Here");
  });
  ASSERT_TRUE(wait_for([&] { return coordinator_->is_mic_capturing() && coordinator_->passthrough_has_stream(); }));
  // A level above 0.25, against the full level of about 0.354, shows the tone was heard through
  // the fallback device.
  EXPECT_GT(cable_level_of_a_tone(), 0.25);
  EXPECT_TRUE(coordinator_->mic_capture_service()->get_current_device()->is_default);
}

// A second microphone with a feed of its own, there before the program starts.
class MicChoiceRigTest : public MicInCallRigTest {
 protected:
  // The second microphone is a null sink plus a remapped source that reads the sink's monitor.
  // Both exist before start_app, so the app lists them from the start.
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    feed_ = test::RigModule::null_sink(QStringLiteral("test_second_mic_feed"), QStringLiteral("Second Mic Feed"));
    microphone_ = test::RigModule::remapped_source(QStringLiteral("test_second_mic"),
                                                   QStringLiteral("test_second_mic_feed.monitor"),
                                                   QStringLiteral("Second Test Microphone"));
    // If either module fails to load, the app is never started.
    ASSERT_TRUE(feed_.loaded() && microphone_.loaded());
    start_app();
  }
  void TearDown() override {
    // The second player is finished before the base TearDown cleans up the app, the same order
    // used for player_.
    second_player_.finish();
    MicInCallRigTest::TearDown();
  }
  test::RigModule feed_, microphone_;
  test::RigPlayer second_player_{QStringLiteral("test_second_mic_feed")};
};

TEST_F(MicChoiceRigTest, TheSettingsListTheRealMicrophonesAndTheChoiceReachesTheCall) {
  const auto first = mix_microphone_into_the_call(QStringLiteral("Rig Microphone"));
  ASSERT_TRUE(first);

  // Ctrl+S opens the settings dialog.
  QTest::keyClick(window_, Qt::Key_S, Qt::ControlModifier);
  SettingsDialog *dialog = window_->settings_dialog();
  ASSERT_NE(dialog, nullptr);
  QComboBox *combo = dialog->mic_combo();
  auto listed = [&] {
    QStringList names;
    for (int i = 0; i < combo->count(); ++i) names << combo->itemText(i);
    return names;
  };
  // Waits until the second microphone appears in the combo. On failure, the message lists what the
  // combo held instead.
  ASSERT_TRUE(wait_for([&] { return combo->findText(QStringLiteral("Second Test Microphone")) >= 0; }))
      << listed().join(QStringLiteral(", ")).toStdString();
  const QStringList names = listed();
  // The rig microphone is accepted with or without a " (Default)" suffix.
  EXPECT_TRUE(names.contains(QStringLiteral("Rig Microphone")) || names.contains(QStringLiteral("Rig Microphone (Default)")))
      << names.join(QStringLiteral(", ")).toStdString();
  for (const QString &name : names) {
    EXPECT_FALSE(name.contains(QStringLiteral("CABLE"))) << "the cable is no microphone";
    EXPECT_FALSE(name.startsWith(QStringLiteral("Monitor of"))) << "a speaker's monitor is no microphone";
  }
  // Each item's data holds a device id. The selected item must be the id stored when mixing was
  // switched on.
  EXPECT_EQ(combo->currentData().toString(), first->device_id) << "the stored choice is shown";

  // The user picks the other microphone and presses OK: the running call follows.
  combo->setCurrentIndex(combo->findText(QStringLiteral("Second Test Microphone")));
  QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
  // Pressing OK must move capture to the new device while the passthrough keeps a stream.
  ASSERT_TRUE(wait_for([&] {
    const auto current = coordinator_->mic_capture_service()->get_current_device();
    return current && current->name == QStringLiteral("Second Test Microphone") &&
           coordinator_->passthrough_has_stream();
  })) << "capture moves to the chosen microphone";
  EXPECT_EQ(app_->settings()->mic_input_device_name, QStringLiteral("Second Test Microphone"));
  EXPECT_TRUE(coordinator_->is_continuous_passthrough_active());
  // This snapshot of the chunk counter is taken after the switch. More than five new chunks shows
  // the new device is really delivering audio, not just selected.
  const uint64_t at_switch = coordinator_->mic_capture_service()->buffer()->chunks_written();
  ASSERT_TRUE(wait_for([&] { return coordinator_->mic_capture_service()->buffer()->chunks_written() > at_switch + 5; }))
      << "the new microphone delivers";
  EXPECT_GT(cable_level_of_a_tone(&second_player_), 0.25) << "the call hears the chosen microphone";
  // The old microphone's tone must no longer reach the cable, below 0.01.
  EXPECT_LT(cable_level_of_a_tone(&player_), 0.01) << "and no longer the one before";
}


// The user's own voice in the call while the program speaks over it: a keyed
// signal played into the microphone is followed on the cable slice by slice,
// before, during and after three sentences.
class MicThroughSpeechRigTest : public MicInCallRigTest {};

// Takes the vector by value, so sorting does not reorder the caller's data. For an even count it
// returns the upper middle value: {1,2,3,4} gives 3. An empty vector gives 0.0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST_F(MicThroughSpeechRigTest, EveryMomentOfTheMicrophoneReachesTheCableAtOneDelayThroughSpeech) {
  ASSERT_TRUE(mix_microphone_into_the_call(QStringLiteral("Rig Microphone")));
  EXPECT_EQ(coordinator_->mic_mixing_config().mode, MicrophoneMixingMode::MIXED);

  // Three recordings run at once. The cable carries the mix. The speakers carry only the program's
  // speech. The rig microphone source, mono at kRate, is the reference for what was said into it.
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder own_microphone(test::rig_mic_source(), kRate, 1);
  ASSERT_TRUE(cable.start());
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(own_microphone.start());
  const auto keyed = test::make_keyed_noise(14.0, kRate, 0.1);
  ASSERT_TRUE(player_.play(keyed));
  // The keyed signal plays for 1.5 s before any text is typed, which gives the before-speech
  // matches. Another 1.5 s after playback completes gives the after-speech ones.
  test::process_events_until([] { return false; }, 1500ms);
  QTest::keyClicks(window_->text_input(), QStringLiteral("Good morning everyone, thanks for joining the call. "
                                                         "I will type my answers today. Let us begin with the plan."));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  ASSERT_TRUE(wait_for([&] { return window_->status_text() == QStringLiteral("Audio playback completed"); }, 60s))
      << window_->status_text().toStdString();
  test::process_events_until([] { return false; }, 1500ms);
  cable.stop();
  speakers.stop();
  own_microphone.stop();
  player_.finish();

  // Where the speech was, on the speakers (which carry it alone).
  const auto spoken = test::find_sound_segments(speakers.samples(), kRate, 0.02, 400);
  ASSERT_FALSE(spoken.empty()) << "the speech reached the speakers";
  const auto speech_from = speakers.time_of_sample(spoken.front().start_index);
  const auto speech_to = speakers.time_of_sample(spoken.back().end_index);

  // Both signals are high-band filtered before matching. Each match pairs a microphone index
  // (reference_index) with where it was found on the cable (recording_index), plus a correlation.
  const auto matches = test::follow_signal(test::high_band(own_microphone.samples(), kRate),
                                           test::high_band(cable.samples(), kRate), kRate);
  const test::FlowAccount flow = test::account_flow(matches, kRate);
  std::vector<double> delay_in_speech, delay_outside;
  for (const auto &match : matches) {
    // Only matches with a correlation of at least 0.8 are used to measure delay.
    if (match.correlation < 0.8) continue;
    const auto heard = cable.time_of_sample(match.recording_index);
    // The delay is the cable time minus the microphone time of the same slice, in milliseconds.
    const double delay_ms =
        std::chrono::duration<double, std::milli>(heard - own_microphone.time_of_sample(match.reference_index)).count();
    // The margins leave gaps that are counted in neither group. For speech from 5.0 to 8.0 s: 5.05
    // s counts in neither, 5.2 s counts as during speech, 4.8 s counts in neither, and 4.6 s
    // counts as outside speech.
    const bool in_speech = heard > speech_from + 100ms && heard < speech_to - 100ms;
    const bool clear_of_speech = heard < speech_from - 300ms || heard > speech_to + 300ms;
    if (in_speech) delay_in_speech.push_back(delay_ms);
    if (clear_of_speech) delay_outside.push_back(delay_ms);
  }
  const auto stats = coordinator_->get_mic_capture_statistics();
  std::printf("microphone on the cable: %d slices matched, %d matched nothing, %.1f ms skipped, %.1f ms fallen back; "
              "delay %.1f ms outside speech, %.1f ms during speech (%.2f s of speech); passthrough underflows %lld, "
              "trims %lld\n",
              flow.matched_slices, flow.unmatched_slices, flow.lost_ms, flow.repeated_ms, median(delay_outside),
              median(delay_in_speech), std::chrono::duration<double>(speech_to - speech_from).count(),
              stats.value(QStringLiteral("passthrough_underflows")).toLongLong(),
              stats.value(QStringLiteral("passthrough_chunks_trimmed")).toLongLong());
  // The counts are checked first, so the median comparison never rests on a handful of matches.
  ASSERT_GT(delay_in_speech.size(), 100u) << "the microphone is heard while the program speaks";
  ASSERT_GT(delay_outside.size(), 50u) << "and before and after";
  EXPECT_LE(flow.lost_ms + flow.repeated_ms, 20.0) << "lost or repeated in all";
  EXPECT_LE(flow.unmatched_slices, 2) << "20 ms slices with no microphone in them";
  // The median delay during speech must be within 10 ms of the median delay outside it.
  EXPECT_LE(std::abs(median(delay_in_speech) - median(delay_outside)), 10.0)
      << "one delay whether the program speaks or not";
}

}  // namespace
}  // namespace ondrel
