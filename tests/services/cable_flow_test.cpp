// The microphone's one flow into the virtual cable, without a sound server:
// the jitter buffer that keeps its delay steady, the bus that carries speech
// into it, and what each mixing mode makes of one period.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "services/cable_speech_bus.h"
#include "services/microphone_jitter_buffer.h"
#include "services/microphone_mixing.h"

namespace ondrel {
namespace {

constexpr size_t kChunk = 1024;
constexpr size_t kPeriod = 512;
constexpr size_t kMargin = 512;

// A microphone whose every sample says where it was in the recording (a
// ramp that wraps), so that a lost or repeated sample shows as a jump.
struct NumberedMicrophone {
  int16_t next = 1;
  std::vector<int16_t> chunk() {
    std::vector<int16_t> samples(kChunk);
    for (auto &s : samples) {
      s = next;
      next = static_cast<int16_t>(next == 30000 ? 1 : next + 1);
    }
    return samples;
  }
};

// What the output heard, in order, with silence (0) where the buffer had nothing.
struct Heard {
  std::vector<int16_t> samples;
  // Samples between two heard ones that are not consecutive (lost), and
  // samples heard again (repeated); silence is skipped.
  long lost() const { return count(true); }
  long repeated() const { return count(false); }
  long silent_after_start() const {
    const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return std::count(first, samples.end(), int16_t{0});
  }

