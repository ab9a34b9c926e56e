#pragma once

#include <vector>

#include <QString>

namespace ondrel {

struct DecodedAudio {
  std::vector<float> samples;  // mono (channels averaged)
  int sample_rate_hz = 0;
};

// Reads a recording in any format the user may have. libsndfile first (WAV,
// FLAC, OGG, MP3, recognised by content, not by name); anything else through
// the FFmpeg tool, run with an argument list. Throws std::runtime_error:
// "Reference audio not found: {path}" or "Invalid audio file format: ...".
DecodedAudio read_audio_file(const QString &path, int ffmpeg_rate_hz = 24000);

}  // namespace ondrel
