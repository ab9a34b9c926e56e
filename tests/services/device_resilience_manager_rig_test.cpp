// Device changes from the rig's sound server: removal, fallback and return of
// the devices the program uses, with sinks and sources loaded for each test.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "platform/sound_server_monitor.h"
#include "services/device_resilience_manager.h"
#include "services/integrations/portaudio_session.h"
#include "services/integrations/windows_audio_client.h"
#include "support/async_test.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"

namespace ondrel {
namespace {

using test::RigModule;

// Each test gets a fresh manager whose notification_raised and device_recovered signals are
// copied, in arrival order, into notifications_ and switches_, so tests can check both the order
// of events and each event's content by index.
class DeviceResilienceRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check comes before the manager is built, so if it ends the test early manager_ stays
    // null, and TearDown checks manager_ for that reason.
    ONDREL_REQUIRE_RIG();
    manager_ = std::make_unique<DeviceResilienceManager>();
    QObject::connect(manager_.get(), &DeviceResilienceManager::notification_raised,
                     [this](const DeviceNotification &notification) { notifications_.push_back(notification); });
    // Both fallbacks and restorations arrive through this one signal: in the first test
    // switches_[0] is the fallback to the speakers and switches_[1] is the headset coming back.
    QObject::connect(manager_.get(), &DeviceResilienceManager::device_recovered,
                     [this](DeviceRole role, const AudioDevice &device) { switches_.emplace_back(role, device); });
  }
  void TearDown() override {
    // test::run waits for stop() to finish, so the manager has stopped before the fixture destroys
    // it.
    if (manager_) test::run(manager_->stop());
  }

  bool start() { return test::run(manager_->start()); }

  // The listed device named |name|, once the audio library lists it.
  std::optional<AudioDevice> listed(const QString &name) {
    // If the device never shows up before process_events_until gives up, found is left empty and
    // the caller's ASSERT_TRUE fails.
    std::optional<AudioDevice> found;
    test::process_events_until([&] {
      // The list is refreshed on every pass because a sink loaded a moment ago may not be listed
      // yet.
      manager_->refresh_devices();
      found = test::find_device_named(manager_->enumerate_devices(true), name);
      return found.has_value();
    });
    return found;
  }

  // Only the types are kept, in arrival order, so a whole sequence can be compared in one
  // EXPECT_EQ.
  std::vector<NotificationType> notification_types() const {
    std::vector<NotificationType> types;
    for (const auto &notification : notifications_) types.push_back(notification.notification_type);
    return types;
  }

  std::unique_ptr<DeviceResilienceManager> manager_;
  std::vector<DeviceNotification> notifications_;
  // Each entry is the role that moved and the device it moved to.
  std::vector<std::pair<DeviceRole, AudioDevice>> switches_;
};