 private:
  long count(bool forward) const {
    long total = 0;
    int16_t last = 0;
    for (const int16_t s : samples) {
      if (s == 0) continue;
      if (last != 0 && s != last + 1 && !(last == 30000 && s == 1)) {
        const long step = s - last - 1;
        if (forward && step > 0) total += step;
        if (!forward && step < 0) total += -step + 1;
      }
      last = s;
    }
    return total;
  }
};

// Runs the output clock over |periods| periods; |arrivals| says after which
// periods a chunk arrives (the microphone's own clock).
Heard run_clock(MicrophoneJitterBuffer &buffer, NumberedMicrophone &mic, int periods,
                const std::function<int(int)> &chunks_after_period) {
  Heard heard;
  std::vector<int16_t> out;
  for (int p = 0; p < periods; ++p) {
    for (int c = chunks_after_period(p); c > 0; --c) {
      const auto chunk = mic.chunk();
      buffer.push(chunk.data(), chunk.size());
    }
    buffer.take(kPeriod, out);
    heard.samples.insert(heard.samples.end(), out.begin(), out.end());
  }
  return heard;
}

TEST(MicrophoneJitterBuffer, ASteadyMicrophoneIsHeardWholeAtOneDelay) {
  MicrophoneJitterBuffer buffer(kChunk, kMargin, kPeriod, 100, 0);
  NumberedMicrophone mic;
  // A chunk every second period: the two clocks agree.
  const Heard heard = run_clock(buffer, mic, 2000, [](int p) { return p % 2 == 0 ? 1 : 0; });
  EXPECT_EQ(heard.lost(), 0);
  EXPECT_EQ(heard.repeated(), 0);
  EXPECT_EQ(heard.silent_after_start(), 0);
  EXPECT_EQ(buffer.underflows(), 0u);
  // Only what arrived beyond a chunk and the margin before anything was heard.
  EXPECT_LE(buffer.trims(), 1u);
  EXPECT_LE(buffer.trimmed_samples(), kChunk);
  EXPECT_LE(buffer.level(), kChunk + kMargin) << "the delay stays at a chunk and the margin";
}

TEST(MicrophoneJitterBuffer, LateChunksCostTheirLatenessOnceAndTheDelayComesBack) {
  struct Case {
    const char *name;
    std::function<int(int)> arrivals;
    long most_lost;  // samples, over the whole run
    uint64_t underflows;
  };
  const Case cases[] = {
      // Late by a period, no more than the margin: nothing heard of it at all.
      {"late by a period", [](int p) { return p == 400 ? 0 : (p == 401 ? 1 : (p % 2 == 0 ? 1 : 0)); }, 0, 0},
      // Two periods late: one gap of the shortfall, which the margin keeps from
      // then on (nothing is left out for it).
      {"late by two periods",
       [](int p) {
         if (p == 400) return 0;
         if (p == 402) return 2;
         return p % 2 == 0 ? 1 : 0;
       },
       0, 1},
      // Two chunks at once at the start (a sound server's first delivery).
      {"a burst at the start", [](int p) { return p == 0 ? 2 : (p % 2 == 0 ? 1 : 0); }, static_cast<long>(kChunk), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MicrophoneJitterBuffer buffer(kChunk, kMargin, kPeriod, 100, 0);
    NumberedMicrophone mic;
    const Heard heard = run_clock(buffer, mic, 1200, c.arrivals);
    EXPECT_EQ(heard.repeated(), 0);
    EXPECT_LE(heard.lost(), c.most_lost);
    EXPECT_EQ(buffer.underflows(), c.underflows);
    // The delay is a chunk and the margin, which a take that found too little made a period larger.
    EXPECT_EQ(buffer.margin_frames(), kMargin + c.underflows * kPeriod);
    EXPECT_LE(buffer.level(), kChunk + buffer.margin_frames());
  }
}

TEST(MicrophoneJitterBuffer, AFasterMicrophoneClockIsTrimmedNotLeftToGrow) {
  MicrophoneJitterBuffer buffer(kChunk, kMargin, kPeriod, 100, 0);
  NumberedMicrophone mic;
  // One chunk too many every 500 periods (0.2 % fast, a little more than real clocks drift).
  const Heard heard = run_clock(buffer, mic, 5000, [](int p) { return (p % 2 == 0 ? 1 : 0) + (p % 500 == 499 ? 1 : 0); });
  EXPECT_EQ(heard.repeated(), 0);
  EXPECT_GT(buffer.trims(), 0u);
  EXPECT_LE(buffer.level(), kChunk + kMargin + 2 * kPeriod + kChunk);
  EXPECT_EQ(buffer.underflows(), 0u);
}

TEST(MixCablePeriod, EachModeGivesTheCableWhatItSays) {
  struct Case {
    const char *name;
    MicrophoneMixingMode mode;
    bool active, playing;
    float speech;
    int expected;
  };
  const int16_t mic = 4000;
  const Case cases[] = {
      {"outside speech: the microphone", MicrophoneMixingMode::TTS_ONLY, true, false, 0.0f, 4000},
      {"mixed", MicrophoneMixingMode::MIXED, true, true, 0.25f, 4000 + 8192},
      {"tts only", MicrophoneMixingMode::TTS_ONLY, true, true, 0.25f, 8192},
      {"tts only, in a pause of the speech", MicrophoneMixingMode::TTS_ONLY, true, true, 0.0f, 0},
      {"mic only", MicrophoneMixingMode::MIC_ONLY, true, true, 0.25f, 4000},
      {"mic when silent, speaking", MicrophoneMixingMode::MIC_WHEN_SILENT, true, true, 0.25f, 8192},
      {"mic when silent, a pause", MicrophoneMixingMode::MIC_WHEN_SILENT, true, true, 0.0f, 4000},
      {"mixing off: the speech", MicrophoneMixingMode::MIXED, false, true, 0.25f, 8192},
  };
  AudioMixerService mixer;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MicrophoneMixingControls controls;
    controls.active = c.active;
    controls.mode = c.mode;
    const Samples16 out = mix_cable_period(controls, mixer, Samples16(kPeriod, mic), std::vector<float>(kPeriod, c.speech),
                                           c.playing);
    ASSERT_EQ(out.size(), kPeriod);
    EXPECT_NEAR(out[kPeriod / 2], c.expected, 2);
  }
}

AudioDevice cable(const QString &name) { return AudioDevice(QStringLiteral("idx_3"), name, DeviceType::OUTPUT); }

TEST(CableSpeechBus, TakesSpeechOnlyForItsOwnCableWhileItsStreamIsOpen) {
  auto bus = CableSpeechBus::create(48000);
  EXPECT_EQ(bus->open_source(std::nullopt), nullptr) << "no passthrough yet";
  bus->attach(cable(QStringLiteral("CABLE Input (Rig Virtual Cable)")));
  EXPECT_NE(bus->open_source(std::nullopt), nullptr);
  EXPECT_NE(bus->open_source(cable(QStringLiteral("cable input (rig virtual cable)"))), nullptr);
  EXPECT_EQ(bus->open_source(cable(QStringLiteral("Another Cable"))), nullptr) << "another cable plays on its own";
  bus->stop_accepting();
  EXPECT_EQ(bus->open_source(std::nullopt), nullptr) << "the passthrough lost its stream";
}

TEST(CableSpeechBus, OverlappingSpeechIsAddedUpAndEachEndsWhenTaken) {
  auto bus = CableSpeechBus::create(48000);
  bus->attach(cable(QStringLiteral("Cable")));
  auto first = bus->open_source(std::nullopt);
  auto second = bus->open_source(std::nullopt);
  const std::vector<int16_t> a(100, 1000), b(50, 2000);
  ASSERT_TRUE(first->write(a.data(), a.size(), {}));
  ASSERT_TRUE(second->write(b.data(), b.size(), {}));
  auto finished = std::async(std::launch::async, [&] { return second->finish({}, std::chrono::seconds(5)); });
  std::vector<float> speech;
  ASSERT_TRUE(bus->take(80, speech));
  EXPECT_NEAR(speech[10] * 32768.0f, 3000.0f, 1.0f);
  EXPECT_NEAR(speech[60] * 32768.0f, 1000.0f, 1.0f);
  EXPECT_TRUE(finished.get()) << "the second speech was taken whole";
  ASSERT_TRUE(bus->take(80, speech));
  EXPECT_NEAR(speech[10] * 32768.0f, 1000.0f, 1.0f);
  EXPECT_EQ(speech[30], 0.0f) << "the first has nothing more queued";
  EXPECT_TRUE(bus->has_sources()) << "it may still be waiting for its next sentence";
  first.reset();
  EXPECT_FALSE(bus->has_sources());
}

TEST(CableSpeechBus, AWriterWaitsForThePassthroughAndGivesUpWhenItStops) {
  auto bus = CableSpeechBus::create(48000, 20);  // 960 samples ahead at most
  bus->attach(cable(QStringLiteral("Cable")));
  auto source = bus->open_source(std::nullopt);
  const std::vector<int16_t> block(960, 500);
  ASSERT_TRUE(source->write(block.data(), block.size(), {}));
  std::atomic<bool> returned{false};
  auto second = std::async(std::launch::async, [&] {
    const bool ok = source->write(block.data(), block.size(), {});
    returned = true;
    return ok;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "a writer does not run ahead of what is played";
  std::vector<float> speech;
  bus->take(480, speech);
  EXPECT_TRUE(second.get()) << "room again once a period was taken";

  auto blocked = std::async(std::launch::async, [&] { return source->write(block.data(), block.size(), {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bus->detach();
  EXPECT_FALSE(blocked.get()) << "the passthrough stopped: the writer is told";
  EXPECT_FALSE(source->finish({}, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace ondrel
