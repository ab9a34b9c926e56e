/*
 * Loads a helper DLL named lib<base_name>.dll. It tries the folder of the module holding this code
 * first, then the bare file name, which Windows resolves through its usual search order. The
 * returned object keeps the first handle that loads, and symbol() looks up exports in it.
 */
#include "platform/companion_library.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace ondrel {

namespace {

// The folder of the module (DLL) this code is part of: the core library.
QString own_module_folder() {
  HMODULE module = nullptr;
  // FROM_ADDRESS finds the module containing this function's address; UNCHANGED_REFCOUNT means
  // there is no reference to release afterwards.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_module_folder), &module))
    return {};
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut short, so no folder is returned.
  if (length == 0 || length >= MAX_PATH) return {};
  return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length)))).absolutePath();
}

}  // namespace

CompanionLibrary CompanionLibrary::open(const QString &base_name) {
  const QString file_name = QStringLiteral("lib%1.dll").arg(base_name);
  QStringList candidates;
  // An empty folder leaves only the bare-name candidate.
  if (const QString folder = own_module_folder(); !folder.isEmpty()) candidates << folder + u'/' + file_name;
  candidates << file_name;
  CompanionLibrary library;
  for (const QString &candidate : candidates) {
    const std::wstring wide = QDir::toNativeSeparators(candidate).toStdWString();
    library.handle_ = ::LoadLibraryW(wide.c_str());
    if (library.handle_ != nullptr) return library;
    // Each failure overwrites the message, so only the last attempt's reason is kept.
    library.error_ = QStringLiteral("%1: error %2").arg(candidate).arg(::GetLastError());
  }
  return library;
}

void *CompanionLibrary::symbol(const char *name) const {
  // Without a handle this returns null without asking Windows.
  return handle_ ? reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace ondrel
