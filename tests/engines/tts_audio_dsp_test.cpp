#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engines/tts/audio_dsp.h"
#include "engines/tts/pitch_contour.h"
#include "engines/tts/speech_synthesizers.h"

namespace ondrel::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 24000;

std::vector<float> sine(double hz, size_t count, double amplitude = 0.5) {
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = float(amplitude * std::sin(2 * kPi * hz * double(i) / kRate));
  return out;
}

// Lengths that end on a whole pair of filter blocks, in the first block of a
// pair, in the second, and shorter than one block.
class EqualiserLength : public ::testing::TestWithParam<size_t> {};

TEST_P(EqualiserLength, AFlatGainScalesEverySampleAlike) {
  const size_t count = GetParam();
  const auto input = sine(1000.0, count);
  for (const double gain_db : {0.0, 6.0}) {
    const auto output = equalise(input, kRate, {100.0, 1000.0, 8000.0}, {gain_db, gain_db, gain_db});
    ASSERT_EQ(output.size(), input.size());
    const double factor = std::pow(10.0, gain_db / 20.0);
    double worst = 0.0;
    // The filter's own edges are left out: it starts from silence there.
    for (size_t i = 200; i + 200 < count; ++i) worst = std::max(worst, std::abs(output[i] - factor * input[i]));
    EXPECT_LT(worst, 0.01 * factor) << "gain " << gain_db << " dB over " << count << " samples";
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EqualiserLength, ::testing::Values(size_t(4096), size_t(3000), size_t(5000), size_t(700)));

TEST(Equaliser, LiftsOneBandAndLeavesAnother) {
  std::vector<float> input = sine(300.0, 9000, 0.25);
  const auto high = sine(5000.0, 9000, 0.25);
  for (size_t i = 0; i < input.size(); ++i) input[i] += high[i];
  const auto output = equalise(input, kRate, {300.0, 5000.0}, {0.0, -12.0});
  // What is left after taking the untouched low tone away is the high tone at a quarter of its size.
  const auto low = sine(300.0, 9000, 0.25);
  double residual = 0.0, original = 0.0;
  for (size_t i = 500; i + 500 < input.size(); ++i) {
    residual += std::pow(output[i] - low[i], 2.0);
    original += std::pow(double(high[i]), 2.0);
  }
  EXPECT_NEAR(10.0 * std::log10(residual / original), -12.0, 1.0);
}

TEST(PitchContour, FollowsAToneAndStaysSilentInSilence) {
  const size_t second = kRate;
  std::vector<float> input = sine(180.0, second, 0.4);
  input.resize(2 * second, 0.0f);
  const auto contour = pitch_contour_hz(input, kRate);
  ASSERT_GT(contour.size(), 150u);
  int voiced_in_tone = 0, voiced_in_silence = 0;
  for (size_t i = 0; i < contour.size(); ++i) {
    const double at_seconds = double(i) * kContourHopMs / 1000.0;
    if (at_seconds > 0.1 && at_seconds < 0.9) {
      EXPECT_NEAR(contour[i], 180.0, 2.0) << "at " << at_seconds << " s";
      ++voiced_in_tone;
    } else if (at_seconds > 1.1) {
      voiced_in_silence += contour[i] > 0.0;
    }
  }
  EXPECT_GT(voiced_in_tone, 70);
  EXPECT_EQ(voiced_in_silence, 0);
}

// The statistical voices report the pitch they spoke with; the contour read
// from that report must line up in time and value with the pitch tracked in
// the audio itself, or widening the intonation would stretch the wrong syllables.
class SynthesiserPitchTrack : public ::testing::TestWithParam<const char *> {};

TEST_P(SynthesiserPitchTrack, AgreesWithThePitchTrackedInItsAudio) {
  const RawSpeech raw = flite_synthesize(QStringLiteral("This is sentence number 1 of a long text that was pasted into the window."),
                                         QString::fromLatin1(GetParam()), 1.0);
  const auto reported = contour_from_frames(raw.f0_hz, raw.f0_frame_seconds);
  const auto tracked = pitch_contour_hz(raw.samples, raw.sample_rate_hz);
  ASSERT_FALSE(reported.empty());
  EXPECT_NEAR(double(reported.size()), double(tracked.size()), 6.0);
  std::vector<double> differences;
  int silent_where_tracked_voiced = 0;
  for (size_t i = 0; i < std::min(reported.size(), tracked.size()); ++i) {
    if (tracked[i] <= 0.0) continue;
    if (reported[i] <= 0.0) {
      ++silent_where_tracked_voiced;
      continue;
    }
    differences.push_back(std::abs(12.0 * std::log2(reported[i] / tracked[i])));
  }
  ASSERT_GT(differences.size(), 150u);
  EXPECT_LT(silent_where_tracked_voiced, int(differences.size() / 5));
  std::sort(differences.begin(), differences.end());
  EXPECT_LT(differences[differences.size() / 2], 0.5) << "median difference in semitones";
  EXPECT_LT(differences[differences.size() * 8 / 10], 1.0) << "80th percentile in semitones";
}

INSTANTIATE_TEST_SUITE_P(Voices, SynthesiserPitchTrack, ::testing::Values("rms", "slt", "awb"));

TEST(SynthesiserPitchTrack, ADiphoneVoiceReportsNoneAndFramesWithoutAStepGiveNoContour) {
  const RawSpeech raw = flite_synthesize(QStringLiteral("Hello there."), QStringLiteral("kal16"), 1.0);
  EXPECT_FALSE(raw.samples.empty());
  EXPECT_TRUE(raw.f0_hz.empty());
  EXPECT_TRUE(contour_from_frames(raw.f0_hz, raw.f0_frame_seconds).empty());
  EXPECT_TRUE(contour_from_frames({100.0, 110.0}, 0.0).empty());
}

}  // namespace
}  // namespace ondrel::dsp
