/*
 * Checks the audio mixer service against hand-computed numbers for resampling, two-stream mixing
 * with a soft limiter, ducking, crossfade, levels and volume. Resampling works on the rate ratio
 * reduced by its greatest common divisor: the target part is the upsampling factor, the source
 * part is the downsampling factor, and these set both the filter length and the output length.
 * Integer samples are read as value / 32768 and written back as trunc(x * 32767). That asymmetry
 * is why the expected values below are built with both constants.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "services/audio_mixer_service.h"

namespace ondrel {
namespace {

Samples16 constant(size_t n, int16_t value) { return Samples16(n, value); }

TEST(AudioMixer, ResampledLengthsAndFilterLengthFollowTheRatio) {
  struct Case {
    int source;
    int target;
    size_t input;
    size_t expected_output;  // ceil(n * up / down)
    size_t filter_taps;      // 2 * 10 * max(up, down) + 1
  };
  const AudioMixerService mixer;
  for (const auto &c : {Case{24000, 48000, 1000, 2000, 41}, Case{48000, 24000, 1000, 500, 41},
                        Case{48000, 24000, 1001, 501, 41}, Case{44100, 48000, 1000, 1089, 3201},
                        Case{16000, 48000, 100, 300, 61}}) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.target);
    // Example: 44100 and 48000 share 300, giving up 160 and down 147. That yields 3201 taps and
    // ceil(1000 * 160 / 147) = 1089 output samples.
    const int g = std::gcd(c.source, c.target);
    EXPECT_EQ(AudioMixerService::design_resample_filter(c.target / g, c.source / g).size(), c.filter_taps);
    EXPECT_EQ(mixer.resample(constant(c.input, 1000), c.source, c.target).size(), c.expected_output);
  }
  EXPECT_EQ(AudioMixerService::calculate_resampled_length(1024, 48000, 24000), 512);
  // For the same 1000 samples at 44100 to 48000, this function gives 1088 while resample returns
  // 1089.
  EXPECT_EQ(AudioMixerService::calculate_resampled_length(1000, 44100, 48000), 1088);
  // 2048 bytes are 1024 16-bit samples. Halving the rate gives 512 samples, which is 1024 bytes.
  EXPECT_EQ(mixer.resample_bytes(QByteArray(2048, '\0'), 48000, 24000).size(), 1024);
  const QByteArray same(100, '\x7');
  // Equal rates return the input bytes unchanged.
  EXPECT_EQ(mixer.resample_bytes(same, 24000, 24000), same);
}

TEST(AudioMixer, ResamplingKeepsATonesPitchLevelAndTiming) {
  const AudioMixerService mixer;
  SamplesF tone(2400);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * i / 24000.0);
  const auto up = mixer.resample(tone, 24000, 48000);
  ASSERT_EQ(up.size(), 4800u);
  // Away from the edges every output sample sits on the same sine at twice the rate (delay compensated).
  double worst = 0.0;
  // The 400 samples at each end are skipped because the filter has no history there. The reference
  // sine is sampled at 48000, so the output must not lag it.
  for (size_t i = 400; i < 4400; ++i) {
    worst = std::max(worst, std::fabs(up[i] - 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)));
  }
  EXPECT_LT(worst, 0.01);
  // A tone above the target's Nyquist frequency is filtered out, not folded back.
  SamplesF high(4800);
  // 20000 Hz is above the 12000 Hz Nyquist limit of a 24000 Hz target and would fold back to 4000
  // Hz if it were not filtered.
  for (size_t i = 0; i < high.size(); ++i) high[i] = 0.5f * std::sin(2.0 * M_PI * 20000.0 * i / 48000.0);
  const auto down = mixer.resample(high, 48000, 24000);
  double energy = 0.0;
  // The input's RMS is about 0.354, and the output's RMS must fall below 0.01.
  for (size_t i = 200; i < 2200; ++i) energy += down[i] * down[i];
  EXPECT_LT(std::sqrt(energy / 2000.0), 0.01);
}

TEST(AudioMixer, MixingPadsTheShorterBlockAndTheLimiterSoftensPeaks) {
  const AudioMixerService mixer;
  // The shorter first block is padded with silence. From sample 512 on, the output is the second
  // block at half gain: 2000 * 0.5 equals the 1000 checked below.
  const auto mixed = mixer.mix_streams(constant(512, 1000), constant(2048, 2000), 1.0, 0.5);
  ASSERT_EQ(mixed.size(), 2048u);
  // Here 1000/32768 + 0.5 * 2000/32768 = 2000/32768, and times 32767 truncated this gives 1999.
  EXPECT_EQ(mixed[0], static_cast<int16_t>(std::trunc((1000 / 32768.0 + 2000 / 32768.0 * 0.5) * 32767.0)));
  for (size_t i = 512; i < 2048; ++i) ASSERT_EQ(mixed[i], static_cast<int16_t>(std::trunc(1000 / 32768.0 * 32767.0)));

  struct LimiterCase {
    double a;
    double b;
    double expected_float;
  };
  // Sum above 0.95: 0.95 + (|x| - 0.95) / 4, then clipped to 1.0.
  for (const auto &c : {LimiterCase{0.5, 0.3, 0.8}, LimiterCase{0.6, 0.5, 0.95 + 0.15 / 4.0},
                        LimiterCase{0.99997, 0.99997, 1.0}, LimiterCase{-0.6, -0.5, -(0.95 + 0.15 / 4.0)}}) {
    // Inputs are rounded to 16-bit values, hence the 2e-4 tolerance. 0.99997 + 0.99997 passes the
    // knee, gives about 1.21 and clips to 1.0.
    const auto out = mixer.mix_streams(constant(4, static_cast<int16_t>(std::lround(c.a * 32768.0))),
                                       constant(4, static_cast<int16_t>(std::lround(c.b * 32768.0))), 1.0, 1.0);
    EXPECT_NEAR(out[0] / 32767.0, c.expected_float, 2e-4) << c.a << " + " << c.b;
  }
  // Two full-scale inputs end at exactly 32767 rather than wrapping.
  EXPECT_EQ(mixer.mix_streams(constant(8, 32767), constant(8, 32767), 1.0, 1.0)[0], 32767);
}

TEST(AudioMixer, AbsentInputsAndGains) {
  AudioMixerService mixer;
  // With neither stream given, the result is empty.
  EXPECT_TRUE(mixer.mix_streams(std::nullopt, std::nullopt).empty());
  // The TTS volume is clamped to at most 1.0.
  mixer.set_tts_volume(1.7);
  EXPECT_EQ(mixer.get_tts_volume(), 1.0);
  mixer.set_tts_volume(0.5);
  const QByteArray speech = pcm_bytes_from_samples(constant(16, 10000));
  // An empty microphone block yields the speech length. 10000/32768 * 0.5 * 32767 truncates to
  // 4999.
  const auto out = samples_from_pcm_bytes(mixer.mix_streams_bytes(QByteArray(), speech));
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], static_cast<int16_t>(std::trunc(10000 / 32768.0 * 0.5 * 32767.0)));
}

TEST(AudioMixer, DuckingLowersSpeechOnlyWhileTheMicrophoneIsActive) {
  const AudioMixerService mixer;
  const Samples16 speech = constant(100, 16384);
  // With a silent microphone, speech at 16384, which is 0.5, passes at full level and gives 16383.
  const auto silent = mixer.mix_with_ducking(constant(100, 0), speech);
  EXPECT_EQ(silent[0], static_cast<int16_t>(std::trunc(0.5 * 32767.0)));
  const int16_t mic_value = static_cast<int16_t>(std::lround(0.02 * 32768.0));  // RMS 0.02
  // A microphone at RMS 0.02 counts as active, so speech drops to 70% and the microphone signal is
  // added on top.
  const auto ducked = mixer.mix_with_ducking(constant(100, mic_value), speech);
  EXPECT_NEAR(ducked[0] / 32767.0, 0.02 + 0.5 * 0.7, 1e-3);
}

TEST(AudioMixer, CrossfadeOverlapsTheBlocks) {
  const AudioMixerService mixer;
  const auto out = mixer.crossfade(constant(100, 10000), constant(50, 20000), 10);
  // 100 + 50 - 10 overlapping samples gives 140.
  EXPECT_EQ(out.size(), 140u);
  EXPECT_EQ(out[89], static_cast<int16_t>(std::trunc(10000 / 32768.0 * 32767.0)));  // ramp starts at 1.0 for a
  EXPECT_EQ(out[99], static_cast<int16_t>(std::trunc(20000 / 32768.0 * 32767.0)));  // and ends at 1.0 for b
  // An overlap of 0 simply concatenates, so 3 + 2 = 5.
  EXPECT_EQ(mixer.crossfade(constant(3, 1), constant(2, 2), 0).size(), 5u);
}

TEST(AudioMixer, LevelsOfABlock) {
  // -32768 has a peak of exactly 1.0 and is flagged as clipping.
  const auto levels = AudioMixerService::get_levels(constant(10, -32768));
  EXPECT_DOUBLE_EQ(levels.value(QStringLiteral("peak")).toDouble(), 1.0);
  EXPECT_TRUE(levels.value(QStringLiteral("clipping")).toBool());
  const auto empty = AudioMixerService::get_levels({});
  // An empty block reports an rms_db floor of -60 instead of a negative infinity.
  EXPECT_DOUBLE_EQ(empty.value(QStringLiteral("rms_db")).toDouble(), -60.0);
}

TEST(AudioMixer, LinearFallbackSpansTheBlockEvenly) {
  // Going from 4 to 8 samples keeps both endpoints, so the output positions spread evenly from the
  // first input sample to the last.
  const auto out = AudioMixerService::resample_linear({0.0f, 1.0f, 2.0f, 3.0f}, 4, 8);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_FLOAT_EQ(out.front(), 0.0f);
  EXPECT_FLOAT_EQ(out.back(), 3.0f);
}

}  // namespace
}  // namespace ondrel
