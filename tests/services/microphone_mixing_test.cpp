// Mixing the microphone into speech for the virtual microphone, block by
// block as the cable's worker writes it: each mode, a microphone that has
// not delivered yet, the microphone's own timing under long speech chunks,
// and its level applied once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "services/microphone_mixing.h"

namespace ondrel {
namespace {

constexpr int kCaptureRate = 48000;
constexpr int kSpeechRate = 24000;
constexpr int kChunk = 1024;

QByteArray speech_block(size_t samples, int16_t value) { return pcm_bytes_from_samples(Samples16(samples, value)); }

Samples16 samples_of(const QByteArray &pcm) { return samples_from_pcm_bytes(pcm); }

// Level at the middle of a block (the resampler's settling at the start is skipped).
int middle(const QByteArray &pcm) {
  const Samples16 samples = samples_of(pcm);
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

struct MixingFixture {
  std::shared_ptr<MicrophoneMixingControls> controls = std::make_shared<MicrophoneMixingControls>();
  std::shared_ptr<MicrophoneChunkBuffer> buffer = std::make_shared<MicrophoneChunkBuffer>(kChunk, 10);
  MicSpeechMixer mixer{controls, buffer, kCaptureRate};

  explicit MixingFixture(MicrophoneMixingMode mode) {
    controls->active = true;
    controls->mode = mode;
  }
  // The first speech block, written before the microphone recorded anything:
  // from here the mixing owns the cable and reads every chunk.
  void take_over() { mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16}); }
  // A steady microphone level, as recorded with |gain|.
  void record(int chunks, int16_t level, float gain = 1.0f, bool muted = false) {
    const Samples16 chunk(kChunk, level);
    for (int i = 0; i < chunks; ++i) buffer->put(chunk.data(), kChunk, gain, muted);
  }
};

TEST(MicSpeechMixer, EachModeGivesTheVirtualMicrophoneWhatItSays) {
  struct Case {
    const char *name;
    MicrophoneMixingMode mode;
    bool active;
    int16_t speech;
    int expected;  // at the middle of the block
  };
  const int16_t mic = 4000;
  const Case cases[] = {
      {"mixed: both", MicrophoneMixingMode::MIXED, true, 8000, 12000},
      {"tts only: speech", MicrophoneMixingMode::TTS_ONLY, true, 8000, 8000},
      {"mic only: microphone", MicrophoneMixingMode::MIC_ONLY, true, 8000, 4000},
      {"mic when silent, speech loud: speech", MicrophoneMixingMode::MIC_WHEN_SILENT, true, 8000, 8000},
      {"mic when silent, speech silent: microphone", MicrophoneMixingMode::MIC_WHEN_SILENT, true, 0, 4000},
      {"mixing off: speech untouched", MicrophoneMixingMode::MIXED, false, 8000, 8000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MixingFixture fixture(c.mode);
    fixture.controls->active = c.active;
    fixture.take_over();
    fixture.record(6, mic);
    const QByteArray speech = speech_block(480, c.speech);
    const QByteArray out = fixture.mixer.process(speech, PcmFormat{kSpeechRate, 1, 16});
    EXPECT_EQ(out.size(), speech.size());
    EXPECT_NEAR(middle(out), c.expected, 2);
  }
}

TEST(MicSpeechMixer, WithoutMicrophoneAudioMicOnlyGivesSilenceOfTheSpeechLength) {
  MixingFixture fixture(MicrophoneMixingMode::MIC_ONLY);
  const QByteArray out = fixture.mixer.process(speech_block(480, 8000), PcmFormat{kSpeechRate, 1, 16});
  EXPECT_EQ(out, QByteArray(960, '\0'));

  MixingFixture mixed(MicrophoneMixingMode::MIXED);
  const QByteArray speech = speech_block(480, 8000);
  EXPECT_EQ(mixed.mixer.process(speech, PcmFormat{kSpeechRate, 1, 16}), speech) << "mixed without a microphone: speech";
}

TEST(MicSpeechMixer, TakesAsMuchMicrophoneAsEachBlockLasts) {
  MixingFixture fixture(MicrophoneMixingMode::MIXED);
  // Two seconds of speech in 20 ms blocks while the microphone delivers in
  // real time (one 1024-frame chunk per 21.3 ms, i.e. 512 samples at 24 kHz).
  const int blocks = 100;
  qint64 recorded_at_speech_rate = 0;
  double owed = 0.0;
  fixture.record(2, 1000);
  recorded_at_speech_rate += 2 * kChunk / 2;
  for (int block = 0; block < blocks; ++block) {
    owed += 480.0 / 512.0;
    while (owed >= 1.0) {
      fixture.record(1, 1000);
      recorded_at_speech_rate += kChunk / 2;
      owed -= 1.0;
    }
    const QByteArray out = fixture.mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16});
    ASSERT_EQ(out.size(), 960);
  }
  // All of the microphone but the slack kept for jitter was used, none twice.
  EXPECT_LE(fixture.mixer.mic_samples_used(), recorded_at_speech_rate);
  // Held back: the slack (four chunks) and at most one block's worth more.
  EXPECT_GE(fixture.mixer.mic_samples_used(), recorded_at_speech_rate - (4 * kChunk / 2 + 480 + kChunk / 2));
  EXPECT_LE(fixture.mixer.underruns(), 1);
}

