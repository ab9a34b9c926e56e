/*
 * Builds a JSON validation report for an AppSettings record from the result of its validate()
 * call. Each issue's guidance comes from a static table keyed by issue code, and each warning's
 * recommendation is chosen by its code. Closing suggestions depend on how many issues there are
 * and how many are fixable. apply_settings_fix performs the resets that the table describes,
 * matching codes by the same strings, and clears the reset field's name from mistyped_values.
 */
#include "services/settings_report.h"

#include <QHash>

namespace ondrel {
namespace {

// The guidance for one issue code. auto_fixable decides whether an issue also goes into
// "auto_fixable" or "manual_fixes", and whether it counts toward the fix suggestion.
struct IssueGuide {
  bool auto_fixable;
  const char *fix_suggestion;
  const char *user_guidance;
};

// Function-local static, so it is built once on first use. It is returned by reference, so each
// lookup in the issue loop reads the same table instead of rebuilding it.
const QHash<QString, IssueGuide> &issue_guides() {
  static const QHash<QString, IssueGuide> guides{
      {QStringLiteral("INVALID_LOG_LEVEL"),
       {true, "Will reset to 'INFO'", "Choose from: DEBUG, INFO, WARNING, ERROR, CRITICAL"}},
      {QStringLiteral("INVALID_DURATION"),
       {true, "Will reset to default duration", "Duration must be positive and reasonable (<60 seconds)"}},
      {QStringLiteral("INVALID_INTERVAL"),
       {true, "Will reset to default interval", "Interval must be positive (suggested: 10-60 seconds)"}},
      {QStringLiteral("INVALID_TIMEOUT"),
       {true, "Will reset to default timeout", "Please review and correct this setting manually"}},
      {QStringLiteral("EMPTY_PATH"),
       {true, "Will reset to default path", "Path cannot be empty, provide a valid directory path"}},
      {QStringLiteral("INVALID_TRANSPARENCY_RANGE"),
       {true, "Will reset to 1.0 (fully opaque)", "Please review and correct this setting manually"}},
      {QStringLiteral("INVALID_VOLUME_RANGE"),
       {true, "Will reset to 1.0 (full volume)", "Microphone volume runs from 0.0 (silent) to 1.0 (full)"}},
  };
  return guides;
}

// Any code not listed here gets the generic recommendation, so every warning carries some text.
QString warning_recommendation(const QString &code) {
  if (code == QStringLiteral("UNKNOWN_THEME")) return QStringLiteral("Consider using a supported theme for better experience");
  if (code == QStringLiteral("HIGH_DURATION")) return QStringLiteral("Consider reducing for better performance");
  if (code == QStringLiteral("LONG_RECENT_LIST")) return QStringLiteral("Consider clearing old entries for better performance");
  if (code == QStringLiteral("DUPLICATE_RECENT_PROFILES")) return QStringLiteral("Remove duplicates to clean up the list");
  return QStringLiteral("Review this setting when convenient");
}

// Looks up the field by name among the top-level keys of to_dict(). A field that is not a key
// there reports the string "N/A". The dict is rebuilt for every issue and warning.
OrderedJson current_value(const AppSettings &settings, const QString &field) {
  const auto map = settings.to_dict();
  const auto key = field.toStdString();
  return map.contains(key) ? map[key] : OrderedJson("N/A");
}

// toStdString yields UTF-8, so report strings keep non-ASCII text as itself.
std::string utf8(const QString &text) { return text.toStdString(); }

}  // namespace

// Every key and array is created before the loops, so a record with no issues still reports empty
// arrays. The totals come from the validation result, not from counting the arrays.
OrderedJson build_settings_report(AppSettings &settings) {
  const auto result = settings.validate();
  OrderedJson report = OrderedJson::object();
  report["status"] = result.is_valid ? "valid" : "invalid";
  report["summary"] = utf8(result.summary);
  report["total_issues"] = result.issues.size();
  report["total_warnings"] = result.warnings.size();
  report["issues"] = OrderedJson::array();
  report["warnings"] = OrderedJson::array();
  report["auto_fixable"] = OrderedJson::array();
  report["manual_fixes"] = OrderedJson::array();
  report["suggestions"] = OrderedJson::array();
  int fixable = 0;
  for (const auto &issue : result.issues) {
    // A code missing from the table defaults to not fixable with manual guidance, so it lands in
    // "manual_fixes".
    const auto guide = issue_guides().value(issue.code, IssueGuide{false, "Manual fix required",
                                                                    "Please review and correct this setting manually"});
    OrderedJson entry{{"field", utf8(issue.field)},
                      {"message", utf8(issue.message)},
                      {"code", utf8(issue.code)},
                      {"severity", utf8(to_string(issue.severity))},
                      {"current_value", current_value(settings, issue.field)},
                      {"auto_fixable", guide.auto_fixable},
                      {"fix_suggestion", guide.fix_suggestion},
                      {"user_guidance", guide.user_guidance}};
    // The same entry goes into "issues" and into exactly one of the two split arrays. The length
    // of "issues" therefore equals the sum of their lengths.
    report["issues"].push_back(entry);
    report[guide.auto_fixable ? "auto_fixable" : "manual_fixes"].push_back(entry);
    fixable += guide.auto_fixable ? 1 : 0;
  }
  for (const auto &warning : result.warnings) {
    report["warnings"].push_back(OrderedJson{{"field", utf8(warning.field)},
                                             {"message", utf8(warning.message)},
                                             {"code", utf8(warning.code)},
                                             {"current_value", current_value(settings, warning.field)},
                                             {"recommendation", utf8(warning_recommendation(warning.code))}});
  }
  // These three lines appear whenever there is at least one issue, fixable or not. Warnings alone
  // add no suggestions.
  if (!result.issues.isEmpty()) {
    report["suggestions"].push_back("Consider creating a backup before applying fixes");
    report["suggestions"].push_back("Review settings after automatic fixes are applied");
    report["suggestions"].push_back("Contact support if issues persist after fixes");
  }
  // Example: two INVALID_DURATION issues plus one code missing from the table give fixable = 2.
  // The report then ends with "2 issues can be automatically fixed" after the three general lines.
  if (fixable > 0) report["suggestions"].push_back(utf8(QStringLiteral("%1 issues can be automatically fixed").arg(fixable)));
  return report;
}

// Dispatches on code alone; field is consulted only for EMPTY_PATH. Each branch sets the default
// value, clears that field's name from mistyped_values, and returns the text describing the reset.
QString apply_settings_fix(AppSettings &settings, const QString &field, const QString &code) {
  auto clear = [&](const char *name) { settings.mistyped_values.erase(name); };
  if (code == QStringLiteral("INVALID_LOG_LEVEL")) {
    settings.log_level = QStringLiteral("INFO");
    clear("log_level");
    return QStringLiteral("Reset to INFO");
  }
  if (code == QStringLiteral("INVALID_DURATION")) {
    settings.max_voice_duration = 10.0;
    clear("max_voice_duration");
    return QStringLiteral("Reset to 10 seconds");
  }
  if (code == QStringLiteral("INVALID_INTERVAL")) {
    settings.auto_refresh_interval = 30;
    clear("auto_refresh_interval");
    return QStringLiteral("Reset to 30 seconds");
  }
  if (code == QStringLiteral("INVALID_TIMEOUT")) {
    settings.tts_service_timeout = 30;
    clear("tts_service_timeout");
    return QStringLiteral("Reset to 30 seconds");
  }
  if (code == QStringLiteral("INVALID_TRANSPARENCY_RANGE")) {
    settings.window_transparency = 1.0;
    clear("window_transparency");
    return QStringLiteral("Reset to 1.0 (fully opaque)");
  }
  if (code == QStringLiteral("INVALID_VOLUME_RANGE")) {
    settings.mic_volume = 1.0;
    clear("mic_volume");
    return QStringLiteral("Reset to 1.0 (full volume)");
  }
  // EMPTY_PATH is fixed only for these two fields. Any other field falls through to the empty
  // result.
  if (code == QStringLiteral("EMPTY_PATH")) {
    if (field == QStringLiteral("voice_files_directory")) {
      settings.voice_files_directory = QStringLiteral("voice_files");
      clear("voice_files_directory");
      return QStringLiteral("Reset to 'voice_files'");
    }
    if (field == QStringLiteral("config_directory")) {
      settings.config_directory = QStringLiteral("config");
      clear("config_directory");
      return QStringLiteral("Reset to 'config'");
    }
  }
  // An empty string means nothing was changed on the record.
  return {};
}

}  // namespace ondrel
