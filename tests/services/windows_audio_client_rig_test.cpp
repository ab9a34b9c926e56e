// The device client against the rig's sound server, through the Linux bridge.
#include <gtest/gtest.h>

#include "services/integrations/windows_audio_client.h"
#include "services/playback_output_service.h"
#include "support/async_test.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

class WindowsAudioClientRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    client_ = std::make_unique<WindowsAudioClient>();
  }
  std::unique_ptr<WindowsAudioClient> client_;
};

TEST_F(WindowsAudioClientRigTest, EverySoundServerEndpointIsItsOwnOneWayDevice) {
  const auto devices = client_->enumerate_audio_devices(true);
  const auto speakers = test::find_device_named(devices, QStringLiteral("Rig Speakers"));
  const auto cable = test::find_device_named(devices, QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  const auto microphone = test::find_device_named(devices, QStringLiteral("Rig Microphone"));
  ASSERT_TRUE(speakers && cable && microphone);
  EXPECT_EQ(speakers->device_type, DeviceType::OUTPUT);
  EXPECT_EQ(cable->device_type, DeviceType::OUTPUT);
  EXPECT_EQ(microphone->device_type, DeviceType::INPUT);
  EXPECT_EQ(speakers->host_api_name, QStringLiteral("ALSA"));
  EXPECT_EQ(speakers->driver_name, QStringLiteral("PortAudio"));
  // The cable is recognised as virtual by its name, as on Windows.
  const auto virtual_devices = client_->enumerate_virtual_input_devices();
  EXPECT_TRUE(test::find_device_named(virtual_devices, QStringLiteral("CABLE Input (Rig Virtual Cable)")));
  EXPECT_FALSE(test::find_device_named(virtual_devices, QStringLiteral("Rig Speakers")));
  // The system default output is the sound server's default sink, by the name the user knows;
  // the library's own "default" and "pulse" stand for the same endpoints and are not offered.
  const auto default_output = client_->get_default_output_device();
  ASSERT_TRUE(default_output);
  EXPECT_EQ(default_output->name, QStringLiteral("Rig Speakers"));
  EXPECT_FALSE(test::find_device_named(devices, QStringLiteral("default")));
  EXPECT_FALSE(test::find_device_named(devices, QStringLiteral("pulse")));
  EXPECT_TRUE(client_->validate_device_availability(*speakers).first);
}

TEST_F(WindowsAudioClientRigTest, AvailabilityIsCheckedAgainstTheLiveDeviceList) {
  const auto devices = client_->enumerate_audio_devices(true);
  const auto speakers = test::find_device_named(devices, QStringLiteral("Rig Speakers"));
  const auto microphone = test::find_device_named(devices, QStringLiteral("Rig Microphone"));
  ASSERT_TRUE(speakers && microphone);
  struct Case {
    const char *what;
    AudioDevice device;
    bool available;
    QString message;
  };
  const std::vector<Case> cases{
      {"listed output", *speakers, true, {}},
      {"listed input", *microphone, true, {}},
      {"bare index", AudioDevice(QStringLiteral("0"), speakers->name, DeviceType::OUTPUT), false,
       QStringLiteral("Invalid device ID format")},
      {"gone", AudioDevice(QStringLiteral("idx_999"), speakers->name, DeviceType::OUTPUT), false,
       QStringLiteral("Device no longer exists in system")},
      {"index reassigned", AudioDevice(speakers->device_id, QStringLiteral("USB Headset"), DeviceType::OUTPUT), false,
       QStringLiteral("Device name mismatch - device may have been reassigned")},
      {"output used as input", AudioDevice(speakers->device_id, speakers->name, DeviceType::INPUT), false,
       QStringLiteral("Device no longer supports input")},
  };
  for (const auto &c : cases) {
    const auto [available, message] = client_->validate_device_availability(c.device);
    EXPECT_EQ(available, c.available) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // The cable is a playback endpoint here: as a virtual microphone record it has no input side.
  const auto cable = test::find_device_named(devices, QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  ASSERT_TRUE(cable);
  const auto as_virtual = AudioDevice::create_virtual_device(cable->device_id, cable->name);
  EXPECT_EQ(client_->validate_virtual_device_availability(*speakers).second, QStringLiteral("Device is not a virtual device"));
  EXPECT_EQ(client_->validate_virtual_device_availability(as_virtual).second,
            QStringLiteral("Virtual device does not support input channels"));
}

TEST_F(WindowsAudioClientRigTest, AListingWithinFiveSecondsComesFromTheCache) {
  const auto first = client_->enumerate_audio_devices(true);
  EXPECT_GT(client_->device_queries_in_last_listing(), 0);
  const auto second = client_->enumerate_audio_devices();
  EXPECT_EQ(client_->device_queries_in_last_listing(), 0);
  EXPECT_EQ(first, second);
}

TEST_F(WindowsAudioClientRigTest, StoredSelectionsAreFoundByTheirMetadata) {
  const auto devices = client_->enumerate_audio_devices(true);
  const auto speakers = test::find_device_named(devices, QStringLiteral("Rig Speakers"));
  ASSERT_TRUE(speakers);
  struct Case {
    const char *what;
    QString id;
    QString name;
    QString host_api;
    std::optional<QString> expected_name;
  };
  const std::vector<Case> cases{
      {"identifier stored without a name", speakers->device_id, {}, {}, speakers->name},
      {"identifier and name", speakers->device_id, speakers->name, {}, speakers->name},
      {"bare index never matches by identifier, then name", QStringLiteral("0"), speakers->name, {}, speakers->name},
      {"name and host API", QStringLiteral("idx_999"), speakers->name, QStringLiteral("ALSA"), speakers->name},
      {"name with another host API falls back to the name", QStringLiteral("idx_999"), speakers->name,
       QStringLiteral("Windows WASAPI"), speakers->name},
      {"truncated name by the fuzzy rule", {}, QStringLiteral("CABLE Input (Rig"),
       {}, QStringLiteral("CABLE Input (Rig Virtual Cable)")},
      {"unknown name", {}, QStringLiteral("Bluetooth Earbuds"), {}, std::nullopt},
  };
  for (const auto &c : cases) {
    const auto found = client_->find_device_by_metadata(c.id, c.name, c.host_api);
    EXPECT_EQ(found ? std::optional<QString>(found->name) : std::nullopt, c.expected_name) << c.what;
  }
}

// A headset plugged in while speech plays: the list is read again without
// waiting for the stream, the new endpoint can be played at once, and the
// playing stream and every index it was found by stay as they were.
TEST_F(WindowsAudioClientRigTest, ARefreshBesideAnOpenStreamListsANewEndpointThatPlaysAtOnce) {
  auto &session = PortAudioSession::instance();
  const auto speakers = test::find_device_named(client_->enumerate_audio_devices(true), QStringLiteral("Rig Speakers"));
  ASSERT_TRUE(speakers);
  const int speakers_index = *prefixed_device_index(speakers->device_id);
  PlaybackOutputService output(PlaybackRole::speakers());
  ASSERT_TRUE(test::run(output.start()));
  auto long_speech = output.play_clip(test::make_wav(test::make_tone(220.0, 8.0, 24000), 24000), speakers);
  ASSERT_TRUE(long_speech);
  ASSERT_TRUE(test::process_events_until([&] { return long_speech->first_write_time().has_value(); }));
  const int generation = session.generation();

  auto headset = test::RigModule::null_sink(QStringLiteral("ondrel_rig_late_headset"), QStringLiteral("Late Headset"));
  ASSERT_TRUE(headset.loaded());
  ASSERT_TRUE(client_->refresh_audio_devices());
  EXPECT_EQ(session.generation(), generation) << "no index may change while a stream is open";
  EXPECT_EQ(session.device(speakers_index)->name, QStringLiteral("Rig Speakers"));
  const auto listed = test::find_device_named(client_->enumerate_audio_devices(true), QStringLiteral("Late Headset"));
  ASSERT_TRUE(listed) << "the new endpoint is listed";
  EXPECT_EQ(listed->device_type, DeviceType::OUTPUT);

  // The new endpoint plays what it is given, while the speech goes on.
  test::RigRecorder headset_monitor(QStringLiteral("ondrel_rig_late_headset.monitor"));
  ASSERT_TRUE(headset_monitor.start());
  auto on_headset = output.play_clip(test::make_wav(test::make_tone(880.0, 0.5, 24000), 24000),
                                     test::find_device_named(output.enumerate_devices(), QStringLiteral("Late Headset")));
  ASSERT_TRUE(on_headset);
  ASSERT_TRUE(test::process_events_until([&] { return on_headset->is_finished(); }, std::chrono::seconds(5)));
  EXPECT_EQ(on_headset->status(), PlaybackStatus::COMPLETED) << on_headset->error_message().toStdString();
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  headset_monitor.stop();
  const auto segments = test::find_sound_segments(headset_monitor.samples(), 48000, 0.05);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments.front().duration_seconds, 0.5, 0.05);
  // PipeWire's rig, driven by null sinks without a clock, may stretch a new stream by a few per cent.
  EXPECT_NEAR(segments.front().frequency_hz, 880.0, test::rig_is_pipewire() ? 30.0 : 8.0);
  EXPECT_EQ(long_speech->status(), PlaybackStatus::PLAYING);

  // Unplugged again: no list offers it, and its index plays nothing.
  ASSERT_TRUE(headset.unload());
  ASSERT_TRUE(client_->refresh_audio_devices());
  EXPECT_FALSE(test::find_device_named(client_->enumerate_audio_devices(true), QStringLiteral("Late Headset")));
  EXPECT_EQ(session.device(*prefixed_device_index(listed->device_id))->max_output_channels, 0);

  // With every stream closed the list is read afresh.
  output.stop_playback(long_speech->playback_id);
  ASSERT_TRUE(test::process_events_until([&] { return session.open_stream_count() == 0; }, std::chrono::seconds(5)));
  ASSERT_TRUE(client_->refresh_audio_devices());
  EXPECT_GT(session.generation(), generation);
  test::run(output.stop());
}

}  // namespace
}  // namespace ondrel
