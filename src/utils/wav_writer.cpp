/*
 * Turns float samples into 16-bit mono PCM WAV, either as bytes in memory or as a file on disk.
 * encode_wav_pcm16 writes the 44-byte header field by field and then each sample, all
 * little-endian. WavFileStream keeps everything about one file in a State that exists only between
 * a successful open() and commit() or abandon(). append() converts each block into a reused buffer
 * of shorts and gives it to libsndfile, which writes into a temporary file in the target's folder;
 * commit() closes it, sets its permissions and renames it over the target. write_wav_file makes
 * the three calls in order and stops at the first failure.
 */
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
  // NaN fails every comparison, so std::clamp would hand it back unchanged; it becomes silence
  // instead.
  if (std::isnan(sample)) return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  // Scaling by 32767 keeps the range symmetric: 1.0 gives 32767, -1.0 gives -32767, so -32768 is
  // never produced. lround rounds halves away from zero: 0.5 * 32767 = 16383.5 becomes 16384.
  return int16_t(std::lround(clamped * 32767.0f));
}

QByteArray encode_wav_pcm16(const std::vector<float> &samples, int sample_rate_hz) {
  // Mono at two bytes per sample, so 100 samples make 200 data bytes.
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
  // The RIFF size counts everything after its own 8 bytes: the other 36 header bytes plus the
  // data, e.g. 236 for 100 samples.
  put32(36 + data_bytes);
  out.append("WAVEfmt ", 8);
  // Length 16 is the plain PCM form of the fmt chunk, with no extension fields.
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(quint32(sample_rate_hz));
  // Byte rate is rate times the 2-byte frame, e.g. 16000 Hz gives 32000 bytes per second.
  put32(quint32(sample_rate_hz) * 2);
  put16(2);
  put16(16);
  out.append("data", 4);
  put32(data_bytes);
  // The cast to quint16 keeps the two's-complement bits, so -1 is written as the bytes FF FF.
  for (float s : samples) put16(quint16(float_to_pcm16(s)));
  return out;
}

namespace {

// The permissions a new file gets from the user's umask. Read from the
// process status: calling umask() to read it would race with other threads.
mode_t new_file_mode() {
  // Linux only. When the file cannot be read, or no Umask line parses, 0644 is used.
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n')) {
      if (line.startsWith("Umask:")) {
        bool ok = false;
        // mid(6) skips "Umask:" and the value is read as octal: a umask of 022 gives 0666 & ~022 =
        // 0644, and 077 gives 0600.
        const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) return mode_t(0666 & ~mask);
      }
    }
  }
  return 0644;
}

}  // namespace

// exists and existing_mode are taken at open() and used by commit(). pcm is reused across append()
// calls so that its capacity is kept.
struct WavFileStream::State {
  QString path;
  bool exists = false;
  mode_t existing_mode = 0;
  QTemporaryFile temp;
  SNDFILE *file = nullptr;
  std::vector<short> pcm;
};

WavFileStream::WavFileStream() = default;

WavFileStream::~WavFileStream() { abandon(); }

bool WavFileStream::open(const QString &path, int sample_rate_hz, QString *error) {
  // Opening again drops any unfinished file first.
  abandon();
  const QFileInfo target(path);
  // Only a regular file (or nothing) is replaced: never a link, a device or a pipe.
  struct stat existing {};
  // lstat rather than stat, so a symbolic link is judged as itself and not as what it points to.
  const bool exists = ::lstat(QFile::encodeName(target.absoluteFilePath()).constData(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    if (error) *error = QStringLiteral("%1 exists and is not a regular file").arg(path);
    return false;
  }
  auto state = std::make_unique<State>();
  state->path = target.absoluteFilePath();
  state->exists = exists;
  state->existing_mode = existing.st_mode;
  state->temp.setFileTemplate(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  // If any later step fails, destroying the State deletes the temporary file.
  state->temp.setAutoRemove(true);
  if (!state->temp.open()) {
    if (error)
      *error = QStringLiteral("cannot create a temporary file in %1: %2").arg(target.absolutePath(), state->temp.errorString());
    return false;
  }
  SF_INFO info{};
  info.samplerate = sample_rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor open for QTemporaryFile, which owns it, to close.
  state->file = sf_open_fd(state->temp.handle(), SFM_WRITE, &info, SF_FALSE);
  if (state->file == nullptr) {
    if (error) *error = QString::fromUtf8(sf_strerror(nullptr));
    return false;
  }
  // state_ is set only once every step has succeeded, so a failed open() leaves is_open() false.
  state_ = std::move(state);
  return true;
}

bool WavFileStream::append(const float *samples, size_t count, QString *error) {
  if (!state_) {
    if (error) *error = QStringLiteral("the file is not open");
    return false;
  }
  state_->pcm.resize(count);
  std::transform(samples, samples + count, state_->pcm.begin(), float_to_pcm16);
  if (sf_write_short(state_->file, state_->pcm.data(), sf_count_t(count)) != sf_count_t(count)) {
    if (error) *error = QStringLiteral("short write");
    // After a short write the stream is closed, so later appends fail with "the file is not open".
    abandon();
    return false;
  }
  return true;
}

bool WavFileStream::commit(QString *error) {
  if (!state_) {
    if (error) *error = QStringLiteral("the file is not open");
    return false;
  }
  // Moving the state out first leaves the stream closed whatever happens next. If the rename
  // fails, the local State is destroyed and the temporary file is deleted with it.
  std::unique_ptr<State> state = std::move(state_);
  sf_close(state->file);  // writes the final sizes into the header
  state->file = nullptr;
  state->temp.flush();
  // A replaced file keeps its permissions; a new one follows the umask
  // (the temporary file was created private).
  ::fchmod(state->temp.handle(), state->exists ? (state->existing_mode & 07777) : new_file_mode());
  const QString temp_path = state->temp.fileName();
  state->temp.close();
  if (std::rename(QFile::encodeName(temp_path).constData(), QFile::encodeName(state->path).constData()) != 0) {
    if (error) *error = QStringLiteral("cannot replace %1").arg(state->path);
    return false;
  }
  // The temporary name now points at nothing; turning off auto-removal stops the State's
  // destructor from deleting by that name.
  state->temp.setAutoRemove(false);
  return true;
}

void WavFileStream::abandon() {
  if (!state_) return;
  if (state_->file != nullptr) sf_close(state_->file);
  state_.reset();  // the temporary file goes with it
}

bool write_wav_file(const QString &path, const std::vector<float> &samples, int sample_rate_hz, QString *error) {
  WavFileStream stream;
  // && stops at the first false. The stream's destructor then abandons whatever was left open.
  return stream.open(path, sample_rate_hz, error) && stream.append(samples.data(), samples.size(), error) &&
         stream.commit(error);
}

}  // namespace ondrel
