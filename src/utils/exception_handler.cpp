/*
 * Logs exceptions that escaped and turns them into a title, message and details, shown through
 * callbacks or on stderr. install swaps in a terminate handler that logs the in-flight exception
 * with its trace and aborts; uninstall restores the previous handler. handle_exception logs the
 * exception and builds a Report with describe. It uses the critical callback for critical reports
 * when one is set and the error callback otherwise, and falls back to stderr when no callback is
 * set or the callback throws.
 */
#include "utils/exception_handler.h"

#include <cstdio>
#include <new>

#include <QDateTime>

#include "models/error.h"
#include "utils/error_messages.h"
#include "utils/logging.h"
#include "utils/stack_trace.h"
#include "utils/task_runner.h"

namespace ondrel {
namespace {

void print_to_stderr(const GlobalExceptionHandler::Report &report) {
  const auto text = QStringLiteral("\n[%1] %2\n").arg(report.title, report.message).toUtf8();
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
  std::fflush(stderr);
}

// Rethrowing is the standard way to inspect an exception_ptr; anything not derived from
// std::exception gets a fixed name.
QString type_name_of(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return exception_type_name(typeid(e), true);
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

// Exceptions that escape everything, including threads without a handler.
void terminate_with_log() {
  if (auto error = std::current_exception()) {
    get_logger("GlobalExceptionHandler")
        ->critical("Unhandled exception terminated the program: {}", describe_exception_with_trace(error));
  }
  flush_logs();
  std::abort();
}

}  // namespace

GlobalExceptionHandler &get_exception_handler() {
  // Never deleted, so the handler and its callbacks stay usable during static destruction and from
  // the terminate handler.
  static auto *handler = new GlobalExceptionHandler();
  return *handler;
}

void GlobalExceptionHandler::install() {
  if (!installed_) {
    // The guard stops a second install from recording terminate_with_log as its own predecessor,
    // which uninstall would then restore.
    previous_terminate_ = std::set_terminate(terminate_with_log);
    installed_ = true;
  }
  get_logger("GlobalExceptionHandler")->info("Global exception handler installed");
}

void GlobalExceptionHandler::uninstall() {
  if (installed_) {
    std::set_terminate(previous_terminate_);
    previous_terminate_ = nullptr;
    installed_ = false;
  }
  get_logger("GlobalExceptionHandler")->info("Global exception handler uninstalled");
}

GlobalExceptionHandler::Report GlobalExceptionHandler::describe(const std::exception_ptr &error) {
  Report report;
  try {
    std::rethrow_exception(error);
  } catch (const OndrelError &e) {
    report.title = QStringLiteral("Error");
    report.message = get_error_formatter().format_ondrel_error(e);
    // Falls back to the user message when there are no technical details.
    report.details = e.technical_details.isEmpty() ? e.user_message : e.technical_details;
    report.critical = e.severity == ErrorSeverity::CRITICAL;
  } catch (const std::exception &e) {
    report.title = QStringLiteral("Unexpected Error");
    report.message = get_error_formatter().format_error(ErrorCode::UNEXPECTED_ERROR);
    report.details = type_name_of(error) + QStringLiteral(": ") + QString::fromUtf8(e.what()) +
                     QStringLiteral("\n\n") + stack_trace_of(error);
    // Among standard exceptions, only out-of-memory is treated as critical.
    report.critical = dynamic_cast<const std::bad_alloc *>(&e) != nullptr;
  } catch (...) {
    report.title = QStringLiteral("Unexpected Error");
    report.message = get_error_formatter().format_error(ErrorCode::UNEXPECTED_ERROR);
    report.details = QStringLiteral("unknown exception\n\n") + stack_trace_of(error);
  }
  return report;
}

void GlobalExceptionHandler::handle_exception(const std::exception_ptr &error) noexcept {
  if (!error) return;
  Report report;
  try {
    const QString trace = stack_trace_of(error);
    get_logger("GlobalExceptionHandler")
        ->error("Uncaught exception at {}:\nType: {}\nValue: {}\nTraceback:\n{}",
                QDateTime::currentDateTime().toString(Qt::ISODateWithMs), type_name_of(error),
                describe_exception(error), trace.isEmpty() ? current_stack_trace(2) : trace);
    report = describe(error);
  } catch (...) {
    // A failure while logging or describing still produces a generic, non-critical report.
    report = Report{QStringLiteral("Unexpected Error"), QStringLiteral("An unexpected error occurred"), {}, false};
  }
  const DisplayCallback &callback =
      report.critical && critical_callback_ ? critical_callback_ : error_callback_;
  if (!callback) {
    print_to_stderr(report);
    return;
  }
  try {
    callback(report.title, report.message, report.details);
  } catch (...) {
    // Logging is wrapped again so that nothing escapes this noexcept function, which would call
    // std::terminate.
    try {
      get_logger("GlobalExceptionHandler")
          ->error("Failed to show error dialog: {}", describe_exception(std::current_exception()));
    } catch (...) {
    }
    print_to_stderr(report);
  }
}

}  // namespace ondrel
