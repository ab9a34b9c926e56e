#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

namespace ondrel {

// Text of an exception held in an exception_ptr ("" when empty).
QString describe_exception(const std::exception_ptr &error);
// The same with the stack trace recorded when it was thrown, when there is one.
QString describe_exception_with_trace(const std::exception_ptr &error);

// Starts |operation| as a task on the GUI loop and returns at once. Its result
// goes to on_success; a failure, or an exception thrown by on_success itself,
// is logged with its trace as "Error in async task: {e}" and goes to on_error.
// Both callbacks run on the GUI thread and may be empty. Tasks are not tracked.
template <typename T>
void run_async_task(std::shared_ptr<spdlog::logger> logger, std::function<QCoro::Task<T>()> operation,
                    std::function<void(T)> on_success = {},
                    std::function<void(std::exception_ptr)> on_error = {});

void run_async_task(std::shared_ptr<spdlog::logger> logger, std::function<QCoro::Task<void>()> operation,
                    std::function<void()> on_success = {},
                    std::function<void(std::exception_ptr)> on_error = {});

namespace detail {
void post_to_gui_loop(std::function<void()> start);
void report_task_error(const std::shared_ptr<spdlog::logger> &logger, const std::exception_ptr &error,
                       const std::function<void(std::exception_ptr)> &on_error);

template <typename T>
QCoro::Task<void> run_task_body(std::shared_ptr<spdlog::logger> logger, std::function<QCoro::Task<T>()> operation,
                                std::function<void(T)> on_success, std::function<void(std::exception_ptr)> on_error) {
  std::exception_ptr failure;
  try {
    T result = co_await operation();
    if (on_success) on_success(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_task_error(logger, failure, on_error);
}
}  // namespace detail

template <typename T>
void run_async_task(std::shared_ptr<spdlog::logger> logger, std::function<QCoro::Task<T>()> operation,
                    std::function<void(T)> on_success, std::function<void(std::exception_ptr)> on_error) {
  // Started on the next turn of the loop, so the handler that asked for it
  // finishes first. The task object is dropped; the coroutine frees itself.
  detail::post_to_gui_loop([logger = std::move(logger), operation = std::move(operation),
                            on_success = std::move(on_success), on_error = std::move(on_error)]() mutable {
    detail::run_task_body<T>(std::move(logger), std::move(operation), std::move(on_success), std::move(on_error));
  });
}

}  // namespace ondrel
