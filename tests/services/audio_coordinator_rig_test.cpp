// One clip on the speakers and the virtual cable at once, checked on the rig's
// sink monitors: what arrived, in what order, how long, and when.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "models/app_settings.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/coordinator_clip.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

using test::RigRecorder;

constexpr int kSpeechRate = 24000;
const QString kSpeakersName = QStringLiteral("Rig Speakers");
const QString kCableName = QStringLiteral("CABLE Input (Rig Virtual Cable)");

// 0.6 s at 440 Hz followed by 0.6 s at 880 Hz: order and length are both visible.
std::vector<int16_t> two_tone_clip() {
  auto clip = test::make_tone(440.0, 0.6, kSpeechRate);
  const auto second = test::make_tone(880.0, 0.6, kSpeechRate);
  clip.insert(clip.end(), second.begin(), second.end());
  return clip;
}

std::optional<QString> module_id_of_sink(const QString &sink_name) {
  const auto modules = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
  if (!modules) return std::nullopt;
  for (const auto &line : modules->split(QLatin1Char('\n'))) {
    if (line.contains(QStringLiteral("module-null-sink")) && line.contains(QStringLiteral("sink_name=") + sink_name)) {
      return line.section(QLatin1Char('\t'), 0, 0);
    }
  }
  return std::nullopt;
}

bool load_null_sink(const QString &sink_name, const QString &description) {
  return test::run_pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + sink_name, QStringLiteral("rate=48000"),
                          QStringLiteral("channels=2"),
                          QStringLiteral("sink_properties=\"device.description='%1'\"").arg(description)})
      .has_value();
}

// The last buffers reach the monitor a little after the stream closes.
void let_the_tail_play() {
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
}

bool wait_finished(const std::shared_ptr<PlaybackTaskBase> &task, std::chrono::milliseconds limit) {
  return test::process_events_until([&] { return !task || task->is_finished(); }, limit);
}

class AudioCoordinatorRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    settings_ = std::make_shared<AppSettings>();
    coordinator_ = std::make_unique<AudioCoordinator>(settings_);
    ASSERT_TRUE(test::run(coordinator_->start()));
    const auto devices = coordinator_->enumerate_all_devices();
    speakers_ = test::find_device_named(devices.value(QStringLiteral("monitor")), kSpeakersName);
    cable_ = test::find_device_named(devices.value(QStringLiteral("virtual")), kCableName);
    ASSERT_TRUE(speakers_) << "the rig's speakers are not listed";
    ASSERT_TRUE(cable_) << "the rig's cable is not listed as a virtual microphone";
  }

  void TearDown() override {
    if (coordinator_) test::run(coordinator_->stop());
  }

  std::shared_ptr<AppSettings> settings_;
  std::unique_ptr<AudioCoordinator> coordinator_;
  std::optional<AudioDevice> speakers_;
  std::optional<AudioDevice> cable_;
};

// Checks that a recording holds the two-tone clip once, whole and in order.
// |level| is what the output plays the clip at: the cable may leave room for
// recorders that add its channels up (a stereo cable on PipeWire).
void expect_two_tone_clip(const std::vector<int16_t> &recorded, const char *output, double level = 1.0) {
  SCOPED_TRACE(output);
  const auto segments = test::find_sound_segments(recorded, 48000, 0.05);
  ASSERT_EQ(segments.size(), 1u) << "the clip should arrive as one unbroken sound";
  const auto &clip = segments.front();
  EXPECT_NEAR(clip.duration_seconds, 1.2, 0.03);
  EXPECT_NEAR(clip.rms, level * 0.5 / std::sqrt(2.0), 0.08);
  const size_t middle = clip.start_index + (clip.end_index - clip.start_index) / 2;
  const size_t margin = 48000 / 20;
  // PipeWire's rate matching of the stream against the recorder pulls the
  // measured pitch by up to about 2%.
  const double slack = test::rig_is_pipewire() ? 2.5 : 1.0;
  EXPECT_NEAR(test::estimate_frequency_hz(recorded, clip.start_index + margin, middle - margin, 48000), 440.0,
              5.0 * slack);
  EXPECT_NEAR(test::estimate_frequency_hz(recorded, middle + margin, clip.end_index - margin, 48000), 880.0,
              8.0 * slack);
}

