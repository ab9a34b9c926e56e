/*
 * Turns standard error codes into user texts of the form "what happened. what to do" and into
 * OndrelError values. A constant table pairs each ErrorCode with its name, message, action and
 * severity. The formatter copies that table into a hash keyed by name, and one shared instance
 * from get_error_formatter serves the free functions. Unknown names fall back to the
 * UNEXPECTED_ERROR row. "{name}" placeholders are filled from a map, or the whole text is left raw
 * if any placeholder lacks a value.
 */
#include "utils/error_messages.h"

#include <QRegularExpression>

#include "utils/logging.h"

namespace ondrel {
namespace {

struct CodeEntry {
  ErrorCode code;
  const char *name;
  const char *what;
  const char *action;
  ErrorSeverity severity;
};

// to_string scans this table by code and the constructor indexes it by name, so each code should
// appear once. The UNEXPECTED_ERROR row must exist, because template_for dereferences that lookup
// without checking.
constexpr CodeEntry kCodes[] = {
    {ErrorCode::TTS_GENERATION_FAILED, "TTS_GENERATION_FAILED", "Speech generation failed", "Please try again.",
     ErrorSeverity::ERROR},
    {ErrorCode::TTS_MODEL_LOAD_FAILED, "TTS_MODEL_LOAD_FAILED", "Could not load the voice model",
     "Try restarting Ondrel. If the problem continues, reinstall the application.", ErrorSeverity::CRITICAL},
    {ErrorCode::TTS_MODEL_MEMORY_ERROR, "TTS_MODEL_MEMORY_ERROR", "Not enough memory to load voice model",
     "Try closing other applications and restart Ondrel.", ErrorSeverity::ERROR},
    {ErrorCode::TTS_STREAMING_FAILED, "TTS_STREAMING_FAILED", "Audio streaming interrupted",
     "Please try again. The speech will be generated in batch mode.", ErrorSeverity::WARNING},
    {ErrorCode::AUDIO_DEVICE_UNAVAILABLE, "AUDIO_DEVICE_UNAVAILABLE", "Audio device '{device}' is not available",
     "Please select a different device in Settings.", ErrorSeverity::ERROR},
    {ErrorCode::AUDIO_PLAYBACK_FAILED, "AUDIO_PLAYBACK_FAILED", "Could not play audio",
     "Check your audio settings and try again.", ErrorSeverity::ERROR},
    {ErrorCode::AUDIO_FORMAT_INVALID, "AUDIO_FORMAT_INVALID", "The audio format is not supported",
     "Try a different audio file (WAV, MP3, or M4A).", ErrorSeverity::ERROR},
    {ErrorCode::VOICE_FILE_CORRUPTED, "VOICE_FILE_CORRUPTED", "Could not load voice '{voice}'",
     "The voice file may be corrupted. Try recreating the voice.", ErrorSeverity::ERROR},
    {ErrorCode::VOICE_NOT_FOUND, "VOICE_NOT_FOUND", "Voice '{voice}' was not found",
     "The voice may have been deleted. Please select a different voice.", ErrorSeverity::WARNING},
    {ErrorCode::VOICE_CLONE_FAILED, "VOICE_CLONE_FAILED", "Voice cloning failed",
     "Try using a clearer audio sample with less background noise.", ErrorSeverity::ERROR},
    {ErrorCode::SETTINGS_LOAD_FAILED, "SETTINGS_LOAD_FAILED", "Could not load your settings",
     "Default settings will be used. Your preferences may need to be reconfigured.", ErrorSeverity::WARNING},
    {ErrorCode::SETTINGS_SAVE_FAILED, "SETTINGS_SAVE_FAILED", "Could not save your settings",
     "Check that Ondrel has permission to write to the settings folder.", ErrorSeverity::ERROR},
    {ErrorCode::UNEXPECTED_ERROR, "UNEXPECTED_ERROR", "An unexpected error occurred",
     "Please try again. If the problem continues, restart Ondrel.", ErrorSeverity::ERROR},
    {ErrorCode::PERMISSION_DENIED, "PERMISSION_DENIED", "Permission denied",
     "Check that Ondrel has permission to access the required files.", ErrorSeverity::ERROR},
    {ErrorCode::FILE_NOT_FOUND, "FILE_NOT_FOUND", "The requested file was not found",
     "The file may have been moved or deleted.", ErrorSeverity::WARNING},
    {ErrorCode::NETWORK_ERROR, "NETWORK_ERROR", "Network connection failed",
     "Check your internet connection and try again.", ErrorSeverity::ERROR},
};

// Fills {name} placeholders; returns false (text unchanged) when one has no value.
bool fill_placeholders(const QString &text, const MessageValues &values, QString &out, QString &missing) {
  // Matches word-character names in braces, such as "{device}"; it is static, so the pattern is
  // compiled once.
  static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
  QString result;
  qsizetype last = 0;
  auto it = placeholder.globalMatch(text);
  while (it.hasNext()) {
    const auto match = it.next();
    const QString name = match.captured(1);
    // One missing value abandons the whole fill, so the caller gets either fully filled text or
    // the raw template, never half of each.
    if (!values.contains(name)) {
      missing = name;
      out = text;
      return false;
    }
    // Appends the literal text since the previous match, then the value. E.g. "Audio device
    // '{device}' is not available" with device=Speakers gives "Audio device 'Speakers' is not
    // available".
    result += text.mid(last, match.capturedStart() - last) + values.value(name);
    last = match.capturedEnd();
  }
  // Appends the tail after the last placeholder; a text with no placeholders comes back unchanged.
  out = result + text.mid(last);
  return true;
}

}  // namespace

QString to_string(ErrorCode code) {
  for (const auto &entry : kCodes) {
    if (entry.code == code) return QString::fromLatin1(entry.name);
  }
  // A code value missing from the table maps to the generic name.
  return QStringLiteral("UNEXPECTED_ERROR");
}

// Names are Latin-1 and texts UTF-8; a repeated name would keep the later row, since QHash::insert
// replaces.
ErrorMessageFormatter::ErrorMessageFormatter() {
  for (const auto &entry : kCodes) {
    templates_.insert(QString::fromLatin1(entry.name),
                      Template{QString::fromUtf8(entry.what), QString::fromUtf8(entry.action), entry.severity});
  }
}

const ErrorMessageFormatter::Template &ErrorMessageFormatter::template_for(const QString &code,
                                                                          bool warn_unknown) const {
  auto it = templates_.constFind(code);
  if (it != templates_.constEnd()) return *it;
  if (warn_unknown) get_logger("ErrorMessageFormatter")->warn("Unknown error code: {}", code);
  // The fallback supplies the texts and the severity alike.
  return *templates_.constFind(QStringLiteral("UNEXPECTED_ERROR"));
}

QString ErrorMessageFormatter::format_error(const QString &code, const MessageValues &values) const {
  const auto &entry = template_for(code, true);
  QString what, action, missing;
  // && short-circuits, so the action is filled only when the message succeeded, and missing names
  // the first unfilled placeholder. On failure both texts revert to their raw templates.
  const bool filled = fill_placeholders(entry.what, values, what, missing) &&
                      fill_placeholders(entry.action, values, action, missing);
  if (!filled) {
    get_logger("ErrorMessageFormatter")->warn("Missing variable in error message: '{}'", missing);
    what = entry.what;
    action = entry.action;
  }
  // E.g. FILE_NOT_FOUND gives "The requested file was not found. The file may have been moved or
  // deleted."
  return what + QStringLiteral(". ") + action;
}

QString ErrorMessageFormatter::format_error(ErrorCode code, const MessageValues &values) const {
  return format_error(to_string(code), values);
}

QString ErrorMessageFormatter::format_ondrel_error(const OndrelError &error) const {
  // With no action the message is returned alone, without a trailing ". ".
  if (error.suggested_action.isEmpty()) return error.user_message;
  return error.user_message + QStringLiteral(". ") + error.suggested_action;
}

ErrorSeverity ErrorMessageFormatter::get_severity(const QString &code) const {
  auto it = templates_.constFind(code);
  // An unknown code yields ERROR here without logging a warning.
  return it == templates_.constEnd() ? ErrorSeverity::ERROR : it->severity;
}

OndrelError ErrorMessageFormatter::create_error(const QString &code, const QString &technical_details,
                                                const MessageValues &values) const {
  // Unlike format_error, neither an unknown code nor a missing value is logged. The error keeps
  // the caller's code string even when its texts come from UNEXPECTED_ERROR.
  const auto &entry = template_for(code, false);
  QString what, action, missing;
  if (!fill_placeholders(entry.what, values, what, missing) || !fill_placeholders(entry.action, values, action, missing)) {
    what = entry.what;
    action = entry.action;
  }
  return OndrelError(entry.severity, code, what, technical_details, action);
}

OndrelError ErrorMessageFormatter::create_error(ErrorCode code, const QString &technical_details,
                                                const MessageValues &values) const {
  return create_error(to_string(code), technical_details, values);
}

const ErrorMessageFormatter &get_error_formatter() {
  // Built on first call; C++ guarantees this local static is initialized once, even across
  // threads.
  static const ErrorMessageFormatter formatter;
  return formatter;
}

QString format_error(ErrorCode code, const MessageValues &values) { return get_error_formatter().format_error(code, values); }

OndrelError create_error(ErrorCode code, const QString &technical_details, const MessageValues &values) {
  return get_error_formatter().create_error(code, technical_details, values);
}

}  // namespace ondrel