TEST_F(DeviceResilienceRigTest, SpeakersThatGoFallBackAndAreRestoredByNameWhenTheyReturn) {
  // The sink is loaded before start(), so the manager already sees it when it starts.
  auto headset = RigModule::null_sink(QStringLiteral("test_headset"), QStringLiteral("Test Headset"));
  ASSERT_TRUE(headset.loaded());
  ASSERT_TRUE(start());
  const auto device = listed(QStringLiteral("Test Headset"));
  ASSERT_TRUE(device);
  manager_->register_device(DeviceRole::MONITOR, *device);
  ASSERT_TRUE(manager_->get_device_state(DeviceRole::MONITOR).is_connected);

  ASSERT_TRUE(headset.unload());
  // Waiting for the first switch also covers both notifications, which the next check expects to
  // be there already.
  ASSERT_TRUE(test::process_events_until([&] { return !switches_.empty(); }));
  // Told once, in order: gone, then where speech goes meanwhile.
  EXPECT_EQ(notification_types(),
            (std::vector<NotificationType>{NotificationType::DEVICE_REMOVED, NotificationType::DEVICE_FALLBACK}));
  EXPECT_EQ(notifications_[0].message,
            QStringLiteral("'Test Headset' has been disconnected and is no longer available."));
  EXPECT_EQ(switches_[0].first, DeviceRole::MONITOR);
  // The fallback is named as the user knows it: the sound server's default speakers.
  EXPECT_EQ(switches_[0].second.name, QStringLiteral("Rig Speakers"));
  EXPECT_EQ(notifications_[1].message, QStringLiteral("'Test Headset' is unavailable. Switched to 'Rig Speakers'."));
  // The registered device is kept so that its return is recognised.
  const DeviceState gone = manager_->get_device_state(DeviceRole::MONITOR);
  EXPECT_FALSE(gone.is_connected);
  ASSERT_TRUE(gone.device);
  EXPECT_EQ(gone.device->name, QStringLiteral("Test Headset"));
  EXPECT_FALSE(test::find_device_named(manager_->enumerate_devices(), QStringLiteral("Test Headset")));
  // One recovery stays pending, for the monitor role, until the headset's name is listed again.
  EXPECT_EQ(manager_->get_health()[QStringLiteral("pending_recoveries")].toInt(), 1);
  EXPECT_EQ(manager_->absent_device_names(), QStringList{QStringLiteral("Test Headset")});

  ASSERT_TRUE(headset.reload());
  // The restoration is the second switch, after the fallback.
  ASSERT_TRUE(test::process_events_until([&] { return switches_.size() >= 2; }));
  EXPECT_EQ(switches_[1].second.name, QStringLiteral("Test Headset"));
  // Exactly three notifications: removed, fallback, restored. None is repeated and none is added
  // on return.
  ASSERT_EQ(notifications_.size(), 3u);
  EXPECT_EQ(notifications_[2].notification_type, NotificationType::DEVICE_RESTORED);
  const DeviceState back = manager_->get_device_state(DeviceRole::MONITOR);
  EXPECT_TRUE(back.is_connected);
  // The restored record is the one the audio library lists now.
  EXPECT_EQ(back.device, test::find_device_named(manager_->enumerate_devices(), QStringLiteral("Test Headset")));
  EXPECT_EQ(manager_->get_health()[QStringLiteral("pending_recoveries")].toInt(), 0);
  EXPECT_TRUE(manager_->absent_device_names().isEmpty());
  // Each statistic counts this one cycle once.
  const QVariantMap statistics = manager_->get_statistics();
  EXPECT_EQ(statistics[QStringLiteral("removals")].toInt(), 1);
  EXPECT_EQ(statistics[QStringLiteral("fallbacks")].toInt(), 1);
  EXPECT_EQ(statistics[QStringLiteral("restorations")].toInt(), 1);
}

TEST_F(DeviceResilienceRigTest, ADeviceWhoseNameContainsAnothersRaisesNothingForIt) {
  auto headset = RigModule::null_sink(QStringLiteral("test_headset"), QStringLiteral("Test Headset"));
  ASSERT_TRUE(start());
  const auto device = listed(QStringLiteral("Test Headset"));
  ASSERT_TRUE(device);
  manager_->register_device(DeviceRole::MONITOR, *device);
  // The spies are made after registration, so only the changes caused by the devices below are
  // counted.
  QSignalSpy endpoint_events(manager_.get(), &DeviceResilienceManager::endpoint_changed);
  QSignalSpy role_events(manager_.get(), &DeviceResilienceManager::role_device_changed);

  // Longer and shorter names, a source of the same name: all other devices.
  {
    // These modules live only inside this block. When it closes they are destroyed, and the wait
    // for six events expects their three removals.
    auto longer = RigModule::null_sink(QStringLiteral("test_headset_pro"), QStringLiteral("Test Headset Pro"));
    auto shorter = RigModule::null_sink(QStringLiteral("test_head"), QStringLiteral("Headset"));
    auto same_name_input = RigModule::remapped_source(QStringLiteral("test_headset_in"),
                                                      QStringLiteral("test_headset.monitor"),
                                                      QStringLiteral("Test Headset"));
    ASSERT_TRUE(longer.loaded() && shorter.loaded() && same_name_input.loaded());
    // Three endpoint events: one for each device added.
    ASSERT_TRUE(test::process_events_until([&] { return endpoint_events.count() >= 3; }));
  }
  // Six in all: the three additions plus the three removals after the block ends.
  ASSERT_TRUE(test::process_events_until([&] { return endpoint_events.count() >= 6; }));
  // The condition is never true, so this just pumps events for 300 ms to catch any late extra
  // event.
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(endpoint_events.count(), 6);
  // None of the six changes is taken for the registered headset: no role change and no
  // notification, and it stays connected.
  EXPECT_EQ(role_events.count(), 0);
  EXPECT_TRUE(notifications_.empty());
  EXPECT_TRUE(manager_->get_device_state(DeviceRole::MONITOR).is_connected);
}

