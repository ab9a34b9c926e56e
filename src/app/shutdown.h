#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace ondrel {

struct ShutdownLimits {
  std::chrono::milliseconds cleanup{8000};   // cleanup_async may take this long
  std::chrono::milliseconds failsafe{10000}; // the process never outlives the quit by more
};

using TerminateProcess = std::function<void(int exit_code)>;

// Flushes the log and ends the process at once with |exit_code|, without
// running static destructors or waiting for worker threads.
[[noreturn]] void terminate_process(int exit_code);

// A daemon timer thread that ends the process when shutdown hangs, even if
// the GUI thread itself is blocked. Touches only the log and |terminate|.
class FailsafeTimer {
 public:
  FailsafeTimer(std::chrono::milliseconds limit, TerminateProcess terminate);
  ~FailsafeTimer();
  void cancel();

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs |cleanup| under the limits and returns the exit code (always 0). When
// the cleanup limit passes first, |terminate|(0) is called at once.
QCoro::Task<int> shut_down(std::function<QCoro::Task<void>()> cleanup, ShutdownLimits limits,
                           TerminateProcess terminate);

}  // namespace ondrel
