#pragma once

#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include <QString>

namespace ondrel {

enum class ErrorSeverity { INFO, WARNING, ERROR, CRITICAL };

QString to_string(ErrorSeverity severity);
std::optional<ErrorSeverity> error_severity_from_string(const QString &value);

// The one error record: thrown at guards where the caller must stop, and
// returned as a value by service operations ((success, OndrelError) pairs).
class OndrelError : public std::exception {
 public:
  OndrelError(ErrorSeverity severity, QString code, QString user_message, QString technical_details = {},
              QString suggested_action = {}, QString timestamp = {});

  // Wraps any exception: code is the upper-cased type name, details its text.
  static OndrelError from_exception(const std::exception &error,
                                    const QString &user_message = QStringLiteral("An unexpected error occurred"));

  const char *what() const noexcept override { return what_.c_str(); }

  ErrorSeverity severity;
  QString code;
  QString user_message;
  QString technical_details;
  QString suggested_action;
  QString timestamp;  // local ISO date-time

 private:
  std::string what_;
};

// Readable class name of a thrown object ("std::runtime_error" -> "runtime_error").
QString exception_type_name(const std::type_info &type, bool qualified = false);

}  // namespace ondrel
