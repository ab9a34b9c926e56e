// Block-by-block resampling of a stream gives the very samples that
// resampling the whole recording at once gives, whatever the block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engines/recognition/stream_resampler.h"
#include "engines/tts/audio_dsp.h"

namespace ondrel {
namespace {

TEST(StreamResampler, MatchesResamplingTheWholeStreamAtOnce) {
  struct Case {
    int from_rate_hz;
    int to_rate_hz;
    size_t piece;  // input handed over at a time
  };
  const std::vector<Case> cases{{44100, 16000, 1000}, {48000, 16000, 4096}, {22050, 16000, 777},
                                {8000, 16000, 333},   {11025, 16000, 5000}, {96000, 16000, 65536},
                                {16000, 16000, 999},  {44100, 16000, 1}};
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from_rate_hz) + " Hz in pieces of " + std::to_string(c.piece));
    // A few seconds of tone and noise; 1-sample pieces only for a short stretch.
    const size_t length = c.piece == 1 ? size_t(c.from_rate_hz) / 2 : size_t(c.from_rate_hz) * 3 + 123;
    std::vector<float> input(length);
    for (size_t i = 0; i < length; ++i) input[i] = 0.5f * std::sin(float(i) * 0.05f) + noise(random);
    const std::vector<float> whole = dsp::resample(input, c.from_rate_hz, c.to_rate_hz);

    StreamResampler resampler(c.from_rate_hz, c.to_rate_hz);
    std::vector<float> streamed;
    for (size_t at = 0; at < length; at += c.piece)
      resampler.push(input.data() + at, std::min(c.piece, length - at), streamed);
    resampler.finish(streamed);

    ASSERT_EQ(streamed.size(), whole.size());
    double worst = 0.0;
    for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, double(std::abs(streamed[i] - whole[i])));
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(StreamResampler, AnEmptyStreamGivesNothing) {
  StreamResampler resampler(44100, 16000);
  std::vector<float> out;
  resampler.finish(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ondrel
