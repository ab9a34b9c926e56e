#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ondrel {

enum class ValidationStatus { VALID, WARNING, INVALID };

QString to_string(ValidationStatus status);

struct ValidationIssue {
  QString field;  // checked field, or "general"
  QString message;
  QString code;
  ValidationStatus severity = ValidationStatus::INVALID;
};

// Outcome of validating a record: errors make it invalid, warnings do not.
struct ValidationResult {
  bool is_valid = true;
  ValidationStatus status = ValidationStatus::VALID;
  QList<ValidationIssue> issues;
  QList<ValidationIssue> warnings;
  QString summary;

  // Fills the summary when none is given.
  static ValidationResult make(bool is_valid, ValidationStatus status, QList<ValidationIssue> issues,
                               QList<ValidationIssue> warnings, QString summary = {});

  bool has_errors() const { return !issues.isEmpty(); }
  bool has_warnings() const { return !warnings.isEmpty(); }
  QStringList get_error_messages() const;
  QStringList get_warning_messages() const;
};

// A message prepared for display.
struct UserFriendlyMessage {
  QString title;
  QString message;
  QString details;
  QStringList action_suggestions;
  QString severity = QStringLiteral("info");
  bool is_recoverable = true;
};

}  // namespace ondrel
