#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include <QString>

namespace ondrel {

struct AudioStreamInfo {
  QString decoder;              // "libsndfile" or "ffmpeg"
  double duration_seconds = 0;  // of the audio delivered
};

// Receives the recording as mono float samples at the requested rate, in
// blocks of at most about one second.
using AudioBlockSink = std::function<void(const float *samples, size_t count)>;

// Decodes a recording by its content, whatever its name (WAV, FLAC, OGG and
// MP3 through libsndfile; M4A, AAC and the rest through the FFmpeg tool, run
// with an argument list), mixes it to mono and resamples it to
// |target_rate_hz|, streaming: memory stays bounded for recordings of hours.
// |progress| (0..1) is reported when the length is known beforehand.
// Throws RecognitionError with a message for the user; RecognitionCancelled
// when |cancelled| becomes true.
AudioStreamInfo decode_audio_stream(const QString &path, int target_rate_hz, const AudioBlockSink &sink,
                                    const std::function<void(double)> &progress = {},
                                    const std::atomic<bool> *cancelled = nullptr);

}  // namespace ondrel
