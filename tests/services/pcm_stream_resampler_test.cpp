// The microphone's rate conversion for mixing runs chunk by chunk: the
// result must be the stream resampled as a whole, with no trace of where the
// chunks met (a chunk resampled on its own starts and ends on an edge: a click).
#include <gtest/gtest.h>

#include <cmath>

#include "services/audio_mixer_service.h"
#include "services/pcm_stream_resampler.h"

namespace ondrel {
namespace {

Samples16 sine(double frequency_hz, int rate_hz, size_t count, double amplitude = 0.5) {
  Samples16 out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency_hz * i / rate_hz)));
  return out;
}

// Largest step between neighbouring samples: a click shows as a jump far above the tone's own slope.
int largest_step(const Samples16 &samples, size_t from) {
  int largest = 0;
  for (size_t i = from + 1; i < samples.size(); ++i) largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  return largest;
}

TEST(PcmStreamResampler, ChunkByChunkEqualsTheWholeStreamResampledAtOnce) {
  struct Case {
    int source;
    int target;
    size_t chunk;
  };
  const AudioMixerService mixer;
  for (const auto &c : {Case{48000, 24000, 1024}, Case{24000, 48000, 480}, Case{48000, 24000, 333}}) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target << " in chunks of " << c.chunk);
    const Samples16 input = sine(440.0, c.source, 20 * c.chunk);
    const Samples16 whole = mixer.resample(input, c.source, c.target);

    PcmStreamResampler stream(c.source, c.target);
    Samples16 streamed;
    for (size_t offset = 0; offset < input.size(); offset += c.chunk)
      stream.process(input.data() + offset, std::min(c.chunk, input.size() - offset), streamed);

    // The stream runs a fixed number of samples behind (the filter's delay).
    const auto delay = static_cast<size_t>(std::lround(stream.delay_samples()));
    ASSERT_GT(streamed.size(), delay + whole.size() / 2);
    int worst = 0;
    for (size_t i = 0; i + delay < streamed.size() && i < whole.size(); ++i)
      worst = std::max(worst, std::abs(streamed[i + delay] - whole[i]));
    EXPECT_LE(worst, 1) << "streamed output differs from the whole-stream result";
  }
}

TEST(PcmStreamResampler, ChunkBoundariesLeaveNoClickWhereSeparateChunksDo) {
  const AudioMixerService mixer;
  const Samples16 input = sine(440.0, 48000, 1024 * 12);
  PcmStreamResampler stream(48000, 24000);
  Samples16 streamed;
  Samples16 separately;
  for (size_t offset = 0; offset < input.size(); offset += 1024) {
    stream.process(input.data() + offset, 1024, streamed);
    const Samples16 chunk(input.begin() + static_cast<std::ptrdiff_t>(offset),
                          input.begin() + static_cast<std::ptrdiff_t>(offset + 1024));
    const Samples16 out = mixer.resample(chunk, 48000, 24000);
    separately.insert(separately.end(), out.begin(), out.end());
  }
  // A 440 Hz tone at half scale moves at most 2*pi*440/24000*16384 ~ 1900 per sample.
  EXPECT_LT(largest_step(streamed, 64), 2000);
  // Chunks resampled one by one fade toward silence at each edge.
  const Samples16 whole = mixer.resample(input, 48000, 24000);
  int worst = 0;
  for (size_t i = 0; i < whole.size() && i < separately.size(); ++i)
    worst = std::max(worst, std::abs(whole[i] - separately[i]));
  EXPECT_GT(worst, 1000) << "chunks resampled one by one were expected to show their edges";
}

TEST(PcmStreamResampler, EqualRatesPassThroughAndResetStartsAfresh) {
  PcmStreamResampler same(24000, 24000);
  const Samples16 input{1, 2, 3};
  Samples16 out;
  same.process(input.data(), input.size(), out);
  EXPECT_EQ(out, input);

  PcmStreamResampler down(48000, 24000);
  const Samples16 tone = sine(440.0, 48000, 2048);
  Samples16 first, second;
  down.process(tone.data(), tone.size(), first);
  down.reset();
  down.process(tone.data(), tone.size(), second);
  EXPECT_EQ(first, second);
  EXPECT_NEAR(static_cast<double>(first.size()), 1024.0, 1.0);
}

}  // namespace
}  // namespace ondrel
