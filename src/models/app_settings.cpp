/*
 * Converts the settings record to and from ordered JSON by walking one table that pairs each key
 * with a member pointer, and checks and repairs the record. from_dict visits every row with
 * FromJson; a value of the wrong JSON type is kept in mistyped_values instead of failing the load,
 * and to_dict writes it back as stored. create and from_dict both pass through
 * run_construction_steps, which normalises the three directory paths, validates, and stamps the
 * time. validate reports issues and warnings, resets some fields to fallbacks, and turns a
 * mistyped field that a check compares into one general error.
 */
#include "models/app_settings.h"

#include <stdexcept>
#include <tuple>

#include <QDateTime>
#include <QDir>
#include <QSet>

#include "utils/logging.h"

namespace ondrel {
namespace {

auto logger() { return get_logger("AppSettings"); }

std::string utf8(const QString &text) { return text.toStdString(); }
// get<std::string> throws on a non-string value, so every caller checks is_string first.
QString qstr(const OrderedJson &value) { return QString::fromStdString(value.get<std::string>()); }

// OrderedJson keeps insertion order, so this row order is the key order of to_dict's output. A
// field without a row is neither saved nor loaded. The variant alternative follows the member's
// type, and that picks the ToJson and FromJson overload.
const std::vector<SettingsField> kFields = {
    {"selected_voice_profile", &AppSettings::selected_voice_profile},
    {"voice_files_directory", &AppSettings::voice_files_directory},
    {"recent_voice_profiles", &AppSettings::recent_voice_profiles},
    {"max_voice_duration", &AppSettings::max_voice_duration},
    {"auto_refresh_interval", &AppSettings::auto_refresh_interval},
    {"config_directory", &AppSettings::config_directory},
    {"log_level", &AppSettings::log_level},
    {"ui_theme", &AppSettings::ui_theme},
    {"always_on_top", &AppSettings::always_on_top},
    {"window_geometry", &AppSettings::window_geometry},
    {"window_transparency", &AppSettings::window_transparency},
    {"minimize_to_tray", &AppSettings::minimize_to_tray},
    {"tray_notification_shown", &AppSettings::tray_notification_shown},
    {"tts_service_url", &AppSettings::tts_service_url},
    {"tts_service_timeout", &AppSettings::tts_service_timeout},
    {"model_quality_tier", &AppSettings::model_quality_tier},
    {"enable_audio_monitoring", &AppSettings::enable_audio_monitoring},
    {"monitor_device_id", &AppSettings::monitor_device_id},
    {"monitor_device_name", &AppSettings::monitor_device_name},
    {"monitor_device_host_api", &AppSettings::monitor_device_host_api},
    {"virtual_microphone_device_id", &AppSettings::virtual_microphone_device_id},
    {"virtual_microphone_device_name", &AppSettings::virtual_microphone_device_name},
    {"virtual_microphone_device_host_api", &AppSettings::virtual_microphone_device_host_api},
    {"mic_mixing_enabled", &AppSettings::mic_mixing_enabled},
    {"mic_input_device_id", &AppSettings::mic_input_device_id},
    {"mic_input_device_name", &AppSettings::mic_input_device_name},
    {"mic_input_device_host_api", &AppSettings::mic_input_device_host_api},
    {"mic_volume", &AppSettings::mic_volume},
    {"advanced_settings", &AppSettings::advanced_settings},
    {"training_enabled", &AppSettings::training_enabled},
    {"training_workspace_directory", &AppSettings::training_workspace_directory},
    {"custom_emotion_text", &AppSettings::custom_emotion_text},
    {"custom_emotion_presets", &AppSettings::custom_emotion_presets},
    {"selected_emotion", &AppSettings::selected_emotion},
    {"create_virtual_microphone", &AppSettings::create_virtual_microphone},
    {"global_shortcut", &AppSettings::global_shortcut},
    {"tts_engine", &AppSettings::tts_engine},
    {"recognition_engine", &AppSettings::recognition_engine},
    {"python_interpreter", &AppSettings::python_interpreter},
    {"tts_models_directory", &AppSettings::tts_models_directory},
    {"tts_server_url", &AppSettings::tts_server_url},
    {"tts_server_model", &AppSettings::tts_server_model},
    {"recognition_server_url", &AppSettings::recognition_server_url},
    {"recognition_server_model", &AppSettings::recognition_server_model},
    {"keep_speech_history", &AppSettings::keep_speech_history},
    {"vrchat_chatbox_enabled", &AppSettings::vrchat_chatbox_enabled},
    {"vrchat_osc_host", &AppSettings::vrchat_osc_host},
    {"vrchat_osc_port", &AppSettings::vrchat_osc_port},
    {"stream_captions_enabled", &AppSettings::stream_captions_enabled},
    {"stream_captions_file", &AppSettings::stream_captions_file},
    {"stream_captions_clear_seconds", &AppSettings::stream_captions_clear_seconds},
    {"phrase_hotkeys_enabled", &AppSettings::phrase_hotkeys_enabled},
};

// Field value -> JSON.
struct ToJson {
  const AppSettings &settings;
  // An empty optional is written as JSON null rather than left out, so a saved file names every
  // field.
  OrderedJson operator()(std::optional<QString> AppSettings::*m) const {
    const auto &v = settings.*m;
    return v ? OrderedJson(utf8(*v)) : OrderedJson(nullptr);
  }
  OrderedJson operator()(QString AppSettings::*m) const { return utf8(settings.*m); }
  OrderedJson operator()(QStringList AppSettings::*m) const {
    auto list = OrderedJson::array();
    for (const auto &item : settings.*m) list.push_back(utf8(item));
    return list;
  }
  OrderedJson operator()(double AppSettings::*m) const { return settings.*m; }
  OrderedJson operator()(int AppSettings::*m) const { return settings.*m; }
  OrderedJson operator()(bool AppSettings::*m) const { return settings.*m; }
  OrderedJson operator()(OrderedJson AppSettings::*m) const { return settings.*m; }
};

// JSON -> field value; false when the JSON type does not fit.
struct FromJson {
  // Both members are references, so an instance is only valid for the single std::visit call that
  // builds it.
  AppSettings &settings;
  const OrderedJson &value;
  bool operator()(std::optional<QString> AppSettings::*m) const {
    // The comma operator clears the field and still returns true: null is a valid value for every
    // optional field.
    if (value.is_null()) return (settings.*m).reset(), true;
    if (!value.is_string()) return false;
    settings.*m = qstr(value);
    return true;
  }
  bool operator()(QString AppSettings::*m) const {
    if (!value.is_string()) return false;
    settings.*m = qstr(value);
    return true;
  }
  // One non-string item rejects the whole list; the field is only assigned at the end, so on
  // failure it keeps its default.
  bool operator()(QStringList AppSettings::*m) const {
    if (!value.is_array()) return false;
    QStringList list;
    for (const auto &item : value) {
      if (!item.is_string()) return false;
      list << qstr(item);
    }
    settings.*m = list;
    return true;
  }
  bool operator()(double AppSettings::*m) const {
    // Integer and floating JSON numbers are both accepted.
    if (!value.is_number()) return false;
    settings.*m = value.get<double>();
    return true;
  }
  bool operator()(int AppSettings::*m) const {
    if (!value.is_number()) return false;
    // Reading through double accepts 3.0 as 3 but rejects 3.5 by the truncation test; 2147483648
    // fails the range test. NaN fails both comparisons and is rejected too.
    const double number = value.get<double>();
    // The range first: converting a number beyond it to an integer is undefined.
    if (!(number >= INT32_MIN && number <= INT32_MAX) || number != std::trunc(number)) return false;
    settings.*m = static_cast<int>(number);
    return true;
  }
  bool operator()(bool AppSettings::*m) const {
    if (!value.is_boolean()) return false;
    settings.*m = value.get<bool>();
    return true;
  }
  bool operator()(OrderedJson AppSettings::*m) const {
    // Only window_geometry may be null; advanced_settings must be an object, so a null there is
    // kept as a mistyped value.
    const bool is_geometry = m == &AppSettings::window_geometry;
    if (!(value.is_object() || (is_geometry && value.is_null()))) return false;
    settings.*m = value;
    return true;
  }
};

// On a non-blank path, cleanPath drops doubled separators and "." parts, so "config//sub/" becomes
// "config/sub".
QString normalized_path(const QString &path) {
  if (path.trimmed().isEmpty()) return path;  // keep blank values blank so validation reports them
  return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Whitespace-only text counts as blank, the same as empty.
bool is_blank(const QString &text) { return text.trimmed().isEmpty(); }

// A field whose stored value had the wrong JSON type.
struct TypeProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Hands out the same table this file walks, so other code sees exactly the saved fields.
const std::vector<SettingsField> &settings_fields() { return kFields; }

QStringList AppSettings::default_custom_emotion_presets() {
  return {QStringLiteral("Rising Frustration"),   QStringLiteral("Growing Excitement"),
          QStringLiteral("Trailing Off Sadly"),   QStringLiteral("Building Confidence"),
          QStringLiteral("Hesitant and Uncertain"), QStringLiteral("Warm and Reassuring"),
          QStringLiteral("Cold and Distant"),     QStringLiteral("Playful Teasing"),
          QStringLiteral("Sincere Apology"),      QStringLiteral("Dramatic Emphasis")};
}

// Field initialisers give the defaults; validation problems are only logged here, never thrown.
AppSettings AppSettings::create() {
  AppSettings settings;
  settings.run_construction_steps();
  return settings;
}

// Paths are normalised before validate so the checks see the cleaned form. validate may also
// rewrite fields, and the timestamp is set last. from_dict replaces this stamp with the stored one
// afterwards.
void AppSettings::run_construction_steps() {
  voice_files_directory = normalized_path(voice_files_directory);
  config_directory = normalized_path(config_directory);
  training_workspace_directory = normalized_path(training_workspace_directory);
  // The result is only logged; callers that need it must call validate themselves.
  const auto result = validate();
  if (!result.is_valid) {
    logger()->warn("Settings validation found {} issues", result.issues.size());
    for (const auto &issue : result.issues) logger()->warn("  {}: {}", issue.field, issue.message);
  }
  _last_modified = now_epoch_seconds();
}

OrderedJson AppSettings::to_dict() const {
  OrderedJson map = OrderedJson::object();
  for (const auto &field : kFields) {
    auto stored = mistyped_values.find(field.name);
    // A stored mistyped value wins over the field's default. For example, a loaded
    // "always_on_top": "yes" is saved again as "yes", not as true.
    map[field.name] = stored != mistyped_values.end() ? stored->second : std::visit(ToJson{*this}, field.member);
  }
  // The two metadata keys come after all table fields.
  map["_settings_version"] = utf8(_settings_version);
  map["_last_modified"] = _last_modified ? OrderedJson(*_last_modified) : OrderedJson(nullptr);
  return map;
}

AppSettings AppSettings::from_dict(const OrderedJson &data) {
  try {
    // Thrown inside the try, so the handler below logs it and rethrows it wrapped like every other
    // failure.
    if (!data.is_object()) throw std::invalid_argument("settings data is not a JSON object");
    // A file without a version is treated as "0.0" and only triggers a warning; loading always
    // goes on.
    const OrderedJson version = data.contains("_settings_version") ? data["_settings_version"] : OrderedJson("0.0");
    if (version != OrderedJson("1.0")) {
      logger()->warn("Settings version {} may be incompatible with current version 1.0",
                     version.is_string() ? version.get<std::string>() : version.dump());
    }
    AppSettings settings;
    // The default is a named profile; clearing it makes a file without this key load as no
    // selection. Any other missing key keeps its default.
    settings.selected_voice_profile.reset();  // a missing key means no selection
    for (const auto &field : kFields) {
      // Only table keys are read; unknown keys in the data are ignored and dropped on the next
      // save.
      if (!data.contains(field.name)) continue;
      const auto &value = data[field.name];
      // A failed conversion leaves the field at its default and keeps the raw JSON for validate
      // and to_dict.
      if (!std::visit(FromJson{settings, value}, field.member)) settings.mistyped_values[field.name] = value;
    }
    // Runs after every field is loaded, so normalisation, validation and repairs apply to the
    // file's values.
    settings.run_construction_steps();
    const auto stored = data.find("_last_modified");
    settings._last_modified =
        stored != data.end() && stored->is_number() ? std::optional<double>(stored->get<double>()) : std::nullopt;
    // The version is set to 1.0 whatever the file held, so the next save writes 1.0.
    settings._settings_version = QStringLiteral("1.0");
    return settings;
  } catch (const std::exception &e) {
    logger()->error("Failed to create settings from data: {}", e.what());
    throw std::invalid_argument(std::string("Failed to create settings from data: ") + e.what());
  }
}

// Issues make the result invalid; warnings do not. The method is not const because some checks
// repair fields and drop their mistyped entries.
ValidationResult AppSettings::validate() {
  QList<ValidationIssue> issues, warnings;
  auto issue = [&](const QString &field, const QString &code, const QString &message) {
    issues.append({field, message, code, ValidationStatus::INVALID});
  };
  auto warning = [&](const QString &field, const QString &code, const QString &message) {
    warnings.append({field, message, code, ValidationStatus::WARNING});
  };
  auto mistyped = [&](const char *name) { return mistyped_values.count(name) > 0; };
  // A value of the wrong type where the check compares or reads it.
  // A value of the wrong type where a check compares it ends validation with
  // one "general" issue; that issue names every such field, not only the first.
  auto require_type = [&](const char *name) {
    // Only throws when the named field is mistyped; optional and boolean fields are checked with
    // mistyped instead and give an ordinary issue.
    if (!mistyped(name)) return;
    // This order fixes the order of fields in the thrown message.
    static const char *const compared[] = {"voice_files_directory", "config_directory", "log_level",
                                           "max_voice_duration", "auto_refresh_interval", "tts_service_timeout",
                                           "tts_service_url", "recent_voice_profiles", "training_workspace_directory"};
    std::string text;
    for (const char *field : compared) {
      const auto stored = mistyped_values.find(field);
      if (stored == mistyped_values.end()) continue;
      // The replace handler keeps invalid UTF-8 in a stored string from making dump throw.
      std::string shown = stored->second.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      // A 100-character dump becomes its first 77 characters plus "...", 80 in all.
      if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
      text += (text.empty() ? "" : "; ") + std::string("field '") + field + "' holds " + stored->second.type_name() +
              " value " + shown;
    }
    // The handler below drops every issue and warning collected so far, but a repair made earlier,
    // such as a ui_theme migration, stays in the record.
    throw TypeProblem(text);
  };

  try {
    if (mistyped("selected_voice_profile")) {
      issue("selected_voice_profile", "INVALID_TYPE", "Selected voice profile must be a string");
    } else if (selected_voice_profile && is_blank(*selected_voice_profile)) {
      warning("selected_voice_profile", "EMPTY_VALUE", "Selected voice profile is empty");
    }
    // voice_files_directory and config_directory share one check, each with its own field name in
    // the message.
    for (const auto &[name, value] : {std::pair{"voice_files_directory", &voice_files_directory},
                                      std::pair{"config_directory", &config_directory}}) {
      require_type(name);
      if (is_blank(*value)) {
        issue(name, "EMPTY_PATH", QStringLiteral("%1 cannot be empty").arg(QString::fromLatin1(name)));
      } else if (value->contains(QChar(0))) {
        issue(name, "INVALID_PATH", QStringLiteral("Invalid path format for %1").arg(QString::fromLatin1(name)));
      }
    }
    require_type("log_level");
    // The match is case-sensitive: "info" is reported as invalid.
    static const QStringList levels{"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    if (!levels.contains(log_level)) {
      issue("log_level", "INVALID_LOG_LEVEL", "Log level must be one of: DEBUG, INFO, WARNING, ERROR, CRITICAL");
    }
    // Erasing the stored value makes the next save write "dark" instead of the mistyped original.
    if (mistyped("ui_theme")) {
      const auto original = mistyped_values.at("ui_theme").dump();
      mistyped_values.erase("ui_theme");
      ui_theme = QStringLiteral("dark");
      warning("ui_theme", "UNKNOWN_THEME",
              QStringLiteral("Unknown UI theme '%1', switched to 'dark'").arg(QString::fromStdString(original)));
    } else if (ui_theme == QStringLiteral("default")) {
      ui_theme = QStringLiteral("dark");
      warning("ui_theme", "THEME_MIGRATION", "Migrated theme from 'default' to 'dark'");
    } else if (ui_theme != QStringLiteral("dark") && ui_theme != QStringLiteral("light")) {
      const QString original = ui_theme;
      ui_theme = QStringLiteral("dark");
      warning("ui_theme", "UNKNOWN_THEME", QStringLiteral("Unknown UI theme '%1', switched to 'dark'").arg(original));
    }
    if (mistyped("always_on_top")) issue("always_on_top", "INVALID_TYPE", "Always on top setting must be a boolean value");
    if (mistyped("window_transparency")) {
      issue("window_transparency", "INVALID_TYPE", "Window transparency must be a number");
    } else if (window_transparency < 0.0 || window_transparency > 1.0) {
      issue("window_transparency", "INVALID_TRANSPARENCY_RANGE", "Window transparency must be between 0.0 and 1.0");
    } else if (window_transparency < 0.2) {
      warning("window_transparency", "LOW_TRANSPARENCY",
              "Window transparency below 20% will be clamped to 20% (minimum)");
    }
    require_type("max_voice_duration");
    // A value of 0 or below is an issue; 90 only warns as too high.
    if (max_voice_duration <= 0) {
      issue("max_voice_duration", "INVALID_DURATION", "Maximum voice duration must be positive");
    } else if (max_voice_duration > 60.0) {
      warning("max_voice_duration", "HIGH_DURATION", "Maximum voice duration is very high (>60s)");
    }
    require_type("auto_refresh_interval");
    if (auto_refresh_interval <= 0) issue("auto_refresh_interval", "INVALID_INTERVAL", "Auto-refresh interval must be positive");
    require_type("tts_service_timeout");
    if (tts_service_timeout <= 0) issue("tts_service_timeout", "INVALID_TIMEOUT", "TTS service timeout must be positive");
    if (mistyped("monitor_device_id")) {
      issue("monitor_device_id", "INVALID_TYPE", "Monitor device ID must be a string");
    } else if (monitor_device_id && is_blank(*monitor_device_id)) {
      warning("monitor_device_id", "EMPTY_VALUE", "Monitor device ID is empty");
    }
    if (mistyped("virtual_microphone_device_id")) {
      issue("virtual_microphone_device_id", "INVALID_TYPE", "Virtual microphone device ID must be a string");
    } else if (virtual_microphone_device_id && is_blank(*virtual_microphone_device_id)) {
      warning("virtual_microphone_device_id", "EMPTY_VALUE", "Virtual microphone device ID is empty");
    }
    // A mistyped or unknown tier is reset to "quality". A mistyped value is shown as JSON, so the
    // number 3 appears as 3.
    if (mistyped("model_quality_tier") ||
        (model_quality_tier != QStringLiteral("small") && model_quality_tier != QStringLiteral("quality"))) {
      const QString old = mistyped("model_quality_tier")
                              ? QString::fromStdString(mistyped_values.at("model_quality_tier").dump())
                              : model_quality_tier;
      mistyped_values.erase("model_quality_tier");
      model_quality_tier = QStringLiteral("quality");
      warning("model_quality_tier", "INVALID_QUALITY_TIER",
              QStringLiteral("Invalid model quality tier '%1', defaulting to 'quality'").arg(old));
    }
    // An engine this program does not know (a newer version's, a typo) falls back to the built-in one.
    for (const auto &[name, value, known] :
         {std::tuple{"tts_engine", &tts_engine, QStringList{"builtin", "qwen3", "server"}},
          std::tuple{"recognition_engine", &recognition_engine, QStringList{"builtin", "whisper", "server"}}}) {
      // A known name that was not mistyped needs no change; anything else is reset to "builtin".
      if (!mistyped(name) && known.contains(*value)) continue;
      const QString old = mistyped(name) ? QString::fromStdString(mistyped_values.at(name).dump()) : *value;
      mistyped_values.erase(name);
      *value = QStringLiteral("builtin");
      warning(name, "UNKNOWN_ENGINE", QStringLiteral("Unknown engine '%1' for %2, using 'builtin'").arg(old, QString::fromLatin1(name)));
    }
    // A mistyped, blank or NUL-bearing interpreter falls back to "python3" with a warning, never
    // an issue.
    if (mistyped("python_interpreter") || is_blank(python_interpreter) || python_interpreter.contains(QChar(0))) {
      mistyped_values.erase("python_interpreter");
      python_interpreter = QStringLiteral("python3");
      warning("python_interpreter", "INVALID_PATH", "Python interpreter is not a usable path, using 'python3'");
    }
    // A blank models directory is allowed here, since it means the models are downloaded; only a
    // mistyped or NUL-bearing value is cleared.
    if (mistyped("tts_models_directory") || tts_models_directory.contains(QChar(0))) {
      mistyped_values.erase("tts_models_directory");
      tts_models_directory.clear();
      warning("tts_models_directory", "INVALID_PATH", "Model folder is not a usable path, downloading models instead");
    }
    // A server field of the wrong type is dropped (the engine then says no address is set).
    for (const char *name : {"tts_server_url", "tts_server_model", "recognition_server_url", "recognition_server_model"}) {
      // Dropping the stored value leaves the field at its empty default, which the next save
      // writes out.
      if (!mistyped(name)) continue;
      mistyped_values.erase(name);
      warning(name, "INVALID_TYPE", QStringLiteral("%1 must be text, leaving it empty").arg(QString::fromLatin1(name)));
    }
    require_type("tts_service_url");
    // A blank address is an issue; a missing http or https scheme only warns.
    if (is_blank(tts_service_url)) {
      issue("tts_service_url", "EMPTY_URL", "TTS service URL cannot be empty");
    } else if (!tts_service_url.startsWith(QStringLiteral("http://")) &&
               !tts_service_url.startsWith(QStringLiteral("https://"))) {
      warning("tts_service_url", "INVALID_URL_SCHEME", "TTS service URL should start with http:// or https://");
    }
    require_type("recent_voice_profiles");
    if (recent_voice_profiles.size() > 20) {
      warning("recent_voice_profiles", "LONG_RECENT_LIST", "Recent voice profiles list is very long (>20 items)");
    }
    // Duplicates make the set smaller than the list: ["A","B","A"] gives 2 against 3.
    if (QSet<QString>(recent_voice_profiles.begin(), recent_voice_profiles.end()).size() != recent_voice_profiles.size()) {
      warning("recent_voice_profiles", "DUPLICATE_RECENT_PROFILES", "Recent voice profiles list contains duplicates");
    }
    if (mistyped("training_enabled")) issue("training_enabled", "INVALID_TYPE", "Training enabled must be a boolean value");
    if (mistyped("mic_volume")) {
      issue("mic_volume", "INVALID_TYPE", "Microphone volume must be a number");
    } else if (!(mic_volume >= 0.0 && mic_volume <= 1.0)) {
      issue("mic_volume", "INVALID_VOLUME_RANGE", "Microphone volume must be between 0.0 and 1.0");
    }
    require_type("training_workspace_directory");
    // Same rules as the two directories checked earlier: blank or NUL-bearing is an issue.
    if (is_blank(training_workspace_directory)) {
      issue("training_workspace_directory", "EMPTY_PATH", "Training workspace directory cannot be empty");
    } else if (training_workspace_directory.contains(QChar(0))) {
      issue("training_workspace_directory", "INVALID_PATH", "Invalid path format for training_workspace_directory");
    }
  } catch (const std::exception &e) {
    logger()->error("Settings validation error: {}", e.what());
    // The result holds only the single general issue and no warnings.
    return ValidationResult::make(
        false, ValidationStatus::INVALID,
        {{QStringLiteral("general"), QStringLiteral("Validation error: ") + QString::fromUtf8(e.what()),
          QStringLiteral("VALIDATION_ERROR"), ValidationStatus::INVALID}},
        {}, QStringLiteral("Settings validation failed due to internal error"));
  }

  const bool valid = issues.isEmpty();
  // A valid record still has status WARNING when any warning was collected.
  const auto status = !valid ? ValidationStatus::INVALID
                             : (warnings.isEmpty() ? ValidationStatus::VALID : ValidationStatus::WARNING);
  const QString summary =
      QStringLiteral("Settings validation: %1 issues, %2 warnings").arg(issues.size()).arg(warnings.size());
  return ValidationResult::make(valid, status, issues, warnings, summary);
}

// Moves |name| to the front and trims the tail: ["A","B","C"] with "B" and max_recent 2 gives
// ["B","A"]. A max_recent of 0 or less empties the list.
void AppSettings::update_recent_voice_profile(const QString &name, int max_recent) {
  // A blank name changes nothing, not even the timestamp.
  if (is_blank(name)) return;
  recent_voice_profiles.removeAll(name);
  recent_voice_profiles.prepend(name);
  while (recent_voice_profiles.size() > max_recent) recent_voice_profiles.removeLast();
  // The live list now differs from any stored mistyped value, so that value must not be saved over
  // it.
  mistyped_values.erase("recent_voice_profiles");
  _last_modified = now_epoch_seconds();
}

void AppSettings::clear_recent_voice_profiles() {
  recent_voice_profiles.clear();
  // Same reason as in update_recent_voice_profile: a stale mistyped list would otherwise be saved.
  mistyped_values.erase("recent_voice_profiles");
  _last_modified = now_epoch_seconds();
}

// Replaces every field, mistyped values included, with a fresh default record, except the two tray
// flags.
void AppSettings::reset_to_defaults() {
  logger()->info("Resetting settings to defaults");
  const bool keep_minimize = minimize_to_tray;
  const bool keep_notified = tray_notification_shown;
  *this = AppSettings::create();
  minimize_to_tray = keep_minimize;
  tray_notification_shown = keep_notified;
  // Stamps again after the copy, so the reset counts as a change even when create's stamp came
  // earlier.
  _last_modified = now_epoch_seconds();
}

}  // namespace ondrel
