#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

namespace ondrel {

// 16-bit PCM mono WAV. Samples are clamped to -1..1 first, so loud speech
// saturates instead of wrapping around into clicks.
QByteArray encode_wav_pcm16(const std::vector<float> &samples, int sample_rate_hz);
int16_t float_to_pcm16(float sample);

// Writes the file through a temporary file in the same folder that is renamed
// over |path|, so a reader never sees half a file. Returns false with |error|.
bool write_wav_file(const QString &path, const std::vector<float> &samples, int sample_rate_hz,
                    QString *error = nullptr);

}  // namespace ondrel
