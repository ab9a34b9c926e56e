#include "platform/executable_path.h"

#include <windows.h>

#include <vector>

#include <QDir>

namespace ondrel {

QString running_executable_path() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return QDir::fromNativeSeparators(QString::fromWCharArray(path.data(), int(length)));
    path.resize(path.size() * 2);  // a long path: once more with room for it
  }
}

}  // namespace ondrel
