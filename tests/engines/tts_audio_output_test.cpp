// Samples on their way out: clamped into 16-bit, resampled without drift.
#include <gtest/gtest.h>

#include <cmath>

#include <QTemporaryDir>

#include "engines/tts/audio_dsp.h"
#include "utils/audio_file_reader.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

TEST(TtsAudioOutput, LoudSamplesSaturateInsteadOfWrapping) {
  struct Case {
    float in;
    int16_t out;
  };
  // The value 0.5 maps to 16384, so 16383.5 is rounded here. NaN maps to 0, and -1 maps to -32767,
  // which keeps the scale symmetric.
  for (const Case &c : {Case{0.0f, 0}, Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{1.7f, 32767}, Case{-3.0f, -32767},
                        Case{0.5f, 16384}, Case{std::nanf(""), 0}})
    EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
  const QByteArray wav = encode_wav_pcm16({2.0f, -2.0f}, 24000);
  // The size is a 44-byte header plus two 2-byte samples.
  ASSERT_EQ(wav.size(), 48);
  // The samples are little-endian at byte offsets 44 to 47.
  EXPECT_EQ(int16_t(uint8_t(wav[44]) | (uint8_t(wav[45]) << 8)), 32767);
  EXPECT_EQ(int16_t(uint8_t(wav[46]) | (uint8_t(wav[47]) << 8)), -32767);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("loud.wav"));
  ASSERT_TRUE(write_wav_file(path, {1.5f, -1.5f, 0.25f}, 24000));
  const DecodedAudio back = read_audio_file(path);
  ASSERT_EQ(back.samples.size(), 3u);
  EXPECT_GT(back.samples[0], 0.99f);
  EXPECT_LT(back.samples[1], -0.99f);
  EXPECT_NEAR(back.samples[2], 0.25f, 1e-3f);
}

TEST(TtsAudioOutput, ResamplingKeepsPitchAndLength) {
  for (int from : {16000, 22050, 44100}) {
    std::vector<float> tone(static_cast<size_t>(from));
    // The test uses one second at each input rate, so the output should hold about 24000 samples.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 220.0 * double(i) / from);
    const auto out = dsp::resample(tone, from, 24000);
    EXPECT_NEAR(double(out.size()), 24000.0, 2.0) << from;
    EXPECT_NEAR(*dsp::median_pitch_hz(out, 24000), 220.0, 2.0) << from;
    // The RMS of a sine of amplitude 0.5 is 0.5/√2, about 0.354.
    EXPECT_NEAR(dsp::rms(out), 0.5 / std::sqrt(2.0), 0.01) << from;
  }
}

TEST(TtsAudioOutput, LevelStaysBelowFullScale) {
  std::vector<float> loud(24000);
  // Every 1000 samples, a 20-sample burst at amplitude 3.0 rises over a 0.3 background.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = float(std::sin(double(i) * 0.05)) * (i % 1000 < 20 ? 3.0f : 0.3f);
  dsp::set_level(loud, 24000, -10.0, -1.0);
  // A level of -1 dBFS corresponds to an amplitude of about 0.891.
  const float ceiling = float(std::pow(10.0, -1.0 / 20.0));
  for (float s : loud) ASSERT_LE(std::abs(s), ceiling);
}

}  // namespace
}  // namespace ondrel
