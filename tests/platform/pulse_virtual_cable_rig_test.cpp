// The program's own virtual microphone in the rig's sound server.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/pulse_virtual_cable.h"
#include "services/integrations/portaudio_session.h"
#include "support/rig_recorder.h"

namespace ondrel {
namespace {

// Returns pactl's short module list, or "?" when pactl fails. Comparing two snapshots shows
// modules that were added or left behind.
QString modules_now() { return test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).value_or(QStringLiteral("?")); }

class PulseVirtualCableRigTest : public ::testing::Test {
 protected:
  // The snapshot is taken before each test, so a test can check that removal restored the server.
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    modules_before_ = modules_now();
  }
  // remove runs even after a failed assertion. In the user-pair test it is expected to refuse.
  void TearDown() override { cable_.remove(); }

  PulseVirtualCable cable_;
  QString modules_before_;
};

// The recorder listens on the microphone source before PortAudio plays a one-second tone into the
// cable's sink. Exactly one sound segment of about 1 s at about 440 Hz must come out.
TEST_F(PulseVirtualCableRigTest, WhatIsPlayedIntoTheCableIsHeardFromOndrelMicrophone) {
  EXPECT_FALSE(cable_.exists());
  const auto [created, reason] = cable_.create();
  ASSERT_TRUE(created) << reason.toStdString();
  EXPECT_TRUE(cable_.exists());
  const QString sinks = test::run_pactl({QStringLiteral("list"), QStringLiteral("sinks")}).value_or(QString());
  const QString sources = test::run_pactl({QStringLiteral("list"), QStringLiteral("sources")}).value_or(QString());
  EXPECT_TRUE(sinks.contains(QStringLiteral("Description: Ondrel Virtual Cable")));
  EXPECT_TRUE(sources.contains(QStringLiteral("Description: Ondrel Microphone")));

  // A chat program records the microphone while the program speaks into the cable.
  test::RigRecorder recorder(QString::fromLatin1(ONDREL_MICROPHONE_SOURCE_NAME));
  ASSERT_TRUE(recorder.start());
  auto &session = PortAudioSession::instance();
  session.acquire();
  ASSERT_TRUE(session.refresh().first);
  const auto index = session.find_device_by_name(QStringLiteral("Ondrel Virtual Cable"), false);
  ASSERT_TRUE(index);
  {
    // The stream is mono at 48000 Hz with buffers of 1024 frames.
    auto stream = session.open_output_stream(*index, 8 /* paInt16 */, 1, 48000, 1024);
    std::vector<int16_t> tone(48000);
    // 48000 samples at 48000 Hz make one second of a 440 Hz sine with a peak of 8000.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    // The byte count is the sample count times 2, since each int16 sample takes two bytes.
    stream->write(reinterpret_cast<const char *>(tone.data()), static_cast<qsizetype>(tone.size() * 2));
    // drain waits until the stream has played everything before it closes at the end of the scope.
    stream->drain();
  }
  session.release();
  // The extra 300 ms lets the end of the tone reach the recorder before it stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.stop();
  const auto segments = test::find_sound_segments(recorder.samples(), recorder.sample_rate_hz());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0].duration_seconds, 1.0, 0.1);
  EXPECT_NEAR(segments[0].frequency_hz, 440.0, 10.0);
  // Mono in, mono out: the recorder hears the level that was played (8000 / 32768 peak).
  EXPECT_NEAR(segments[0].rms, 8000.0 / 32768.0 / std::sqrt(2.0), 0.02);
}

// A second create must leave the module list exactly as the first left it. Once remove has run,
// the list must equal the snapshot taken before the test.
TEST_F(PulseVirtualCableRigTest, CreatingTwiceMakesOnePairAndRemovingLeavesTheServerAsItWas) {
  ASSERT_TRUE(cable_.create().first);
  const QString with_pair = modules_now();
  ASSERT_TRUE(cable_.create().first);
  EXPECT_EQ(modules_now(), with_pair);
  EXPECT_EQ(with_pair.count(QStringLiteral("ondrel_virtual_cable")), 2);  // the sink, and the source's master

  const auto [removed, reason] = cable_.remove();
  EXPECT_TRUE(removed) << reason.toStdString();
  EXPECT_FALSE(cable_.exists());
  EXPECT_EQ(modules_now(), modules_before_);
}

// The user loads a null sink under the cable's own sink name. remove must refuse with a reason and
// leave that module loaded, and the test then unloads it itself using the index that load-module
// printed.
TEST_F(PulseVirtualCableRigTest, APairMadeByTheUserIsNotRemoved) {
  const auto module = test::run_pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=ondrel_virtual_cable"), QStringLiteral("channels=2")});
  ASSERT_TRUE(module);
  const auto [removed, reason] = cable_.remove();
  EXPECT_FALSE(removed);
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_TRUE(modules_now().contains(QStringLiteral("sink_name=ondrel_virtual_cable channels=2")));
  test::run_pactl({QStringLiteral("unload-module"), module->trimmed()});
}

}  // namespace
}  // namespace ondrel