// Both outputs of one request played to the end, and each monitor recorded
// the two-tone clip once, whole and in order.
void expect_both_outputs_played_the_clip(const std::shared_ptr<PlaybackTaskBase> &monitor_task,
                                         const std::shared_ptr<PlaybackTaskBase> &virtual_task,
                                         RigRecorder &speakers_monitor, RigRecorder &cable_monitor) {
  ASSERT_TRUE(wait_finished(monitor_task, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_finished(virtual_task, std::chrono::seconds(10)));
  EXPECT_EQ(monitor_task->status(), PlaybackStatus::COMPLETED) << monitor_task->error_message().toStdString();
  EXPECT_EQ(virtual_task->status(), PlaybackStatus::COMPLETED) << virtual_task->error_message().toStdString();
  let_the_tail_play();
  speakers_monitor.stop();
  cable_monitor.stop();
  expect_two_tone_clip(speakers_monitor.samples(), "speakers");
  expect_two_tone_clip(cable_monitor.samples(), "cable", test::rig_is_pipewire() ? 1.0 / std::sqrt(2.0) : 1.0);
}

TEST_F(AudioCoordinatorRigTest, OneCallPlaysTheWholeClipInOrderOnSpeakersAndCable) {
  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  ASSERT_TRUE(cable_monitor.start());

  const auto result = test::play_clip_on_both(*coordinator_, test::make_wav(two_tone_clip(), kSpeechRate), speakers_, cable_);
  ASSERT_TRUE(result.success) << result.error_message.toStdString();
  ASSERT_TRUE(result.monitor_task && result.virtual_task);
  EXPECT_TRUE(result.coordination_id.startsWith(QStringLiteral("coord_1_")));
  ASSERT_NO_FATAL_FAILURE(
      expect_both_outputs_played_the_clip(result.monitor_task, result.virtual_task, speakers_monitor, cable_monitor));

  // Finished work is released: nothing is kept once both outputs are done.
  EXPECT_TRUE(test::process_events_until([&] {
    return coordinator_->active_coordination_count() == 0 && coordinator_->monitor_service()->active_task_count() == 0 &&
           coordinator_->virtual_service()->active_task_count() == 0;
  }));
}

TEST_F(AudioCoordinatorRigTest, ALongClipPlaysToItsEndOnBothOutputs) {
  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  ASSERT_TRUE(cable_monitor.start());

  const double clip_seconds = 35.0;
  const auto result = test::play_clip_on_both(
      *coordinator_, test::make_wav(test::make_tone(330.0, clip_seconds, kSpeechRate), kSpeechRate), speakers_, cable_);
  ASSERT_TRUE(result.monitor_task && result.virtual_task);
  ASSERT_TRUE(wait_finished(result.monitor_task, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_finished(result.virtual_task, std::chrono::seconds(60)));
  EXPECT_EQ(result.monitor_task->status(), PlaybackStatus::COMPLETED) << result.monitor_task->error_message().toStdString();
  EXPECT_EQ(result.virtual_task->status(), PlaybackStatus::COMPLETED) << result.virtual_task->error_message().toStdString();
  let_the_tail_play();
  speakers_monitor.stop();
  cable_monitor.stop();
  for (const auto *recorder : {&speakers_monitor, &cable_monitor}) {
    // Every second of the clip arrives. On a starved machine a stream can run
    // dry for a moment (logged as such): that delays the rest, it loses nothing.
    const auto segments = test::find_sound_segments(recorder->samples(), 48000, 0.05);
    ASSERT_FALSE(segments.empty());
    double heard_seconds = 0.0;
    for (const auto &segment : segments) heard_seconds += segment.duration_seconds;
    // PipeWire matches the stream's rate to its graph's clock: a recording
    // of 35 s can come out a few hundredths longer.
    EXPECT_NEAR(heard_seconds, clip_seconds, test::rig_is_pipewire() ? 0.1 : 0.05);
    const double span_seconds =
        static_cast<double>(segments.back().end_index - segments.front().start_index) / 48000.0;
    EXPECT_LT(span_seconds, clip_seconds + 0.5);
  }
}

TEST_F(AudioCoordinatorRigTest, WithTheCableGoneTheSpeakersStillPlayAndTheVirtualTaskFailsClearly) {
  const auto cable_module = module_id_of_sink(test::rig_cable_sink());
  ASSERT_TRUE(cable_module);
  ASSERT_TRUE(test::run_pactl({QStringLiteral("unload-module"), *cable_module}));
  struct RestoreCable {
    ~RestoreCable() { load_null_sink(test::rig_cable_sink(), kCableName); }
  } restore;

  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  QStringList errors;
  coordinator_->virtual_service()->set_playback_error_callback(
      [&](const QString &, const QString &message) { errors << message; });

  const auto result = test::play_clip_on_both(*coordinator_, test::make_wav(two_tone_clip(), kSpeechRate), speakers_, cable_);
  ASSERT_TRUE(result.success);
  ASSERT_TRUE(wait_finished(result.monitor_task, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_finished(result.virtual_task, std::chrono::seconds(10)));
  EXPECT_EQ(result.monitor_task->status(), PlaybackStatus::COMPLETED);
  EXPECT_EQ(result.virtual_task->status(), PlaybackStatus::FAILED);
  EXPECT_TRUE(result.virtual_task->error_message().startsWith(QStringLiteral("Playback error: ")))
      << result.virtual_task->error_message().toStdString();
  EXPECT_TRUE(test::process_events_until([&] { return !errors.isEmpty(); }));
  let_the_tail_play();
  speakers_monitor.stop();

  // The speakers got the clip exactly once: the cable's speech never falls back onto them.
  expect_two_tone_clip(speakers_monitor.samples(), "speakers");
}

TEST_F(AudioCoordinatorRigTest, AStoredDeviceIsFoundByNameAfterANewDeviceShiftsEveryIndex) {
  auto *client = coordinator_->monitor_service()->audio_client();
  const auto before = client->enumerate_audio_devices(true);
  const auto stored = test::find_device_named(before, kSpeakersName);
  ASSERT_TRUE(stored);
  const QString stored_host_api = stored->host_api_name.value_or(QString());
  EXPECT_EQ(stored_host_api, QStringLiteral("ALSA"));

  // Sorted first by name, the new endpoint moves every other one up by one.
  ASSERT_TRUE(load_null_sink(QStringLiteral("rig_extra"), QStringLiteral("AAA Rig Extra Output")));
  struct RemoveExtra {
    ~RemoveExtra() {
      if (auto id = module_id_of_sink(QStringLiteral("rig_extra"))) test::run_pactl({QStringLiteral("unload-module"), *id});
    }
  } remove;
  ASSERT_TRUE(client->refresh_audio_devices());

  const auto after = client->enumerate_audio_devices(true);
  ASSERT_EQ(after.size(), before.size() + 1);
  const auto moved = test::find_device_named(after, kSpeakersName);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->device_id, stored->device_id);
  // The old index now names another endpoint: the identifier alone must not match.
  const auto found = client->find_device_by_metadata(stored->device_id, kSpeakersName, stored_host_api);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device_id, moved->device_id);
  EXPECT_EQ(found->name, kSpeakersName);

  // And the found device really is the speakers.
  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  auto task = coordinator_->monitor_service()->play_clip(test::make_wav(two_tone_clip(), kSpeechRate), found);
  ASSERT_TRUE(task);
  ASSERT_TRUE(wait_finished(task, std::chrono::seconds(10)));
  EXPECT_EQ(task->status(), PlaybackStatus::COMPLETED) << task->error_message().toStdString();
  let_the_tail_play();
  speakers_monitor.stop();
  expect_two_tone_clip(speakers_monitor.samples(), "speakers after refresh");
}

TEST_F(AudioCoordinatorRigTest, PlayingToADeviceThatNoLongerExistsFailsCleanly) {
  QStringList errors;
  coordinator_->monitor_service()->set_playback_error_callback(
      [&](const QString &, const QString &message) { errors << message; });
  const AudioDevice gone(QStringLiteral("idx_999"), QStringLiteral("Unplugged Headset"), DeviceType::OUTPUT);
  auto task = coordinator_->monitor_service()->play_clip(test::make_wav(two_tone_clip(), kSpeechRate), gone);
  ASSERT_TRUE(task);
  ASSERT_TRUE(wait_finished(task, std::chrono::seconds(5)));
  EXPECT_EQ(task->status(), PlaybackStatus::FAILED);
  EXPECT_EQ(task->error_message(), QStringLiteral("'Unplugged Headset' is no longer available"));
  EXPECT_TRUE(test::process_events_until([&] { return errors.size() == 1; }));
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

TEST(AudioCoordinatorNotStarted, SaysSoInsteadOfPlaying) {
  AudioCoordinator coordinator;
  const auto result = test::play_clip_on_both(coordinator, test::make_wav(two_tone_clip(), kSpeechRate));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error_message, QStringLiteral("AudioCoordinator not initialized"));
  EXPECT_TRUE(result.coordination_id.isEmpty());
  EXPECT_FALSE(result.any_successful());
  const auto health = test::run(coordinator.health_check());
  EXPECT_FALSE(health.first);
  EXPECT_EQ(health.second->code, QStringLiteral("COORDINATOR_NOT_INITIALIZED"));
}

TEST_F(AudioCoordinatorRigTest, SettingsChooseTheCableByIdentifierAndName) {
  auto settings = std::make_shared<AppSettings>();
  settings->virtual_microphone_device_id = cable_->device_id;
  settings->virtual_microphone_device_name = cable_->name;
  ASSERT_TRUE(coordinator_->update_device_settings(settings));
  ASSERT_TRUE(coordinator_->virtual_service()->current_device());
  EXPECT_EQ(coordinator_->virtual_service()->current_device()->name, kCableName);

  // A stale index with the stored name still finds the cable.
  settings->virtual_microphone_device_id = QStringLiteral("77");
  ASSERT_TRUE(coordinator_->update_device_settings(settings));
  EXPECT_EQ(coordinator_->virtual_service()->current_device()->name, kCableName);

  // An identifier that is no longer listed, without a name, keeps the previous choice.
  settings->virtual_microphone_device_name.reset();
  ASSERT_TRUE(coordinator_->update_device_settings(settings));
  EXPECT_EQ(coordinator_->virtual_service()->current_device()->name, kCableName);

  // No identifier: no virtual microphone.
  settings->virtual_microphone_device_id.reset();
  ASSERT_TRUE(coordinator_->update_device_settings(settings));
  EXPECT_FALSE(coordinator_->virtual_service()->current_device());
}

// Streams the sound server is playing for the rig's programs.
int sink_input_count() {
  const auto listed = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
  return listed ? static_cast<int>(listed->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
}

// Speech whose format is known opens both outputs while its first sentence is
// still being made, and then plays every piece fed to it, whole and in order.
TEST_F(AudioCoordinatorRigTest, SpeechOfAKnownFormatOpensBothOutputsBeforeItsFirstAudioAndPlaysItWhole) {
  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  ASSERT_TRUE(cable_monitor.start());
  const int streams_before = sink_input_count();
  ASSERT_GE(streams_before, 0);

  const PcmFormat speech{kSpeechRate, 1, 16};
  const auto started = test::run(coordinator_->start_feed_playback(speakers_, cable_, true, 1.0, speech));
  ASSERT_TRUE(started.success) << started.error_message.toStdString();
  ASSERT_TRUE(started.monitor_task && started.virtual_task);
  EXPECT_TRUE(test::process_events_until([&] { return sink_input_count() == streams_before + 2; },
                                         std::chrono::seconds(5)))
      << "both streams should be open before any audio exists";
  EXPECT_FALSE(started.monitor_task->first_write_time());

  // Three pieces of unequal length, as sentences arrive.
  const auto clip = two_tone_clip();
  const QByteArray pcm(reinterpret_cast<const char *>(clip.data()), static_cast<qsizetype>(clip.size() * 2));
  for (const auto &[from, length] : {std::pair<qsizetype, qsizetype>{0, 9000}, {9000, 30000}, {39000, -1}}) {
    EXPECT_TRUE(coordinator_->feed_audio(started.coordination_id, speech, pcm.mid(from, length)));
  }
  coordinator_->close_feed(started.coordination_id);
  expect_both_outputs_played_the_clip(started.monitor_task, started.virtual_task, speakers_monitor, cable_monitor);
}

// Opened ahead of its audio, then closed without any (the text made no sound):
// nothing is heard, nothing is reported as played, and the streams go away.
TEST_F(AudioCoordinatorRigTest, SpeechClosedBeforeItsFirstAudioPlaysNothingAndReleasesTheOutputs) {
  const int streams_before = sink_input_count();
  const auto started =
      test::run(coordinator_->start_feed_playback(speakers_, cable_, true, 1.0, PcmFormat{kSpeechRate, 1, 16}));
  ASSERT_TRUE(started.success && started.monitor_task && started.virtual_task);
  ASSERT_TRUE(test::process_events_until([&] { return sink_input_count() == streams_before + 2; },
                                         std::chrono::seconds(5)));
  coordinator_->close_feed(started.coordination_id);
  ASSERT_TRUE(wait_finished(started.monitor_task, std::chrono::seconds(5)));
  ASSERT_TRUE(wait_finished(started.virtual_task, std::chrono::seconds(5)));
  for (const auto &task : {std::static_pointer_cast<PlaybackTaskBase>(started.monitor_task),
                           std::static_pointer_cast<PlaybackTaskBase>(started.virtual_task)}) {
    EXPECT_EQ(task->status(), PlaybackStatus::STOPPED) << task->playback_id.toStdString();
    EXPECT_FALSE(task->first_write_time());
  }
  EXPECT_TRUE(test::process_events_until([&] { return sink_input_count() == streams_before; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ondrel
