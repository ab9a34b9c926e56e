/*
 * Reads a whole file only after checking, on the opened descriptor itself, that it is a regular
 * file within a size limit. Each refusal comes back as a status together with a readable reason.
 * The read loop stops as soon as more than the limit has arrived, so a file that grows during the
 * read is still refused.
 */
#include "utils/regular_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <QFile>

namespace ondrel {
namespace {

QString system_error(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

RegularFileRead failed(RegularFileRead::Status status, const QString &error) {
  RegularFileRead result;
  result.status = status;
  result.error = error;
  return result;
}

}  // namespace

RegularFileRead read_regular_file(const QString &path, qint64 limit) {
  using Status = RegularFileRead::Status;
  const QByteArray native = QFile::encodeName(path);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return failed(Status::MISSING, QStringLiteral("the file does not exist"));
    // A socket cannot be opened at all.
    if (error == ENXIO) return failed(Status::NOT_REGULAR, QStringLiteral("it is not a regular file"));
    return failed(Status::UNREADABLE, system_error(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(Status::UNREADABLE, system_error(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return failed(Status::NOT_REGULAR, S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder, not a file")
                                                             : QStringLiteral("it is not a regular file"));
  }
  if (info.st_size > limit) {
    ::close(fd);
    return failed(Status::TOO_LARGE, QStringLiteral("it is %1 bytes, larger than the %2-byte limit for such a file")
                                         .arg(qint64(info.st_size))
                                         .arg(limit));
  }
  RegularFileRead result;
  result.status = Status::OK;
  // The file may grow while it is read: never past the limit.
  result.bytes.resize(qsizetype(info.st_size) + 1);
  qsizetype filled = 0;
  for (;;) {
    // The buffer starts one byte past the reported size, so filling it shows the file has grown.
    // Only then is the buffer enlarged.
    if (filled == result.bytes.size()) {
      if (filled > limit) break;
      // Example: with limit 100 and size 10, the 11-byte buffer fills and grows to min(101, 4118)
      // = 101. Reaching 101 bytes then ends the loop as TOO_LARGE.
      result.bytes.resize(std::min<qsizetype>(qsizetype(limit) + 1, filled * 2 + 4096));
    }
    const ssize_t got = ::read(fd, result.bytes.data() + filled, size_t(result.bytes.size() - filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(Status::UNREADABLE, system_error(error));
    }
    if (got == 0) break;
    filled += got;
  }
  ::close(fd);
  if (filled > limit) {
    return failed(Status::TOO_LARGE, QStringLiteral("it grew larger than the %1-byte limit for such a file").arg(limit));
  }
  result.bytes.resize(filled);
  return result;
}

}  // namespace ondrel
