/*
 * Turns exceptions into log text and starts coroutine tasks on the GUI loop without awaiting them.
 * run_async_task posts a starter; when the loop runs it, the task body awaits the operation and
 * calls on_success. Any failure, including one thrown by on_success, goes to report_task_error,
 * which logs it with its throw-time trace and then calls on_error.
 */
#include "utils/task_runner.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "models/error.h"
#include "utils/logging.h"
#include "utils/stack_trace.h"

namespace ondrel {

QString describe_exception(const std::exception_ptr &error) {
  if (!error) return {};
  try {
    // Rethrowing is the only standard way to reach the object inside an exception_ptr; anything
    // not derived from std::exception reads as "unknown error".
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QString describe_exception_with_trace(const std::exception_ptr &error) {
  const QString text = describe_exception(error);
  const QString trace = stack_trace_of(error);
  // The trace is empty when the throw bypassed the hook or a later throw on this thread replaced
  // its record.
  return trace.isEmpty() ? text : text + QStringLiteral("\nTraceback:\n") + trace;
}

namespace detail {

void post_to_gui_loop(std::function<void()> start) {
  // A queued call runs on the application object's thread at a later loop turn, so a
  // QCoreApplication must exist.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(start), Qt::QueuedConnection);
}

void report_task_error(const std::shared_ptr<spdlog::logger> &logger, const std::exception_ptr &error,
                       const std::function<void(std::exception_ptr)> &on_error) {
  logger->error("Error in async task: {}", describe_exception_with_trace(error));
  if (!on_error) return;
  // A throwing on_error is caught and logged, so nothing escapes the detached coroutine.
  try {
    on_error(error);
  } catch (...) {
    logger->error("Error in async task error callback: {}", describe_exception_with_trace(std::current_exception()));
  }
}

namespace {
QCoro::Task<void> run_void_task_body(std::shared_ptr<spdlog::logger> logger,
                                     std::function<QCoro::Task<void>()> operation, std::function<void()> on_success,
                                     std::function<void(std::exception_ptr)> on_error) {
  std::exception_ptr failure;
  try {
    co_await operation();
    if (on_success) on_success();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_task_error(logger, failure, on_error);
}
}  // namespace
}  // namespace detail

void run_async_task(std::shared_ptr<spdlog::logger> logger, std::function<QCoro::Task<void>()> operation,
                    std::function<void()> on_success, std::function<void(std::exception_ptr)> on_error) {
  detail::post_to_gui_loop([logger = std::move(logger), operation = std::move(operation),
                            on_success = std::move(on_success), on_error = std::move(on_error)]() mutable {
    // The returned task is dropped here, as in the template overload.
    detail::run_void_task_body(std::move(logger), std::move(operation), std::move(on_success), std::move(on_error));
  });
}

}  // namespace ondrel
