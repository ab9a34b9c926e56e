#pragma once

#include <QString>
#include <QVariantMap>

namespace ondrel {

enum class TTSErrorCode {
  OUT_OF_MEMORY,
  CUDA_ERROR,
  TIMEOUT,
  STREAMING_FAILED,
  EMPTY_TEXT,
  TEXT_TOO_LONG,
  INVALID_VOICE,
  INVALID_AUDIO_FILE,
  MODEL_NOT_FOUND,
  MODEL_LOAD_FAILED,
  SERVICE_NOT_RUNNING,
  UNKNOWN,
};

QString to_string(TTSErrorCode code);  // "out_of_memory", ...

// A speech failure as the user sees it.
struct TTSError {
  TTSErrorCode code = TTSErrorCode::UNKNOWN;
  QString user_message;
  QString recovery_suggestion;
  QString technical_details;
  bool is_recoverable = true;
  bool used_fallback = false;

  // "{user_message} {recovery_suggestion}": what a failed response carries.
  QString to_text() const { return user_message + QLatin1Char(' ') + recovery_suggestion; }
  QVariantMap to_map() const;
};

// The error's first 100 characters, with "..." when it was longer.
QString shorten_error_detail(const QString &error_text);

// Maps a runtime error text to what the user is told (first matching rule wins).
TTSError map_tts_error(const QString &error_text, bool used_fallback = false);

}  // namespace ondrel