TEST(MicSpeechMixer, TheMicrophoneLevelIsAppliedOnceWhenMixed) {
  // Recorded at half volume (the capture gain): the mix carries it at half, not a quarter.
  MixingFixture fixture(MicrophoneMixingMode::MIXED);
  fixture.take_over();
  fixture.record(6, 8000, 0.5f);
  const QByteArray out = fixture.mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16});
  EXPECT_NEAR(middle(out), 4000, 2);

  // Muted: the microphone adds nothing.
  MixingFixture muted(MicrophoneMixingMode::MIXED);
  muted.take_over();
  muted.record(6, 8000, 1.0f, true);
  EXPECT_NEAR(middle(muted.mixer.process(speech_block(480, 3000), PcmFormat{kSpeechRate, 1, 16})), 3000, 2);
}

// Values held for at least |least| samples in a row, in order: each recorded
// chunk's level once it is through the resampler.
std::vector<int> plateaus(const Samples16 &samples, size_t least = 200) {
  std::vector<int> levels;
  size_t run = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    run = samples[i] == samples[i - 1] ? run + 1 : 0;
    if (run == least && (levels.empty() || levels.back() != samples[i])) levels.push_back(samples[i]);
  }
  return levels;
}

TEST(MicSpeechMixer, TakesOverFromThePassthroughWithoutLosingOrRepeatingAudio) {
  // Eight chunks went through the passthrough before the speech began; its
  // stream still held the last two when it stood aside.
  auto controls = std::make_shared<MicrophoneMixingControls>();
  controls->active = true;
  controls->mode = MicrophoneMixingMode::MIC_ONLY;
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(kChunk, 10);
  int16_t level = 0;
  const auto record_next = [&] {
    level = static_cast<int16_t>(level + 100);
    const Samples16 chunk(kChunk, level);
    buffer->put(chunk.data(), kChunk);
  };
  for (int i = 0; i < 8; ++i) record_next();
  MicSpeechMixer mixer(controls, buffer, kCaptureRate);
  Samples16 heard;
  double owed = 0.0;
  for (int block = 0; block < 60; ++block) {
    const Samples16 out = samples_of(mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16}));
    heard.insert(heard.end(), out.begin(), out.end());
    for (owed += 480.0 / 512.0; owed >= 1.0; owed -= 1.0) record_next();
  }
  const std::vector<int> levels = plateaus(heard);
  ASSERT_GE(levels.size(), 20u);
  EXPECT_EQ(levels[0], 0) << "silence while the cushion fills";
  EXPECT_NEAR(levels[1], 700, 2) << "starts with the chunks the passthrough dropped, not with older or newer ones";
  for (size_t i = 2; i < levels.size(); ++i) EXPECT_NEAR(levels[i], levels[i - 1] + 100, 2) << "chunk " << i;
}

