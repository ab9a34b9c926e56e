/*
 * Converts error severities to and from their lower-case names and builds OndrelError records. It
 * also turns a caught exception into an OndrelError by reading its demangled class name.
 * from_exception takes the unqualified name from exception_type_name as the error code, and
 * chooses severity and suggested action from keywords in that name or from the exception's
 * standard base class.
 */
#include "models/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include <QDateTime>

namespace ondrel {

QString to_string(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::INFO: return QStringLiteral("info");
    case ErrorSeverity::WARNING: return QStringLiteral("warning");
    case ErrorSeverity::ERROR: return QStringLiteral("error");
    case ErrorSeverity::CRITICAL: return QStringLiteral("critical");
  }
  // Reached only for a value outside the four enumerators, such as a cast integer; such a value
  // reads as "error".
  return QStringLiteral("error");
}

std::optional<ErrorSeverity> error_severity_from_string(const QString &value) {
  // Goes through to_string, so only the exact lower-case names match; "Warning" gives nullopt.
  for (auto severity : {ErrorSeverity::INFO, ErrorSeverity::WARNING, ErrorSeverity::ERROR, ErrorSeverity::CRITICAL}) {
    if (to_string(severity) == value) return severity;
  }
  return std::nullopt;
}

OndrelError::OndrelError(ErrorSeverity severity_, QString code_, QString user_message_, QString technical_details_,
                         QString suggested_action_, QString timestamp_)
    : severity(severity_),
      code(std::move(code_)),
      user_message(std::move(user_message_)),
      technical_details(std::move(technical_details_)),
      suggested_action(std::move(suggested_action_)),
      timestamp(timestamp_.isEmpty() ? QDateTime::currentDateTime().toString(Qt::ISODateWithMs) : std::move(timestamp_)),
      what_(user_message.toStdString()) {}

QString exception_type_name(const std::type_info &type, bool qualified) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so std::free releases it. A nonzero status or a null
  // result falls back to the raw name from type.name().
  std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
  QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
  if (!qualified) {
    // Looks for the last "::" only before any template argument list. For example,
    // "ns::Box<std::string>" becomes "Box<std::string>", not "string>".
    const auto template_start = name.indexOf(QLatin1Char('<'));
    const auto scope = name.lastIndexOf(QStringLiteral("::"), template_start < 0 ? -1 : template_start);
    if (scope >= 0) name = name.mid(scope + 2);
  }
  return name;
}

OndrelError OndrelError::from_exception(const std::exception &error, const QString &user_message) {
  const QString type_name = exception_type_name(typeid(error));
  const QString text = QString::fromUtf8(error.what());
  ErrorSeverity severity = ErrorSeverity::ERROR;
  QString action = QStringLiteral("Try again later or contact support if the problem persists");
  const QString lower_type = type_name.toLower();
  // The tests run in order on the lower-cased name, so a name containing both "connect" and
  // "timeout" gets the connection advice and keeps ERROR severity.
  if (lower_type.contains(QStringLiteral("connection")) || lower_type.contains(QStringLiteral("connect"))) {
    action = QStringLiteral("Check your internet connection and try again");
  } else if (lower_type.contains(QStringLiteral("timeout"))) {
    severity = ErrorSeverity::WARNING;
    action = QStringLiteral("Try again with a smaller request or check your connection");
  } else if (lower_type.contains(QStringLiteral("http"))) {
    action = QStringLiteral("Check the service status and try again");
  } else if (dynamic_cast<const std::invalid_argument *>(&error) || dynamic_cast<const std::bad_cast *>(&error) ||
             dynamic_cast<const std::domain_error *>(&error)) {
    action = QStringLiteral("Check your input parameters and try again");
  }
  // For example, std::runtime_error("boom") gives code "RUNTIME_ERROR", details "boom" and
  // severity ERROR.
  return OndrelError(severity, type_name.toUpper(), user_message, text, action);
}

}  // namespace ondrel
