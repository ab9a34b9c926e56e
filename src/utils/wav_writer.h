#pragma once

#include <memory>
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

// The same file written piece by piece, so a long recording never has to be
// held whole: a temporary file in the target's folder takes the samples as
// they come, and commit() renames it over the target. Destroyed or abandoned
// before commit(), it leaves the target as it was. Methods return false with
// |error|; a failed append abandons the file.
class WavFileStream {
 public:
  WavFileStream();
  ~WavFileStream();
  WavFileStream(const WavFileStream &) = delete;
  WavFileStream &operator=(const WavFileStream &) = delete;

  bool open(const QString &path, int sample_rate_hz, QString *error = nullptr);
  bool is_open() const { return state_ != nullptr; }
  bool append(const float *samples, size_t count, QString *error = nullptr);
  bool commit(QString *error = nullptr);
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ondrel
