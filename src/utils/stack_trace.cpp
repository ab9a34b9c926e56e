/*
 * Keeps a per-thread record of the stack at the most recent throw and formats stacks as one
 * demangled frame per line. record_throw, called from the throw hook, stores the thrown object's
 * address and its frames. stack_trace_of returns those frames only when the exception_ptr points
 * at that same object, so a record left by a different throw is not shown. current_stack_trace
 * captures the live stack instead, and both go through format_frames.
 */
#include "utils/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QStringList>

namespace ondrel {
namespace {

// Frames beyond this depth are cut; backtrace fills innermost first, so the outermost callers are
// lost.
constexpr int kMaxFrames = 64;

struct ThrowRecord {
  void *thrown_object = nullptr;
  std::array<void *, kMaxFrames> frames{};
  int depth = 0;
};

// Each thread has its own record, overwritten by every throw on that thread.
thread_local ThrowRecord last_throw;

QString demangle_frame(const char *symbol_line) {
  // backtrace_symbols gives "binary(mangled+0x12) [0xaddr]".
  QString line = QString::fromUtf8(symbol_line);
  const char *open = std::strchr(symbol_line, '(');
  const char *plus = open ? std::strchr(open, '+') : nullptr;
  // The mangled name sits between '(' and '+'; a line with no name, such as "bin(+0x12)", keeps
  // its raw text.
  if (open && plus && plus > open + 1) {
    std::string mangled(open + 1, plus);
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                 std::free);
    if (status == 0 && name) {
      // Keeps only the file name of the binary, e.g. "/usr/lib/libx.so" becomes "libx.so".
      const QString binary = QString::fromUtf8(symbol_line, static_cast<int>(open - symbol_line));
      return QStringLiteral("  %1 (%2)").arg(QString::fromUtf8(name.get()), binary.section(QLatin1Char('/'), -1));
    }
  }
  return QStringLiteral("  ") + line;
}

QString format_frames(void *const *frames, int depth) {
  QStringList lines;
  // backtrace_symbols returns one malloc'd block holding the array and its strings, so one free
  // releases it all.
  std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, depth), std::free);
  if (!symbols) return {};
  for (int i = 0; i < depth; ++i) lines << demangle_frame(symbols.get()[i]);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

void record_throw(void *thrown_object) {
  last_throw.thrown_object = thrown_object;
  // Drop this function and the throw hook itself from the recorded stack.
  constexpr int kHookFrames = 2;
  std::array<void *, kMaxFrames + kHookFrames> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  // Example: backtrace returns 10 frames, so 8 are kept, copied from index 2.
  last_throw.depth = std::max(0, depth - kHookFrames);
  std::copy_n(frames.begin() + std::min(depth, kHookFrames), last_throw.depth, last_throw.frames.begin());
}

QString current_stack_trace(int skip_frames) {
  std::array<void *, kMaxFrames> frames{};
  const int depth = backtrace(frames.data(), kMaxFrames);
  // A skip larger than the stack yields an empty trace rather than a negative count.
  const int skip = std::min(skip_frames, depth);
  return format_frames(frames.data() + skip, depth - skip);
}

QString stack_trace_of(const std::exception_ptr &error) {
  if (!error || last_throw.depth == 0) return {};
  // An exception_ptr points at the thrown object itself in libstdc++.
  void *object = *reinterpret_cast<void *const *>(&error);
  if (object != last_throw.thrown_object) return {};
  return format_frames(last_throw.frames.data(), last_throw.depth);
}

}  // namespace ondrel