// The speech stream as the sound server drives it: it wakes every four
// microphone chunks' time and takes as many 20 ms blocks as that time lasts
// (four or five), plus |extra| blocks at the wake-up |extra_at|. The
// microphone records at 1000; what the cable carries is returned.
struct BurstyCable {
  MixingFixture fixture{MicrophoneMixingMode::MIC_ONLY};
  Samples16 heard;
  double owed = 0.0;

  BurstyCable() {
    // As in the program: a little microphone from before the speech, then the
    // stream's first fill, all before the mixing has its cushion.
    fixture.record(2, 1000);
    fixture.take_over();
    for (int i = 0; i < 12; ++i) fixture.mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16});
  }
  // One chunk's time; the microphone delivers its chunk unless |skip|.
  void tick(int step, bool skip = false, int extra = 0) {
    if (!skip) fixture.record(1, 1000);
    if (step % 4 != 3) return;
    for (owed += 4 * kChunk / 2 + extra * 480; owed >= 480; owed -= 480) {
      const Samples16 out = samples_of(fixture.mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16}));
      heard.insert(heard.end(), out.begin(), out.end());
    }
  }
  // Lengths of the silences after the microphone was first heard.
  std::vector<size_t> gaps() const {
    std::vector<size_t> runs;
    auto it = std::find_if(heard.begin(), heard.end(), [](int16_t s) { return s > 900; });
    size_t run = 0;
    for (; it != heard.end(); ++it) {
      if (*it < 100) {
        ++run;
      } else if (run > 0) {
        runs.push_back(run);
        run = 0;
      }
    }
    if (run > 0) runs.push_back(run);
    return runs;
  }
  static size_t total(const std::vector<size_t> &runs) { return std::accumulate(runs.begin(), runs.end(), size_t{0}); }
};

TEST(MicSpeechMixer, AShortfallCostsItsOwnLengthAndOneChunkNotAWaitForTheCushion) {
  // Once the stream takes more at one wake-up than the microphone is ahead,
  // the user is cut off only for what was missing (and one chunk of slack
  // won back), not until a whole cushion has built up again.
  for (const int extra : {3, 5, 8}) {
    SCOPED_TRACE(extra);
    BurstyCable cable;
    for (int step = 0; step < 200; ++step) cable.tick(step, false, step == 99 ? extra : 0);
    EXPECT_GE(cable.fixture.mixer.underruns(), 1);
    EXPECT_LE(BurstyCable::total(cable.gaps()), static_cast<size_t>(extra * 480 + kChunk / 2));
  }
}

TEST(MicSpeechMixer, AMicrophoneClockThatRunsSlowGivesFewGapsNotACrackle) {
  // A chunk in every hundred never comes (a microphone 1% slower than the
  // cable): the missing audio is heard as a few gaps of a chunk or more.
  BurstyCable cable;
  const int steps = 2000;
  for (int step = 0; step < steps; ++step) cable.tick(step, step % 100 == 50);
  const auto gaps = cable.gaps();
  const size_t missing = steps / 100 * kChunk / 2;
  ASSERT_FALSE(gaps.empty());
  EXPECT_LE(gaps.size(), missing / (kChunk / 2)) << "no more gaps than chunks missing";
  for (size_t gap : gaps) EXPECT_GE(gap, static_cast<size_t>(kChunk / 4)) << "a click-length gap";
  EXPECT_LE(BurstyCable::total(gaps), missing + kChunk) << "no more silence than the microphone failed to deliver";
}

TEST(MicSpeechMixer, MarksTheCableAsTakenWhileItMixes) {
  auto controls = std::make_shared<MicrophoneMixingControls>();
  auto buffer = std::make_shared<MicrophoneChunkBuffer>(kChunk, 10);
  {
    MicSpeechMixer mixer(controls, buffer, kCaptureRate);
    EXPECT_EQ(controls->speech_streams_on_cable.load(), 0) << "not before the first block is written";
    mixer.process(speech_block(480, 0), PcmFormat{kSpeechRate, 1, 16});
    EXPECT_EQ(controls->speech_streams_on_cable.load(), 1);
  }
  EXPECT_EQ(controls->speech_streams_on_cable.load(), 0);
}

}  // namespace
}  // namespace ondrel
