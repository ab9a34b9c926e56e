#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace ondrel::test {

namespace detail {
// QCoro::waitFor never returns when the awaited task throws, so the task is
// awaited inside a coroutine that catches, and the error is rethrown here.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> &value,
                          std::exception_ptr &error) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace(true);
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    error = std::current_exception();
  }
}
}  // namespace detail

// Runs a task to completion on the current (GUI) thread's event loop.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  QCoro::waitFor(detail::capture(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Processes events until |done| holds or |timeout| passes; returns done().
inline bool process_events_until(const std::function<bool()> &done,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  // Sleeps between looks instead of spinning, so the waiting thread leaves
  // the processor to the work it waits for; the tick bounds each sleep for
  // conditions that other threads change without posting an event.
  QTimer tick;
  tick.start(2);
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace ondrel::test
