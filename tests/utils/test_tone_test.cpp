/*
 * Checks the built-in test tone byte by byte. It must be a 44-byte header for one second of mono
 * 16-bit PCM at 44100 Hz, followed by a 440 Hz sine at 0.3 of full scale with linear fades.
 * Samples are read at fixed offsets past the header and compared with values computed and
 * truncated in the same way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QtEndian>

#include "utils/test_tone.h"

namespace ondrel {
namespace {

// Reads sample index as little-endian int16 at byte 44 + 2*index; there is no bounds check, so
// index must be below 44100.
int16_t sample_at(const QByteArray &wav, int index) { return qFromLittleEndian<int16_t>(wav.constData() + 44 + 2 * index); }

TEST(TestToneTest, IsOneSecondOfMono16BitPcmWithAStandardHeader) {
  const QByteArray wav = build_test_tone_wav();
  // 44100 samples times 2 bytes gives 88200 data bytes.
  ASSERT_EQ(wav.size(), 44 + 2 * 44100);
  EXPECT_EQ(wav.left(4), "RIFF");
  // The RIFF size counts everything after its own field: 36 header bytes plus the data.
  EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 4), 36u + 2 * 44100);
  EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 20), 1);      // PCM
  EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 22), 1);      // mono
  EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 24), 44100u);
  EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 28), 88200u);  // byte rate
  EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 34), 16);
  EXPECT_EQ(wav.mid(36, 4), "data");
}

TEST(TestToneTest, FadesInAndOutAroundA440HzToneAtThreeTenthsOfFullScale) {
  const QByteArray wav = build_test_tone_wav();
  struct Case {
    int index;
    double amplitude;
  };
  // Sample i is trunc(amplitude(i) * sin(2 pi 440 i / 44100) * 32767).
  const Case cases[] = {{0, 0.0}, {2205, 0.15}, {10000, 0.3}, {44100 - 2205, 0.15}, {44099, 0.3 / 4410}};
  for (const auto &c : cases) {
    const double expected = c.amplitude * std::sin(2 * M_PI * 440.0 * c.index / 44100.0) * 32767.0;
    // static_cast truncates toward zero, matching trunc.
    EXPECT_EQ(sample_at(wav, c.index), static_cast<int16_t>(expected)) << c.index;
  }
  int peak = 0;
  for (int i = 0; i < 44100; ++i) peak = std::max(peak, std::abs(static_cast<int>(sample_at(wav, i))));
  // Some sample between the fades lands near a sine crest, so the peak is within 2 of about 9830.
  EXPECT_NEAR(peak, 0.3 * 32767, 2);
}

}  // namespace
}  // namespace ondrel
