#pragma once

#include <QByteArray>
#include <QString>

namespace ondrel {

// Files of each kind the program reads are small; these limits keep a damaged
// or hostile file (a link to /dev/zero, a 150 MB "template") from filling
// memory or holding a thread for good.
constexpr qint64 MAX_USER_JSON_BYTES = 16LL * 1024 * 1024;

struct RegularFileRead {
  enum class Status { OK, MISSING, NOT_REGULAR, TOO_LARGE, UNREADABLE };
  Status status = Status::MISSING;
  QByteArray bytes;  // the whole file when OK
  QString error;     // why not, for the log and the user

  bool ok() const { return status == Status::OK; }
};

// Reads |path| whole when it is a regular file (a symbolic link to one is
// followed) of at most |limit| bytes. A FIFO, a device, a socket, a folder or
// a link to one is refused without blocking: the file is opened non-blocking
// and judged by what was opened, so nothing swapped in afterwards is read.
RegularFileRead read_regular_file(const QString &path, qint64 limit);

}  // namespace ondrel
