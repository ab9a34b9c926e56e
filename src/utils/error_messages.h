/*
 * Declares the standard error codes, their text names, and a formatter that builds user messages
 * and OndrelError values from a fixed table. Free functions expose one shared formatter. Codes are
 * looked up by text name, and MessageValues supplies the values for "{name}" placeholders in the
 * templates.
 */
#pragma once

#include <QHash>
#include <QMap>
#include <QString>

#include "models/error.h"

namespace ondrel {

// Standard error codes; a code's text is its member name.
enum class ErrorCode {
  TTS_GENERATION_FAILED,
  TTS_MODEL_LOAD_FAILED,
  TTS_MODEL_MEMORY_ERROR,
  TTS_STREAMING_FAILED,
  AUDIO_DEVICE_UNAVAILABLE,
  AUDIO_PLAYBACK_FAILED,
  AUDIO_FORMAT_INVALID,
  VOICE_FILE_CORRUPTED,
  VOICE_NOT_FOUND,
  VOICE_CLONE_FAILED,
  SETTINGS_LOAD_FAILED,
  SETTINGS_SAVE_FAILED,
  UNEXPECTED_ERROR,
  PERMISSION_DENIED,
  FILE_NOT_FOUND,
  NETWORK_ERROR,
};

// A value absent from the table yields "UNEXPECTED_ERROR".
QString to_string(ErrorCode code);

using MessageValues = QMap<QString, QString>;

// Builds "what happened. what to do" texts from the table of standard codes.
class ErrorMessageFormatter {
 public:
  // One table row: two placeholder templates and the severity that create_error gives the error.
  struct Template {
    QString what;
    QString action;
    ErrorSeverity severity;
  };

  ErrorMessageFormatter();

  QString format_error(const QString &code, const MessageValues &values = {}) const;
  QString format_error(ErrorCode code, const MessageValues &values = {}) const;
  QString format_ondrel_error(const OndrelError &error) const;
  ErrorSeverity get_severity(const QString &code) const;
  OndrelError create_error(const QString &code, const QString &technical_details = {},
                           const MessageValues &values = {}) const;
  OndrelError create_error(ErrorCode code, const QString &technical_details = {},
                           const MessageValues &values = {}) const;

 private:
  const Template &template_for(const QString &code, bool warn_unknown) const;

  // Keyed by the names to_string returns.
  QHash<QString, Template> templates_;
};

const ErrorMessageFormatter &get_error_formatter();
QString format_error(ErrorCode code, const MessageValues &values = {});
OndrelError create_error(ErrorCode code, const QString &technical_details = {}, const MessageValues &values = {});

}  // namespace ondrel
