/*
 * Helpers that write voice-library test files to disk. Each one creates missing parent directories
 * and throws std::runtime_error when the file cannot be written or copied. write_pcm_wav writes a
 * PCM WAV header for the requested length and format, then fills the data by repeating a block of
 * at most one second of a quiet 220 Hz tone, so even large files are cheap to produce. The other
 * helpers copy the committed prompt or a voice fixture into place, or write raw text.
 */
#pragma once

#include "test_paths.h"
#include <cmath>
#include <stdexcept>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace ondrel::test {

// Writes a plain PCM WAV (format tag 1) holding a quiet tone, for voice
// library tests that need sizes and lengths the committed fixtures lack.
struct PcmWavSpec {
  double seconds = 4.0;
  int rate_hz = 16000;
  int channels = 1;
  // The sample width is bits / 8, so only 8 and 16 give whole bytes per sample.
  int bits = 16;  // 8 or 16
};

// Writes the low |bytes| bytes of value, least significant first.
inline void put_le(QByteArray &out, quint32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline QString write_pcm_wav(const QString &path, double seconds, int rate_hz = 16000, int channels = 1, int bits = 16) {
  const PcmWavSpec format{seconds, rate_hz, channels, bits};
  QDir().mkpath(QFileInfo(path).absolutePath());
  const int width = format.bits / 8;
  // E.g. 4.0 s at 16000 Hz gives 64000 frames; mono 16-bit then makes 128000 data bytes.
  const qint64 frames = static_cast<qint64>(std::llround(format.seconds * format.rate_hz));
  const qint64 data_bytes = frames * format.channels * width;
  QByteArray header("RIFF");
  // 36 plus the data bytes is the RIFF size, counting everything after this field.
  put_le(header, static_cast<quint32>(36 + data_bytes), 4);
  header.append("WAVEfmt ");
  put_le(header, 16, 4);
  put_le(header, 1, 2);
  put_le(header, format.channels, 2);
  put_le(header, format.rate_hz, 4);
  put_le(header, format.rate_hz * format.channels * width, 4);
  put_le(header, format.channels * width, 2);
  put_le(header, format.bits, 2);
  header.append("data");
  put_le(header, static_cast<quint32>(data_bytes), 4);

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write " + path).toStdString());
  file.write(header);
  // One second of tone, repeated: cheap even for files of tens of megabytes.
  QByteArray second;
  // A file shorter than a second gets a block of exactly its own length.
  const qint64 frames_per_block = std::min<qint64>(frames, format.rate_hz);
  for (qint64 i = 0; i < frames_per_block; ++i) {
    const double sample = 0.2 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / format.rate_hz);
    for (int c = 0; c < format.channels; ++c) {
      if (width == 1) {
        // 8-bit WAV samples are unsigned around 128; amplitude 0.2 swings about 25 either side.
        second.append(static_cast<char>(static_cast<quint8>(128 + std::lround(sample * 127))));
      } else {
        // 16-bit samples are signed; 0.2 * 32767 peaks near 6553.
        put_le(second, static_cast<quint16>(static_cast<qint16>(std::lround(sample * 32767))), 2);
      }
    }
  }
  qint64 remaining = data_bytes;
  // Copies the block until data_bytes are written, and the last chunk may cut a block short; with
  // zero frames the block is empty and nothing is written.
  while (remaining > 0 && !second.isEmpty()) {
    const qint64 chunk = std::min<qint64>(remaining, second.size());
    file.write(second.constData(), chunk);
    remaining -= chunk;
  }
  return path;
}

// A saved voice clone prompt (1024 values), for tests of the library: the
// scan checks every "embedding.pt" and lists one it could never read as damaged.
inline QString write_placeholder_embedding(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The target is removed first because QFile::copy does not overwrite an existing file.
  QFile::remove(path);
  if (!QFile::copy(QStringLiteral(ONDREL_TEST_FIXTURES "/voices/prompt.pt"), path))
    throw std::runtime_error(("cannot write " + path).toStdString());
  return path;
}

inline QString write_text(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write " + path).toStdString());
  file.write(text);
  return path;
}

#ifdef ONDREL_TEST_FIXTURES
inline QString voice_fixture(const QString &name) { return QDir(QStringLiteral(ONDREL_TEST_FIXTURES "/voices")).filePath(name); }

inline QString copy_fixture(const QString &name, const QString &target_path) {
  QDir().mkpath(QFileInfo(target_path).absolutePath());
  QFile::remove(target_path);
  if (!QFile::copy(voice_fixture(name), target_path)) throw std::runtime_error(("cannot copy " + name).toStdString());
  return target_path;
}
#endif

}  // namespace ondrel::test
