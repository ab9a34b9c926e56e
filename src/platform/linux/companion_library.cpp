/*
 * Opens lib<base>.so, trying first the folder of the library holding this code and then the bare
 * file name, which the system's search path resolves; the first library that opens wins.
 */
#include "platform/companion_library.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace ondrel {

CompanionLibrary CompanionLibrary::open(const QString &base_name) {
  const QString file_name = QStringLiteral("lib%1.so").arg(base_name);
  QStringList candidates;
  // This code is part of the core library: its folder is where the program's own libraries sit.
  Dl_info info{};
  // dladdr on one of this code's own functions names the file it was loaded from.
  if (dladdr(reinterpret_cast<void *>(&CompanionLibrary::open), &info) != 0 && info.dli_fname != nullptr)
    candidates << QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u'/' + file_name;
  candidates << file_name;
  CompanionLibrary library;
  for (const QString &candidate : candidates) {
    // RTLD_NOW resolves every symbol at once, so a missing dependency fails here rather than at a
    // later call.
    library.handle_ = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle_ != nullptr) return library;
    library.error_ = QString::fromLocal8Bit(dlerror());
  }
  return library;
}

// A library that failed to open yields null without calling dlsym.
void *CompanionLibrary::symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace ondrel
