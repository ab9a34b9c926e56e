// The sound rig itself: when this fails, every other rig test's failure is about the rig, not the program.
#include <gtest/gtest.h>

#include <thread>

#include "support/rig_recorder.h"

namespace ondrel {
namespace {

TEST(SoundRig, HasItsSinksItsMicrophoneAndRecordableMonitors) {
  ONDREL_REQUIRE_RIG();
  const auto sinks = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
  ASSERT_TRUE(sinks) << "pactl cannot reach the rig's server";
  for (const auto &name : {test::rig_speakers_sink(), test::rig_cable_sink(), QStringLiteral("rig_mic_feed")}) {
    EXPECT_TRUE(sinks->contains(name)) << name.toStdString();
  }
  const auto info = test::run_pactl({QStringLiteral("info")});
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->contains(QStringLiteral("Default Sink: ") + test::rig_speakers_sink()));
  EXPECT_TRUE(info->contains(QStringLiteral("Default Source: rig_microphone")));

  // An idle monitor records silence once it flows, and the recording keeps real time.
  test::RigRecorder recorder(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(recorder.start()) << "no samples arrived from the cable's monitor";
  const size_t before = recorder.sample_count();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double recorded = static_cast<double>(recorder.sample_count() - before) / 48000.0;
  recorder.stop();
  EXPECT_NEAR(recorded, elapsed, 0.1);
  EXPECT_FALSE(test::find_onset(recorder.samples(), 0.001));
}

}  // namespace
}  // namespace ondrel
