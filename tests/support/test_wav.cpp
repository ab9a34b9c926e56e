/*
 * Builds 16-bit PCM test audio in memory. make_tone produces a sine wave as int16 samples, and
 * make_wav writes them little-endian, repeating each sample once per channel, behind a 44-byte
 * RIFF/WAVE header from make_wav_raw. make_wav_raw writes whatever format fields it is given, so
 * tests can also build headers that disagree with their data.
 */
#include "support/test_wav.h"

#include <cmath>

namespace ondrel::test {

namespace {

void put_u32(QByteArray &bytes, quint32 value) {
  // Little-endian, lowest byte first, as RIFF requires.
  for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_u16(QByteArray &bytes, quint16 value) {
  bytes.append(static_cast<char>(value & 0xFF));
  bytes.append(static_cast<char>(value >> 8));
}

}  // namespace

std::vector<int16_t> make_tone(double frequency_hz, double duration_seconds, int sample_rate_hz, double amplitude) {
  // The sample count is rounded, e.g. 0.5 s at 16000 Hz gives 8000 samples.
  const auto count = static_cast<size_t>(std::llround(duration_seconds * sample_rate_hz));
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // Amplitude 0.5 peaks at lround(0.5 * 32767) = 16384.
    samples[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 *
                                                  std::sin(2.0 * M_PI * frequency_hz * static_cast<double>(i) /
                                                           sample_rate_hz)));
  }
  return samples;
}

QByteArray make_wav_raw(const QByteArray &data, int sample_rate_hz, int channels, int bits_per_sample,
                        int format_tag) {
  QByteArray bytes;
  const int block_align = channels * bits_per_sample / 8;
  bytes.append("RIFF");
  // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data chunk header, hence 36 plus the data.
  put_u32(bytes, static_cast<quint32>(36 + data.size()));
  bytes.append("WAVE");
  bytes.append("fmt ");
  put_u32(bytes, 16);
  put_u16(bytes, static_cast<quint16>(format_tag));
  put_u16(bytes, static_cast<quint16>(channels));
  put_u32(bytes, static_cast<quint32>(sample_rate_hz));
  // Byte rate, e.g. 44100 Hz stereo 16-bit: 44100 * 4 = 176400.
  put_u32(bytes, static_cast<quint32>(sample_rate_hz * block_align));
  put_u16(bytes, static_cast<quint16>(block_align));
  put_u16(bytes, static_cast<quint16>(bits_per_sample));
  bytes.append("data");
  put_u32(bytes, static_cast<quint32>(data.size()));
  bytes.append(data);
  return bytes;
}

QByteArray make_wav(const std::vector<int16_t> &samples, int sample_rate_hz, int channels) {
  QByteArray data;
  data.reserve(static_cast<qsizetype>(samples.size() * 2 * channels));
  for (int16_t sample : samples) {
    for (int c = 0; c < channels; ++c) put_u16(data, static_cast<quint16>(sample));
  }
  return make_wav_raw(data, sample_rate_hz, channels, 16);
}

}  // namespace ondrel::test
