/*
 * Turns raw speech-runtime error text into a user-facing TTSError and converts that error to a
 * variant map. map_tts_error lowercases the text and walks an ordered chain of keyword rules,
 * where the first rule that matches sets the code, message, suggestion and recoverability. Text
 * that no rule matches becomes UNKNOWN and carries a shortened copy of the original text. to_map
 * exposes every field by name and renders the code through to_string.
 */
#include "models/tts_error.h"

namespace ondrel {

// Each enumerator has its own snake_case token, and a value outside the enum falls past the switch
// and reads as "unknown".
QString to_string(TTSErrorCode code) {
  switch (code) {
    case TTSErrorCode::OUT_OF_MEMORY: return QStringLiteral("out_of_memory");
    case TTSErrorCode::CUDA_ERROR: return QStringLiteral("cuda_error");
    case TTSErrorCode::TIMEOUT: return QStringLiteral("timeout");
    case TTSErrorCode::STREAMING_FAILED: return QStringLiteral("streaming_failed");
    case TTSErrorCode::EMPTY_TEXT: return QStringLiteral("empty_text");
    case TTSErrorCode::TEXT_TOO_LONG: return QStringLiteral("text_too_long");
    case TTSErrorCode::INVALID_VOICE: return QStringLiteral("invalid_voice");
    case TTSErrorCode::INVALID_AUDIO_FILE: return QStringLiteral("invalid_audio_file");
    case TTSErrorCode::MODEL_NOT_FOUND: return QStringLiteral("model_not_found");
    case TTSErrorCode::MODEL_LOAD_FAILED: return QStringLiteral("model_load_failed");
    case TTSErrorCode::SERVICE_NOT_RUNNING: return QStringLiteral("service_not_running");
    case TTSErrorCode::UNKNOWN: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

QVariantMap TTSError::to_map() const {
  return {{QStringLiteral("code"), to_string(code)},
          {QStringLiteral("user_message"), user_message},
          {QStringLiteral("recovery_suggestion"), recovery_suggestion},
          {QStringLiteral("technical_details"), technical_details},
          {QStringLiteral("is_recoverable"), is_recoverable},
          {QStringLiteral("used_fallback"), used_fallback}};
}

QString shorten_error_detail(const QString &error_text) {
  // Counting UCS-4 code points rather than UTF-16 units means a character outside the Basic
  // Multilingual Plane counts as one and is never cut in half. For example, 120 emoji give the
  // first 100 emoji plus "...", and a text of exactly 100 characters comes back unchanged.
  const auto units = error_text.toUcs4();
  if (units.size() <= 100) return error_text;
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(units.constData()), 100) + QStringLiteral("...");
}

// Whichever rule fires, technical_details keeps the untouched original text and used_fallback is
// passed through as given.
TTSError map_tts_error(const QString &error_text, bool used_fallback) {
  // Only the lowered copy is searched, so matching ignores letter case.
  const QString t = error_text.toLower();
  auto has = [&](const char *word) { return t.contains(QLatin1String(word)); };
  TTSError e;
  e.technical_details = error_text;
  e.used_fallback = used_fallback;
  auto set = [&](TTSErrorCode code, const char *message, const char *suggestion, bool recoverable) {
    e.code = code;
    e.user_message = QString::fromUtf8(message);
    e.recovery_suggestion = QString::fromUtf8(suggestion);
    e.is_recoverable = recoverable;
  };
  // Rule order decides overlaps. "CUDA out of memory" hits this memory rule before the GPU rule
  // and becomes OUT_OF_MEMORY. "Model not found" is caught as MODEL_NOT_FOUND before the load rule
  // is tried. A text with "device" but no memory words becomes CUDA_ERROR.
  if (has("memory") || has("oom") || has("out of memory")) {
    set(TTSErrorCode::OUT_OF_MEMORY, "Not enough memory to generate speech.",
        "Try closing other applications and try again.", true);
  } else if (has("cuda") || has("gpu") || has("device")) {
    set(TTSErrorCode::CUDA_ERROR, "GPU error occurred.",
        "The application will try using CPU instead. Please try again.", true);
  } else if ((has("model") && has("not found")) || has("no such file")) {
    set(TTSErrorCode::MODEL_NOT_FOUND, "Voice model not found.",
        "Please reinstall the application or check your installation.", false);
  } else if (has("load") && (has("fail") || has("error"))) {
    set(TTSErrorCode::MODEL_LOAD_FAILED, "Failed to load the voice model.",
        "Try restarting the application. If the problem persists, reinstall.", true);
  } else if (has("timeout") || has("timed out")) {
    set(TTSErrorCode::TIMEOUT, "Speech generation took too long.", "Try with shorter text or try again.", true);
  } else if (has("audio") && (has("invalid") || has("corrupt") || has("format"))) {
    set(TTSErrorCode::INVALID_AUDIO_FILE, "The audio file could not be processed.",
        "Please use a valid WAV, MP3, or M4A file with clear speech.", true);
  } else if (has("connection") || has("network")) {
    set(TTSErrorCode::UNKNOWN, "A connection error occurred.", "Please check your system and try again.", true);
  } else {
    // Connection errors also carry UNKNOWN but get a fixed message. Only here does the raw text
    // reach user_message, for example "Speech generation failed: decoder crashed".
    e.code = TTSErrorCode::UNKNOWN;
    e.user_message = QStringLiteral("Speech generation failed: ") + shorten_error_detail(error_text);
    e.recovery_suggestion = QStringLiteral("Check logs for details.");
    e.is_recoverable = true;
  }
  return e;
}

}  // namespace ondrel
