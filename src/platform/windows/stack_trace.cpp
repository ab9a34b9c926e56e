// Windows: frames come from RtlCaptureStackBackTrace and are named by their
// module and offset (the program ships without a symbol database; the offsets
// resolve with addr2line against the build's own binaries). Exceptions carry no
// recorded stack here: the C++ runtime's throw cannot be interposed on Windows.
#include "utils/stack_trace.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include <QFileInfo>
#include <QStringList>

namespace ondrel {
namespace {

constexpr int kMaxFrames = 64;

QString describe_frame(void *address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
    return QStringLiteral("  0x%1").arg(quintptr(address), 0, 16);
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  const QString name = QFileInfo(QString::fromWCharArray(path, int(length))).fileName();
  return QStringLiteral("  %1+0x%2").arg(name).arg(quintptr(address) - quintptr(module), 0, 16);
}

}  // namespace

void record_throw(void *) {}

QString current_stack_trace(int skip_frames) {
  std::array<void *, kMaxFrames> frames{};
  const int depth = ::RtlCaptureStackBackTrace(DWORD(std::max(0, skip_frames)), kMaxFrames, frames.data(), nullptr);
  QStringList lines;
  for (int i = 0; i < depth; ++i) lines << describe_frame(frames[i]);
  return lines.join(QLatin1Char('\n'));
}

QString stack_trace_of(const std::exception_ptr &) { return {}; }

}  // namespace ondrel
