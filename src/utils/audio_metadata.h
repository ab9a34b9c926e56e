#pragma once

#include <optional>

#include <QString>

namespace ondrel {

struct AudioMetadata {
  double duration_seconds = 0.0;
  int sample_rate_hz = 0;
};

// Length and rate of a recording without decoding it: libsndfile's header
// reading (WAV, FLAC, OGG, MP3), else the FFmpeg tool's probe (M4A and the
// rest), run with an argument list and a short time limit. nullopt when
// neither knows the file. A rate of 0 never divides.
std::optional<AudioMetadata> read_audio_metadata(const QString &path);

// Duration from a WAV header (frames / rate); nullopt when the header cannot
// be read or its rate is 0.
std::optional<double> wav_duration_seconds(const QString &path);

// "M:SS": whole minutes unpadded, seconds two digits, fractions dropped (75.9 -> "1:15").
QString format_duration_mss(double seconds);

}  // namespace ondrel