TEST_F(DeviceResilienceRigTest, AMicrophoneThatGoesIsReportedWithoutFallbackAndRestoredWhenBack) {
  // The feed sink exists only to give the remapped source a monitor to read from, so it is created
  // first.
  auto feed = RigModule::null_sink(QStringLiteral("test_usb_feed"), QStringLiteral("Test USB Feed"));
  auto microphone = RigModule::remapped_source(QStringLiteral("test_usb_mic"), QStringLiteral("test_usb_feed.monitor"),
                                               QStringLiteral("Test USB Microphone"));
  ASSERT_TRUE(microphone.loaded());
  ASSERT_TRUE(start());
  const auto device = listed(QStringLiteral("Test USB Microphone"));
  ASSERT_TRUE(device);
  manager_->register_device(DeviceRole::MICROPHONE, *device);
  // The spy starts after registration, so it counts only the role change caused by the unplugging.
  QSignalSpy role_events(manager_.get(), &DeviceResilienceManager::role_device_changed);

  ASSERT_TRUE(microphone.unload());
  ASSERT_TRUE(test::process_events_until([&] { return !notifications_.empty(); }));
  // The extra 300 ms gives a late fallback notification time to arrive before the checks below
  // rule it out.
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(notification_types(), std::vector<NotificationType>{NotificationType::DEVICE_REMOVED});
  EXPECT_TRUE(switches_.empty());  // no speaker stands in for a microphone
  // Removing the microphone still changes the role once, even though nothing stands in for it.
  ASSERT_EQ(role_events.count(), 1);
  EXPECT_EQ(role_events[0][0].value<DeviceRole>(), DeviceRole::MICROPHONE);

  ASSERT_TRUE(microphone.reload());
  // The return is reported through device_recovered, so the first switch is the restoration
  // itself.
  ASSERT_TRUE(test::process_events_until([&] { return !switches_.empty(); }));
  EXPECT_EQ(switches_[0].second.name, QStringLiteral("Test USB Microphone"));
  EXPECT_EQ(notifications_.back().notification_type, NotificationType::DEVICE_RESTORED);
}

TEST_F(DeviceResilienceRigTest, ADeviceMissingAtRegistrationIsRestoredWhenItAppears) {
  ASSERT_TRUE(start());
  // The stored record names a device that is not listed yet; its id is later checked to differ
  // from the one it is found under.
  const AudioDevice stored(QStringLiteral("idx_42"), QStringLiteral("Test Late Cable"), DeviceType::OUTPUT, false, true,
                           QStringLiteral("PortAudio"), QStringLiteral("ALSA"));
  manager_->register_device(DeviceRole::VIRTUAL_MIC, stored);
  // A device not listed at registration is kept but marked disconnected, waiting for its name to
  // appear.
  EXPECT_FALSE(manager_->get_device_state(DeviceRole::VIRTUAL_MIC).is_connected);

  // The sink appears only after registration; the manager must notice it on its own.
  auto cable = RigModule::null_sink(QStringLiteral("test_late_cable"), QStringLiteral("Test Late Cable"));
  ASSERT_TRUE(test::process_events_until([&] { return !switches_.empty(); }));
  EXPECT_EQ(switches_[0].first, DeviceRole::VIRTUAL_MIC);
  EXPECT_EQ(switches_[0].second.name, QStringLiteral("Test Late Cable"));
  EXPECT_NE(switches_[0].second.device_id, QStringLiteral("idx_42"));  // found by name, not by the stale index
  EXPECT_TRUE(manager_->get_device_state(DeviceRole::VIRTUAL_MIC).is_connected);
}

