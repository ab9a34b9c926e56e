/*
 * Builds a one-second 440 Hz test tone as a WAV file in memory: a 44-byte RIFF header, then 16-bit
 * mono samples of a sine with linear fades at both ends.
 */
#include "utils/test_tone.h"

#include <cmath>
#include <cstdint>

#include <QtEndian>

namespace ondrel {

namespace {

// RIFF fields are little-endian whatever the host byte order.
void append_u32(QByteArray &out, uint32_t value) {
  char bytes[4];
  qToLittleEndian(value, bytes);
  out.append(bytes, 4);
}

void append_u16(QByteArray &out, uint16_t value) {
  char bytes[2];
  qToLittleEndian(value, bytes);
  out.append(bytes, 2);
}

}  // namespace

QByteArray build_test_tone_wav() {
  constexpr int kSampleRateHz = 44100;
  constexpr int kSamples = kSampleRateHz;  // one second
  constexpr int kFadeSamples = kSampleRateHz / 10;
  constexpr double kFrequencyHz = 440.0;
  QByteArray wav;
  // 44 header bytes plus 2 bytes per sample: 88244 bytes.
  wav.reserve(44 + 2 * kSamples);
  wav.append("RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 36 + 88200 = 88236.
  append_u32(wav, 36 + 2 * kSamples);
  wav.append("WAVEfmt ", 8);
  append_u32(wav, 16);
  append_u16(wav, 1);  // PCM
  append_u16(wav, 1);  // mono
  append_u32(wav, kSampleRateHz);
  // Byte rate is the sample rate times the 2-byte block: 88200.
  append_u32(wav, kSampleRateHz * 2);
  append_u16(wav, 2);
  append_u16(wav, 16);
  wav.append("data", 4);
  append_u32(wav, 2 * kSamples);
  for (int i = 0; i < kSamples; ++i) {
    double amplitude = 0.3;
    if (i < kFadeSamples) amplitude *= static_cast<double>(i) / kFadeSamples;
    // Fades last 4410 samples: sample 2205 plays at half amplitude, and the last sample, 44099, at
    // 1/4410.
    if (i > kSamples - kFadeSamples) amplitude *= static_cast<double>(kSamples - i) / kFadeSamples;
    const double t = static_cast<double>(i) / kSampleRateHz;
    const double value = amplitude * std::sin(2.0 * M_PI * kFrequencyHz * t);
    // The peak is about 9830, well inside int16; the unsigned cast keeps the two's-complement
    // bits.
    append_u16(wav, static_cast<uint16_t>(static_cast<int16_t>(value * 32767.0)));  // truncated towards zero
  }
  return wav;
}

}  // namespace ondrel
