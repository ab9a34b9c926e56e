#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "utils/portable_paths.h"

namespace ondrel::test {

// A fresh application root per test: every path getter points into it and
// nothing is written into the source tree.
class TempAppRoot {
 public:
  TempAppRoot() { set_app_root_override(dir_.path()); }
  ~TempAppRoot() { set_app_root_override({}); }
  QString path() const { return dir_.path(); }
  QString file(const QString &relative) const { return QDir(dir_.path()).filePath(relative); }

 private:
  QTemporaryDir dir_;
};

}  // namespace ondrel::test
