#pragma once

#include <cstdint>
#include <stdexcept>

#include <QString>

namespace ondrel {

// The file is a WAV we do not understand (wrong signature, missing chunks,
// an encoding other than PCM or IEEE float).
class WavFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be read at all (missing, no permission, I/O error).
class WavReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WavHeader {
  int channels = 0;
  int sample_width_bytes = 0;  // bytes per sample of one channel
  int bits_per_sample = 0;
  int frame_rate_hz = 0;
  bool is_float = false;       // IEEE float samples, else integer PCM
  qint64 frame_count = 0;      // frames actually present in the data chunk
  qint64 data_offset = 0;      // byte offset of the first sample
  qint64 data_size_bytes = 0;  // bytes of sample data present in the file

  // frames / rate, 0 when the rate is 0.
  double duration_seconds() const;
};

// Reads the header of a RIFF/WAVE file. Integer PCM of any width and 32- or
// 64-bit IEEE float are accepted, plain or in WAVE_FORMAT_EXTENSIBLE form;
// compressed encodings raise WavFormatError. A data chunk that claims more bytes than the file holds
// (an interrupted recording) is measured by what is really there.
WavHeader read_wav_header(const QString &path);

}  // namespace ondrel
