/*
 * Checks the error-message table from the caller's side. format_error fills {name} placeholders
 * from MessageValues and logs a warning when a value or a code is missing. create_error and
 * get_severity read the same table and fall back to a generic ERROR for unknown codes.
 * format_ondrel_error appends the suggested action, OndrelError::from_exception picks a code and
 * an action from the exception's type, and ValidationResult::make builds a summary that counts
 * errors or warnings. Formatter calls all go through the shared instance from get_error_formatter.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "models/validation.h"
#include "support/log_capture.h"
#include "utils/error_messages.h"

namespace ondrel {
namespace {

TEST(ErrorMessageFormatter, FormatsTemplatesWithAndWithoutValues) {
  struct Case {
    QString code;
    MessageValues values;
    QString expected;
    const char *warning;  // expected log fragment, or nullptr
  };
  // The second case shows that a missing value leaves the placeholder as written, '{device}',
  // rather than an empty string, and the unknown code falls back to the generic long message.
  const Case cases[] = {
      {QStringLiteral("AUDIO_DEVICE_UNAVAILABLE"),
       {{QStringLiteral("device"), QStringLiteral("Speakers")}},
       QStringLiteral("Audio device 'Speakers' is not available. Please select a different device in Settings."),
       nullptr},
      {QStringLiteral("AUDIO_DEVICE_UNAVAILABLE"),
       {},
       QStringLiteral("Audio device '{device}' is not available. Please select a different device in Settings."),
       "Missing variable in error message"},
      {QStringLiteral("NO_SUCH_CODE"),
       {},
       QStringLiteral("An unexpected error occurred. Please try again. If the problem continues, restart Ondrel."),
       "Unknown error code: NO_SUCH_CODE"},
      {QStringLiteral("VOICE_NOT_FOUND"),
       {{QStringLiteral("voice"), QStringLiteral("Zoë")}},
       QStringLiteral("Voice 'Zoë' was not found. The voice may have been deleted. Please select a different voice."),
       nullptr},
  };
  for (const auto &c : cases) {
    // A fresh capture for each case means a warning logged by one case cannot satisfy the next.
    test::LogCapture log;
    EXPECT_EQ(get_error_formatter().format_error(c.code, c.values), c.expected) << c.code.toStdString();
    if (c.warning) {
      EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << log.text().toStdString();
    }
  }
}

TEST(ErrorMessageFormatter, CreatesErrorsFromTheTable) {
  // The free create_error takes the enum, and its second argument lands in technical_details,
  // while user_message and what() both come from the table.
  const auto known = create_error(ErrorCode::TTS_MODEL_LOAD_FAILED, QStringLiteral("weights missing"));
  EXPECT_EQ(known.severity, ErrorSeverity::CRITICAL);
  EXPECT_EQ(known.code, QStringLiteral("TTS_MODEL_LOAD_FAILED"));
  EXPECT_EQ(known.user_message, QStringLiteral("Could not load the voice model"));
  EXPECT_EQ(known.technical_details, QStringLiteral("weights missing"));
  EXPECT_STREQ(known.what(), "Could not load the voice model");

  // An unknown code still yields an error, with severity ERROR and the generic short message, and
  // the code is kept as given.
  const auto unknown = get_error_formatter().create_error(QStringLiteral("MADE_UP"));
  EXPECT_EQ(unknown.severity, ErrorSeverity::ERROR);
  EXPECT_EQ(unknown.code, QStringLiteral("MADE_UP"));
  EXPECT_EQ(unknown.user_message, QStringLiteral("An unexpected error occurred"));
  EXPECT_EQ(get_error_formatter().get_severity(QStringLiteral("MADE_UP")), ErrorSeverity::ERROR);
  EXPECT_EQ(get_error_formatter().get_severity(QStringLiteral("TTS_STREAMING_FAILED")), ErrorSeverity::WARNING);
}

TEST(ErrorMessageFormatter, FormatsAnOndrelErrorWithItsAction) {
  const OndrelError with_action(ErrorSeverity::ERROR, QStringLiteral("X"), QStringLiteral("It broke"), {},
                                QStringLiteral("Fix it"));
  const OndrelError without_action(ErrorSeverity::ERROR, QStringLiteral("X"), QStringLiteral("It broke"));
  // The action is joined after the message with '. ', and it is left out entirely when empty.
  EXPECT_EQ(get_error_formatter().format_ondrel_error(with_action), QStringLiteral("It broke. Fix it"));
  EXPECT_EQ(get_error_formatter().format_ondrel_error(without_action), QStringLiteral("It broke"));
}

TEST(OndrelError, FromExceptionClassifiesByKind) {
  const auto invalid = OndrelError::from_exception(std::invalid_argument("bad size"));
  EXPECT_EQ(invalid.code, QStringLiteral("INVALID_ARGUMENT"));
  EXPECT_EQ(invalid.technical_details, QStringLiteral("bad size"));
  // With no message passed, user_message stays generic, and only the suggested action depends on
  // the exception type, with invalid_argument getting its own.
  EXPECT_EQ(invalid.user_message, QStringLiteral("An unexpected error occurred"));
  EXPECT_EQ(invalid.suggested_action, QStringLiteral("Check your input parameters and try again"));

  const auto other = OndrelError::from_exception(std::runtime_error("x"), QStringLiteral("Saving failed"));
  EXPECT_EQ(other.code, QStringLiteral("RUNTIME_ERROR"));
  EXPECT_EQ(other.user_message, QStringLiteral("Saving failed"));
  EXPECT_EQ(other.suggested_action, QStringLiteral("Try again later or contact support if the problem persists"));
  // A timestamp is filled in on creation.
  EXPECT_FALSE(other.timestamp.isEmpty());
}

TEST(ValidationResult, ComputesItsSummary) {
  const ValidationIssue warning{QStringLiteral("f"), QStringLiteral("careful"), QStringLiteral("W"),
                                ValidationStatus::WARNING};
  const ValidationIssue issue{QStringLiteral("f"), QStringLiteral("wrong"), QStringLiteral("E"),
                              ValidationStatus::INVALID};
  EXPECT_EQ(ValidationResult::make(true, ValidationStatus::VALID, {}, {}).summary,
            QStringLiteral("Validation passed successfully"));
  // The summary counts the entries in the warnings list, so two identical entries still read '2
  // warning(s)'.
  const auto warned = ValidationResult::make(true, ValidationStatus::WARNING, {}, {warning, warning});
  EXPECT_EQ(warned.summary, QStringLiteral("Validation passed with 2 warning(s)"));
  EXPECT_EQ(warned.get_warning_messages(), QStringList({"careful", "careful"}));
  const auto failed = ValidationResult::make(false, ValidationStatus::INVALID, {issue}, {});
  EXPECT_EQ(failed.summary, QStringLiteral("Validation failed with 1 error(s)"));
  EXPECT_TRUE(failed.has_errors());
  EXPECT_FALSE(failed.has_warnings());
}

}  // namespace
}  // namespace ondrel
