#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "test_paths.h"

namespace ondrel::test {

// The style sheets that ship with the program, in the source tree.
inline QString shipped_styles_folder() { return QStringLiteral(ONDREL_SOURCE_DIR "/resources/styles"); }

// Puts the shipped style sheets where the program looks for them under |app_root|, as an
// installation does.
inline void copy_shipped_styles(const QString &app_root) {
  const QString target = QDir(app_root).filePath(QStringLiteral("resources/styles"));
  QDir().mkpath(target);
  const QDir source(shipped_styles_folder());
  for (const QString &name : source.entryList({QStringLiteral("*.qss")}, QDir::Files)) {
    QFile::remove(QDir(target).filePath(name));
    QFile::copy(source.filePath(name), QDir(target).filePath(name));
  }
}

}  // namespace ondrel::test
