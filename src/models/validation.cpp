/*
 * Builds validation results whose summary is derived from their contents when the caller supplies
 * none. It also flattens the issue and warning lists into plain message texts.
 */
#include "models/validation.h"

namespace ondrel {

QString to_string(ValidationStatus status) {
  switch (status) {
    case ValidationStatus::VALID: return QStringLiteral("valid");
    case ValidationStatus::WARNING: return QStringLiteral("warning");
    case ValidationStatus::INVALID: return QStringLiteral("invalid");
  }
  return QStringLiteral("invalid");
}

ValidationResult ValidationResult::make(bool is_valid, ValidationStatus status, QList<ValidationIssue> issues,
                                        QList<ValidationIssue> warnings, QString summary) {
  ValidationResult result{is_valid, status, std::move(issues), std::move(warnings), std::move(summary)};
  // A summary from the caller is kept verbatim. Otherwise the text follows is_valid and the list
  // sizes rather than status: valid with 2 warnings gives "Validation passed with 2 warning(s)",
  // and invalid with 3 issues gives "Validation failed with 3 error(s)".
  if (result.summary.isEmpty()) {
    if (result.is_valid && result.warnings.isEmpty()) {
      result.summary = QStringLiteral("Validation passed successfully");
    } else if (result.is_valid) {
      result.summary = QStringLiteral("Validation passed with %1 warning(s)").arg(result.warnings.size());
    } else {
      result.summary = QStringLiteral("Validation failed with %1 error(s)").arg(result.issues.size());
    }
  }
  return result;
}

// Messages keep list order, while field, code and severity are dropped.
QStringList ValidationResult::get_error_messages() const {
  QStringList messages;
  for (const auto &issue : issues) messages << issue.message;
  return messages;
}

QStringList ValidationResult::get_warning_messages() const {
  QStringList messages;
  for (const auto &warning : warnings) messages << warning.message;
  return messages;
}

}  // namespace ondrel
