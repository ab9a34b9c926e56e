#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include <QString>

namespace ondrel {

class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits for audio back-end calls that can hang inside a driver.
struct AudioTimeoutConfig {
  static constexpr double PORTAUDIO_INIT_TIMEOUT = 15.0;  // creating the audio back-end instance
  static constexpr double DEVICE_INFO_TIMEOUT = 3.0;      // one device-information query
};

// "1" -> "1.0", "2.5" -> "2.5": the limit as a decimal with a fractional digit.
QString format_timeout_seconds(double seconds);

// Runs |call| on a detached worker thread and waits at most |seconds|. When the
// limit passes, TimeoutError("<name> timed out after 5.0s") is raised and the
// worker runs on; whatever it produces later is discarded. The call must not
// depend on running on the caller's thread.
template <typename F>
auto run_with_timeout(const QString &name, F &&call, double seconds) -> std::invoke_result_t<std::decay_t<F>> {
  using Result = std::invoke_result_t<std::decay_t<F>>;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, fn = std::forward<F>(call)]() mutable {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<Result>) {
        fn();
      } else {
        auto result = fn();
        std::lock_guard lock(shared->mutex);
        shared->value.emplace(std::move(result));
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(shared->mutex);
    shared->error = error;
    shared->done = true;
    shared->done_signal.notify_all();
  }).detach();

  std::unique_lock lock(shared->mutex);
  const auto limit = std::chrono::duration<double>(seconds);
  if (!shared->done_signal.wait_for(lock, limit, [&] { return shared->done; })) {
    throw TimeoutError((name + QStringLiteral(" timed out after ") + format_timeout_seconds(seconds) +
                        QStringLiteral("s")).toStdString());
  }
  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<Result>) return std::move(*shared->value);
}

// Wraps |call| so that every invocation runs under run_with_timeout.
template <typename F>
auto timeout_decorator(QString name, F call, double seconds = 5.0) {
  return [name = std::move(name), call = std::move(call), seconds](auto &&...args) {
    return run_with_timeout(
        name, [call, ... captured = std::forward<decltype(args)>(args)]() mutable { return call(captured...); },
        seconds);
  };
}

}  // namespace ondrel
