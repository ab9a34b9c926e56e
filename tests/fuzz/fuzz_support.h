#pragma once
// Shared set-up of the fuzz targets: quiet logs and a scratch folder for the
// readers that take a path.
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace ondrel::fuzz {

inline void quiet_logs() {
  // The program logs to standard output; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// A private folder for this process, under $TMPDIR (or /tmp).
inline const QString &scratch_folder() {
  static const QString folder = [] {
    const QString base = qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("/tmp") : qEnvironmentVariable("TMPDIR");
    const QString path = QStringLiteral("%1/ondrel-fuzz-%2").arg(base).arg(::getpid());
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
  }();
  return folder;
}

inline QString write_input(const QString &name, const uint8_t *data, size_t size) {
  const QString path = QDir(scratch_folder()).filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  file.write(reinterpret_cast<const char *>(data), qint64(size));
  return path;
}

}  // namespace ondrel::fuzz
