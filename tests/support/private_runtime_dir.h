#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace ondrel::test {

// Points XDG_RUNTIME_DIR at |path| while it lives: the folder is made and
// kept to its owner, as the program expects of its runtime folder, so that a
// test's replay file and sound-server sockets stay its own. The old value
// comes back at destruction.
class PrivateRuntimeDir {
 public:
  explicit PrivateRuntimeDir(const QString &path) : saved_(qgetenv("XDG_RUNTIME_DIR")) {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", path.toUtf8());
  }
  ~PrivateRuntimeDir() {
    if (saved_.isNull())
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", saved_);
  }
  PrivateRuntimeDir(const PrivateRuntimeDir &) = delete;
  PrivateRuntimeDir &operator=(const PrivateRuntimeDir &) = delete;

 private:
  QByteArray saved_;
};

}  // namespace ondrel::test
