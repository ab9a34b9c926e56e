#include "utils/wav_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtEndian>
#include <sndfile.h>

namespace ondrel {

int16_t float_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return int16_t(std::lround(clamped * 32767.0f));
}

QByteArray encode_wav_pcm16(const std::vector<float> &samples, int sample_rate_hz) {
  const quint32 data_bytes = quint32(samples.size() * 2);
  QByteArray out;
  out.reserve(int(44 + data_bytes));
  auto put32 = [&](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
  };
  auto put16 = [&](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
  };
  out.append("RIFF", 4);
  put32(36 + data_bytes);
  out.append("WAVEfmt ", 8);
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(quint32(sample_rate_hz));
  put32(quint32(sample_rate_hz) * 2);
  put16(2);
  put16(16);
  out.append("data", 4);
  put32(data_bytes);
  for (float s : samples) put16(quint16(float_to_pcm16(s)));
  return out;
}

namespace {

// The permissions a new file gets from the user's umask. Read from the
// process status: calling umask() to read it would race with other threads.
mode_t new_file_mode() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return mode_t(0666 & ~mask);
      }
    }
  }
  return 0644;
}

}  // namespace

bool write_wav_file(const QString &path, const std::vector<float> &samples, int sample_rate_hz, QString *error) {
  const QFileInfo target(path);
  // Only a regular file (or nothing) is replaced: never a link, a device or a pipe.
  struct stat existing {};
  const bool exists = ::lstat(QFile::encodeName(target.absoluteFilePath()).constData(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (error) *error = QStringLiteral("%1 exists and is not a regular file").arg(path);
    return false;
  }
  QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  temp.setAutoRemove(true);
  if (!temp.open()) {
    if (error) *error = QStringLiteral("cannot create a temporary file in %1: %2").arg(target.absolutePath(), temp.errorString());
    return false;
  }
  SF_INFO info{};
  info.samplerate = sample_rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *file = sf_open_fd(temp.handle(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    if (error) *error = QString::fromUtf8(sf_strerror(nullptr));
    return false;
  }
  std::vector<short> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), float_to_pcm16);
  const sf_count_t written = sf_write_short(file, pcm.data(), sf_count_t(pcm.size()));
  sf_close(file);
  if (written != sf_count_t(pcm.size())) {
    if (error) *error = QStringLiteral("short write");
    return false;
  }
  temp.flush();
  // A replaced file keeps its permissions; a new one follows the umask
  // (the temporary file was created private).
  ::fchmod(temp.handle(), exists ? (existing.st_mode & 07777) : new_file_mode());
  const QString temp_path = temp.fileName();
  temp.close();
  if (std::rename(QFile::encodeName(temp_path).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
    if (error) *error = QStringLiteral("cannot replace %1").arg(path);
    return false;
  }
  temp.setAutoRemove(false);
  return true;
}

}  // namespace ondrel
