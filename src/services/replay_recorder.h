#pragma once

#include <vector>

#include <QString>

#include "utils/wav_writer.h"

namespace ondrel {

// The replay file of a streamed text, written as its chunks are made, so no
// text is ever held whole in memory. Until commit() the previous replay file
// stays as it was; a failure to write leaves it so too, and is told once.
class ReplayRecorder {
 public:
  // |unusable|: why the file cannot be written at all (its folder is missing), or empty.
  explicit ReplayRecorder(QString path, QString unusable = {}) : path_(std::move(path)), error_(std::move(unusable)) {}

  void append(const std::vector<float> &samples, int sample_rate_hz);
  // The file's path, or empty when it could not be written (|error| says why).
  QString commit(QString *error);
  void abandon() { file_.abandon(); }

 private:
  QString path_;
  WavFileStream file_;
  QString error_;
  int sample_rate_hz_ = 0;
};

}  // namespace ondrel
