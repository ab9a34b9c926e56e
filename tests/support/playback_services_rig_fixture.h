#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QString>
#include <gtest/gtest.h>

#include "models/audio_device.h"
#include "services/playback_output_service.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"

namespace ondrel::test {

// The rig's virtual cable as the device list names it.
inline const QString kRigCableDeviceName = QStringLiteral("CABLE Input (Rig Virtual Cable)");

// The speaker and virtual-microphone services started on the sound rig, with the rig's
// speakers and cable found in their device lists.
class PlaybackServicesRigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    ASSERT_TRUE(run(monitor_.start()));
    ASSERT_TRUE(run(virtual_.start()));
    speakers_ = find_device_named(monitor_.enumerate_devices(), QStringLiteral("Rig Speakers"));
    cable_ = find_device_named(virtual_.enumerate_devices(), kRigCableDeviceName);
    ASSERT_TRUE(speakers_ && cable_);
  }
  void TearDown() override {
    run(monitor_.stop());
    run(virtual_.stop());
  }

  PlaybackOutputService monitor_{PlaybackRole::speakers()};
  PlaybackOutputService virtual_{PlaybackRole::cable()};
  std::optional<AudioDevice> speakers_;
  std::optional<AudioDevice> cable_;
};

inline bool wait_finished(const std::shared_ptr<PlaybackTaskBase> &task, std::chrono::milliseconds limit) {
  return process_events_until([&] { return task->is_finished(); }, limit);
}

}  // namespace ondrel::test
