#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>

namespace ondrel::test {

// A sine tone of |duration_seconds| at |amplitude| (full scale 1.0).
std::vector<int16_t> make_tone(double frequency_hz, double duration_seconds, int sample_rate_hz,
                               double amplitude = 0.5);

// A WAV file in memory: RIFF/WAVE, "fmt " (tag 1, or |format_tag|), "data".
// Samples are mono 16-bit and repeated into every channel.
QByteArray make_wav(const std::vector<int16_t> &samples, int sample_rate_hz, int channels = 1);
// A WAV header with any format fields around raw data bytes.
QByteArray make_wav_raw(const QByteArray &data, int sample_rate_hz, int channels, int bits_per_sample,
                        int format_tag = 1);

}  // namespace ondrel::test