TEST_F(DeviceResilienceRigTest, TheFallbackIsChosenWhileAnotherStreamStillPlays) {
  auto headset = RigModule::null_sink(QStringLiteral("test_headset"), QStringLiteral("Test Headset"));
  ASSERT_TRUE(start());
  const auto device = listed(QStringLiteral("Test Headset"));
  const auto speakers = listed(QStringLiteral("Rig Speakers"));
  ASSERT_TRUE(device && speakers);
  manager_->register_device(DeviceRole::MONITOR, *device);

  // Something plays on the speakers while the headset goes: the device list
  // is read again at once, without waiting for that stream.
  auto &session = PortAudioSession::instance();
  // The session is acquired before a stream is opened and released only after that stream is
  // closed and reset.
  session.acquire();
  auto stream = session.open_output_stream(*device_index_from_id(speakers->device_id), 8 /* paInt16 */, 1, 48000, 1024);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(headset.unload());
  ASSERT_TRUE(test::process_events_until([&] { return !switches_.empty(); }));
  EXPECT_EQ(notification_types(),
            (std::vector<NotificationType>{NotificationType::DEVICE_REMOVED, NotificationType::DEVICE_FALLBACK}));
  EXPECT_EQ(switches_[0].second.name, QStringLiteral("Rig Speakers"));
  EXPECT_FALSE(test::find_device_named(manager_->enumerate_devices(), QStringLiteral("Test Headset")));
  // Only the test's own stream is open: re-reading the device list leaves no stream of its own
  // behind.
  EXPECT_EQ(session.open_stream_count(), 1);
  stream->close();
  stream.reset();
  session.release();
}

TEST(SoundServerMonitorRigTest, ReportsEndpointsByTheNamesTheAudioLibraryUses) {
  ONDREL_REQUIRE_RIG();
  auto monitor = create_sound_server_monitor();
  std::mutex mutex;
  std::vector<SoundServerChange> changes;
  // The callback's pushes and count() both lock the mutex, so changes is never read while it is
  // being appended to.
  ASSERT_TRUE(monitor->start([&](const SoundServerChange &change) {
    std::lock_guard lock(mutex);
    changes.push_back(change);
  }));
  auto has_endpoint = [&](const QString &server_name) {
    for (const auto &endpoint : monitor->current_endpoints()) {
      if (endpoint.server_name == server_name) return true;
    }
    return false;
  };
  // The rig's cable sink is an endpoint, but the monitor source that comes with it is not.
  EXPECT_TRUE(has_endpoint(test::rig_cable_sink()));
  EXPECT_FALSE(has_endpoint(test::rig_cable_sink() + QStringLiteral(".monitor")));

  // The description contains a colon, so the name reported to the library is expected without it.
  auto sink = RigModule::null_sink(QStringLiteral("test_colon"), QStringLiteral("Test: Colon"));
  auto count = [&] {
    std::lock_guard lock(mutex);
    return changes.size();
  };
  // The first change is the new sink's addition.
  ASSERT_TRUE(test::process_events_until([&] { return count() >= 1; }));
  sink.unload();
  ASSERT_TRUE(test::process_events_until([&] { return count() >= 2; }));
  // The monitor is stopped before the final lock, so the size read below cannot grow under the
  // checks.
  monitor->stop();
  std::lock_guard lock(mutex);
  // Only two changes: the sink's addition and removal. Its monitor source added nothing.
  ASSERT_EQ(changes.size(), 2u);  // the sink's monitor source is not an endpoint
  EXPECT_EQ(changes[0].kind, SoundServerChange::Kind::ADDED);
  EXPECT_EQ(changes[1].kind, SoundServerChange::Kind::REMOVED);
  // The endpoint is reported under the module's sink name, while device_name is the description as
  // the library lists it.
  EXPECT_EQ(changes[1].endpoint.server_name, QStringLiteral("test_colon"));
  // ALSA's device-name syntax gives ':' a meaning, so the library lists it without.
  EXPECT_EQ(changes[1].device_name, QStringLiteral("Test Colon"));
}

}  // namespace
}  // namespace ondrel
