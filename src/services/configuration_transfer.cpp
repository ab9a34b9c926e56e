// Export, import, named backups, the validation report and automatic fixes
// of the configuration manager.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "services/configuration_service.h"
#include "services/settings_report.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// Converts through QString::toStdString, which yields UTF-8, so every text value placed in an
// OrderedJson document in this file passes through this helper.
std::string utf8(const QString &text) { return text.toStdString(); }

// Builds an error-severity OndrelError. The argument order here is message, action, details, while
// the OndrelError constructor takes details before action. Details default to empty, so most
// callers pass only code, message and action.
OndrelError error_of(const char *code, const QString &message, const QString &action, const QString &details = {}) {
  return OndrelError(ErrorSeverity::ERROR, QString::fromLatin1(code), message, details, action);
}

// Counts top-level keys that do not start with an underscore, so internal entries such as
// "_settings_version" are left out. A non-object counts as zero. For
// {"_settings_version":"1.0","theme":"dark","volume":5} the result is 2.
int count_public_keys(const OrderedJson &settings) {
  int count = 0;
  if (!settings.is_object()) return 0;
  // rfind('_', 0) can only match at position 0, so this is a prefix test rather than a search.
  for (const auto &item : settings.items()) count += item.key().rfind('_', 0) == 0 ? 0 : 1;
  return count;
}

// Reads one entry for display. A non-object map, a missing key or a null value gives "Unknown". A
// string comes back as it is, and any other JSON value comes back serialized, so the number 42
// becomes "42" and true becomes "true".
QString text_or_unknown(const OrderedJson &map, const char *key) {
  if (!map.is_object() || !map.contains(key) || map[key].is_null()) return QStringLiteral("Unknown");
  return map[key].is_string() ? QString::fromStdString(map[key].get<std::string>())
                              : QString::fromStdString(map[key].dump());
}

// Brings an older settings map up to the current version.
OrderedJson migrate_settings_map(const OrderedJson &settings) {
  try {
    // A missing version counts as "0.0". Only a map at exactly the string "0.0" is changed; any
    // other value comes back untouched. import_settings calls this for every version other than
    // "1.0", so a map marked "0.5" passes through unmigrated.
    const auto version = settings.value("_settings_version", OrderedJson("0.0"));
    if (version != OrderedJson("0.0")) return settings;
    OrderedJson migrated = settings;
    // Defaults come from a fresh AppSettings. Only keys absent from the map are filled, so values
    // already present are kept as they are. For example, {"theme":"dark"} keeps "dark" and gains
    // every other default key.
    const OrderedJson defaults = AppSettings::create().to_dict();
    for (const auto &item : defaults.items()) {
      if (!migrated.contains(item.key())) migrated[item.key()] = item.value();
    }
    // Set after the loop, so it overrides any "_settings_version" that the defaults copied into a
    // map that lacked one.
    migrated["_settings_version"] = "1.0";
    return migrated;
  } catch (const std::exception &) {
    return settings;
  }
}

}  // namespace

// Builds {"settings": ...} and, when asked, an "export_metadata" block. The metadata holds a UTC
// timestamp, validation results and the count of public keys. list_available_backups and
// import_settings later read these fields back by name. Validation runs on a local copy, and a
// failing result only logs a warning; the export goes ahead regardless.
OrderedJson ConfigurationManager::build_export(const AppSettings &settings, bool include_metadata) const {
  AppSettings copy = settings;
  const auto validation = copy.validate();
  if (!validation.is_valid) logger()->warn("Exporting settings with validation issues: {}", validation.summary);
  OrderedJson document = OrderedJson::object();
  document["settings"] = settings.to_dict();
  if (include_metadata) {
    const auto now = QDateTime::currentDateTimeUtc();
    document["export_metadata"] = OrderedJson{
        {"export_timestamp", now_epoch_seconds()},
        {"export_date_iso", utf8(now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")))},
        {"application_version", "1.0.0"},
        {"settings_version", utf8(settings._settings_version)},
        {"exported_by", "ConfigurationManager"},
        {"validation_status", utf8(to_string(validation.status))},
        {"validation_summary", utf8(validation.summary)},
        {"validation_issues", validation.issues.size()},
        {"validation_warnings", validation.warnings.size()},
        {"total_settings_count", count_public_keys(document["settings"])},
    };
  }
  return document;
}

// Fails at once with NO_SETTINGS_TO_EXPORT when nothing is loaded. Otherwise it builds the
// document on the calling thread and runs only the write on pool(). A write exception is caught
// inside the lambda and reported as EXPORT_FAILED. Exceptions from path resolution or document
// building become EXPORT_ERROR, with the exception text as details.
QCoro::Task<OperationResult> ConfigurationManager::export_settings(QString export_file, bool include_metadata) {
  if (!settings_) {
    co_return OperationResult{false, error_of("NO_SETTINGS_TO_EXPORT", QStringLiteral("No settings are currently loaded to export"),
                                              QStringLiteral("Load settings first before exporting"))};
  }
  try {
    // Resolved before the hop to the pool, so the write, the log line and the error message all
    // use the same absolute path.
    const QString target = QFileInfo(export_file).absoluteFilePath();
    const OrderedJson document = build_export(*settings_, include_metadata);
    // target and document are captured by value, and the logger is fetched by name. The pool task
    // therefore uses neither this nor the coroutine frame.
    auto write_export = [target, document] {
      try {
        settings_io::write_json_atomically(target, document);
        return true;
      } catch (const std::exception &e) {
        get_logger("ConfigurationManager")->error("Failed to export settings to {}: {}", target, e.what());
        return false;
      }
    };
    // Suspends until the pool task ends. Only the bool comes back, so the reason for a failed
    // write reaches the log and not the caller.
    const bool written = co_await pool().run(write_export);
    if (!written) {
      co_return OperationResult{false, error_of("EXPORT_FAILED", QStringLiteral("Failed to export settings to %1").arg(target),
                                                QStringLiteral("Check file permissions and disk space"))};
    }
    logger()->info("Settings exported to {}", target);
    co_return OperationResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return OperationResult{false, error_of("EXPORT_ERROR", QStringLiteral("An error occurred while exporting settings"),
                                              QStringLiteral("Check the application logs for details"),
                                              QString::fromUtf8(e.what()))};
  }
}

// Parses a file on the pool and normalizes it to the {"settings": ...} shape. A document with
// "settings" is returned whole, metadata included. A bare object without "export_metadata" is
// wrapped, so {"theme":"dark"} becomes {"settings":{"theme":"dark"}}. An unparsable file, a
// non-object, or metadata without settings gives nullopt. Only the parse failure is logged.
QCoro::Task<std::optional<OrderedJson>> ConfigurationManager::read_import_file(QString file) {
  auto read_document = [file]() -> std::optional<OrderedJson> {
    QString error;
    auto data = settings_io::read_json_file(file, &error);
    if (!data) {
      get_logger("ConfigurationManager")->error("Invalid JSON in import file {}: {}", file, error);
      return std::nullopt;
    }
    if (!data->is_object()) return std::nullopt;
    if (data->contains("settings")) return *data;
    // An object that has export_metadata but no settings is treated as a broken export rather than
    // as a bare settings map.
    if (data->contains("export_metadata")) return std::nullopt;
    return OrderedJson{{"settings", *data}};
  };
  co_return co_await pool().run(read_document);
}

// The steps run in this order: existence check, optional backup of the current settings, read,
// shape check, migration, construction, optional validation, swap into settings_, optional save,
// summary. Every failure before the swap leaves the loaded settings unchanged. A failed backup or
// a failed save only logs a warning.
QCoro::Task<ImportResult> ConfigurationManager::import_settings(QString import_file, bool validate_before_apply,
                                                                bool create_backup) {
  // Covers the whole import, including the backup export and the save. The summary reports it in
  // seconds rounded to milliseconds.
  QElapsedTimer timer;
  timer.start();
  try {
    if (!QFileInfo::exists(import_file)) {
      co_return ImportResult{false,
                             error_of("IMPORT_FILE_NOT_FOUND", QStringLiteral("Import file not found: %1").arg(import_file),
                                      QStringLiteral("Check the file path and ensure the file exists")),
                             nullptr};
    }
    if (create_backup && settings_) {
      // The backup name is config_file_ with a ".backup_" suffix of seconds since the epoch. Two
      // imports within the same second therefore aim at the same name.
      const QString backup = settings_io::sibling_path(
          config_file_, QStringLiteral(".backup_%1").arg(QDateTime::currentSecsSinceEpoch()));
      // Exported with metadata. Its error only feeds the warning text, and the import continues
      // either way.
      const auto [backed_up, backup_error] = co_await export_settings(backup, true);
      if (!backed_up) logger()->warn("Failed to back up current settings before import: {}", backup_error ? backup_error->user_message : QString());
    }
    const auto document = co_await read_import_file(import_file);
    if (!document) {
      co_return ImportResult{false,
                             error_of("IMPORT_DATA_INVALID",
                                      QStringLiteral("Could not read valid data from import file: %1").arg(import_file),
                                      QStringLiteral("Check that the file is a valid Ondrel settings backup")),
                             nullptr};
    }
    // read_import_file returns only documents that hold a "settings" key, so this lookup always
    // finds it.
    const OrderedJson &raw = (*document)["settings"];
    // Rejects an empty object or any non-object, for example {"settings": []}.
    if (!raw.is_object() || raw.empty()) {
      co_return ImportResult{false,
                             error_of("NO_SETTINGS_IN_IMPORT", QStringLiteral("Import file does not contain settings data"),
                                      QStringLiteral("Ensure the file is a valid Ondrel settings backup")),
                             nullptr};
    }
    // A missing version counts as "0.0". Anything other than the exact string "1.0", including the
    // number 1.0, sets the migrated flag. The summary reports this flag even when
    // migrate_settings_map leaves the map as it was.
    const OrderedJson original_version = raw.value("_settings_version", OrderedJson("0.0"));
    const bool migrated = original_version != OrderedJson("1.0");
    const OrderedJson settings_map = migrated ? migrate_settings_map(raw) : raw;
    std::shared_ptr<AppSettings> imported;
    try {
      // A from_dict exception is reported separately as IMPORT_SETTINGS_INVALID, with its message
      // as details.
      imported = std::make_shared<AppSettings>(AppSettings::from_dict(settings_map));
    } catch (const std::exception &e) {
      co_return ImportResult{false,
                             error_of("IMPORT_SETTINGS_INVALID", QStringLiteral("Imported settings data is invalid"),
                                      QStringLiteral("Check that the import file is not corrupted"),
                                      QString::fromUtf8(e.what())),
                             nullptr};
    }
    // These stay zero when validation is skipped. Validation issues never block the import; they
    // only log.
    qsizetype issues = 0, warnings = 0;
    if (validate_before_apply) {
      const auto validation = imported->validate();
      issues = validation.issues.size();
      warnings = validation.warnings.size();
      if (!validation.is_valid) logger()->warn("Importing settings with validation issues: {}", validation.summary);
    }
    // From here on the import is committed. settings_ now points at the new object, and any holder
    // of the old pointer keeps the old settings.
    settings_ = imported;
    // Saves only when auto_save_ is set. A failed save still leaves the import reported as
    // successful, with the new settings in memory.
    if (auto_save_ && !co_await save_settings()) logger()->warn("Imported settings could not be saved");
    // Bare settings files have no metadata, so this defaults to an empty object and
    // original_export_date becomes "Unknown".
    const auto metadata = document->value("export_metadata", OrderedJson::object());
    // The duration is nanoseconds divided by 1e6, rounded to milliseconds, then divided by 1e3:
    // 1234567890 ns gives 1235 ms, which gives 1.235. backup_created echoes the request flag even
    // when no settings were loaded or the backup failed.
    OrderedJson summary{
        {"import_successful", true},
        {"import_duration_seconds", std::round(timer.nsecsElapsed() / 1e6) / 1e3},
        {"imported_from", utf8(import_file)},
        {"import_timestamp", now_epoch_seconds()},
        {"original_export_date", utf8(text_or_unknown(metadata, "export_date_iso"))},
        {"settings_migrated", migrated},
        {"original_version", original_version},
        {"current_version", "1.0"},
        {"validation_issues", issues},
        {"validation_warnings", warnings},
        {"total_settings_imported", count_public_keys(settings_map)},
        {"backup_created", create_backup},
    };
    logger()->info("Settings imported from {}", import_file);
    co_return ImportResult{true, std::nullopt, summary};
  } catch (const std::exception &e) {
    co_return ImportResult{false,
                           error_of("IMPORT_ERROR", QStringLiteral("An error occurred while importing settings"),
                                    QStringLiteral("Check the application logs for details"), QString::fromUtf8(e.what())),
                           nullptr};
  }
}

// Writes into a "backups" folder beside config_file_, as <name>_<stamp>.json, through
// export_settings with metadata. On success the path is returned. Export errors are passed through
// unchanged, and the path is then empty.
QCoro::Task<BackupResult> ConfigurationManager::create_settings_backup(QString backup_name) {
  try {
    const QString folder = QFileInfo(config_file_).dir().filePath(QStringLiteral("backups"));
    // The stamp uses local time with one-second resolution, so two backups with the same name in
    // the same second share one path.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // An empty name falls back to the default base. "a/b" becomes "a_b" on the next line.
    QString base = backup_name.isEmpty() ? QStringLiteral("ondrel_settings_backup") : backup_name;
    base.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));  // a name, never a path
    const QString path = QDir(folder).filePath(QStringLiteral("%1_%2.json").arg(base, stamp));
    const auto [ok, error] = co_await export_settings(path, true);
    if (!ok) co_return BackupResult{false, error, QString()};
    co_return BackupResult{true, std::nullopt, path};
  } catch (const std::exception &e) {
    co_return BackupResult{false,
                           error_of("BACKUP_ERROR", QStringLiteral("Failed to create settings backup"),
                                    QStringLiteral("Check the application logs for details"), QString::fromUtf8(e.what())),
                           QString()};
  }
}

// Delegates to import_settings with validation on and with a backup of the current settings, so
// the restore itself leaves a ".backup_" file beside the config. import_settings catches
// std::exception itself, so RESTORE_ERROR covers only what escapes it.
QCoro::Task<ImportResult> ConfigurationManager::restore_settings_backup(QString backup_file) {
  try {
    co_return co_await import_settings(backup_file, true, true);
  } catch (const std::exception &e) {
    co_return ImportResult{false,
                           error_of("RESTORE_ERROR", QStringLiteral("Failed to restore settings from backup"),
                                    QStringLiteral("Check the application logs for details"), QString::fromUtf8(e.what())),
                           nullptr};
  }
}

// Scans the backups folder on the pool. Each *.json file gives an entry with its name, path, size
// and times. A file that parses and holds export_metadata also gets five display fields. Entries
// are ordered newest creation first. A missing folder gives an empty array.
QCoro::Task<OrderedJson> ConfigurationManager::list_available_backups() {
  const QString folder = QFileInfo(config_file_).dir().filePath(QStringLiteral("backups"));
  auto list_folder = [folder] {
    OrderedJson list = OrderedJson::array();
    if (!QFileInfo(folder).isDir()) return list;
    std::vector<std::pair<qint64, OrderedJson>> entries;
    for (const auto &info : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
      try {
        // Birth time is not available on every file system. The fallback is the metadata change
        // time, which can be later than the real creation.
        const auto created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
        const auto modified = info.lastModified();
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        OrderedJson entry{{"filename", utf8(info.fileName())},
                          {"full_path", utf8(info.absoluteFilePath())},
                          {"size_bytes", info.size()},
                          {"created_timestamp", created.toMSecsSinceEpoch() / 1000.0},
                          {"created_date", utf8(created.toString(format))},
                          {"modified_timestamp", modified.toMSecsSinceEpoch() / 1000.0},
                          {"modified_date", utf8(modified.toString(format))}};
        // Every file is parsed in full. A parse failure only leaves out the metadata fields, and
        // the entry is still listed. Values go through text_or_unknown, so a numeric
        // total_settings_count appears as a string such as "12".
        if (auto data = settings_io::read_json_file(info.absoluteFilePath());
            data && data->is_object() && data->contains("export_metadata")) {
          const auto &metadata = (*data)["export_metadata"];
          entry["export_date"] = utf8(text_or_unknown(metadata, "export_date_iso"));
          entry["settings_version"] = utf8(text_or_unknown(metadata, "settings_version"));
          entry["application_version"] = utf8(text_or_unknown(metadata, "application_version"));
          entry["validation_status"] = utf8(text_or_unknown(metadata, "validation_status"));
          entry["total_settings"] = utf8(text_or_unknown(metadata, "total_settings_count"));
        }
        entries.emplace_back(created.toMSecsSinceEpoch(), entry);
      } catch (const std::exception &e) {
        get_logger("ConfigurationManager")->warn("Skipping backup {}: {}", info.fileName(), e.what());
      }
    }
    // Sorts by creation milliseconds, descending. Equal times keep the order in which
    // entryInfoList returned the files.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &entry : entries) list.push_back(std::move(entry.second));
    return list;
  };
  co_return co_await pool().run(list_folder);
}

// Uses the same read and shape checks as import_settings but changes nothing. There is no backup,
// no swap and no save, and the map is parsed as stored, without migration. It reports the version,
// key count, validation counts and status, and whether import would migrate the file.
QCoro::Task<ImportResult> ConfigurationManager::validate_backup_file(QString backup_file) {
  try {
    if (!QFileInfo::exists(backup_file)) {
      co_return ImportResult{false,
                             error_of("BACKUP_FILE_NOT_FOUND", QStringLiteral("Backup file not found: %1").arg(backup_file),
                                      QStringLiteral("Check the file path")),
                             nullptr};
    }
    const auto document = co_await read_import_file(backup_file);
    if (!document) {
      co_return ImportResult{false,
                             error_of("INVALID_BACKUP_FORMAT", QStringLiteral("Backup file format is invalid or corrupted"),
                                      QStringLiteral("Ensure the file is a valid Ondrel backup")),
                             nullptr};
    }
    const OrderedJson &raw = (*document)["settings"];
    if (!raw.is_object() || raw.empty()) {
      co_return ImportResult{false,
                             error_of("NO_SETTINGS_IN_BACKUP", QStringLiteral("Backup file does not contain settings data"),
                                      QStringLiteral("Ensure the file is a valid Ondrel backup")),
                             nullptr};
    }
    AppSettings record;
    try {
      record = AppSettings::from_dict(raw);
    } catch (const std::exception &e) {
      co_return ImportResult{false,
                             error_of("INVALID_SETTINGS_DATA", QStringLiteral("Settings data in backup is invalid"),
                                      QStringLiteral("Check that the backup file is not corrupted"),
                                      QString::fromUtf8(e.what())),
                             nullptr};
    }
    // The map is validated directly. Failing validation still yields backup_valid true, with the
    // counts showing the issues.
    const auto validation = record.validate();
    const auto metadata = document->value("export_metadata", OrderedJson::object());
    // Uses the same rule as import_settings, so a missing version also reports requires_migration
    // true.
    const OrderedJson version = raw.value("_settings_version", OrderedJson("0.0"));
    co_return ImportResult{true, std::nullopt,
                           OrderedJson{{"backup_valid", true},
                                       {"settings_version", raw.contains("_settings_version")
                                                                ? utf8(text_or_unknown(raw, "_settings_version"))
                                                                : std::string("Unknown")},
                                       {"export_date", utf8(text_or_unknown(metadata, "export_date_iso"))},
                                       {"total_settings", count_public_keys(raw)},
                                       {"validation_issues", validation.issues.size()},
                                       {"validation_warnings", validation.warnings.size()},
                                       {"validation_status", utf8(to_string(validation.status))},
                                       {"requires_migration", version != OrderedJson("1.0")}}};
  } catch (const std::exception &e) {
    co_return ImportResult{false,
                           error_of("VALIDATION_ERROR", QStringLiteral("Error occurred while validating backup file"),
                                    QStringLiteral("Check the application logs for details"), QString::fromUtf8(e.what())),
                           nullptr};
  }
}

// Synchronous, unlike the other operations. It falls back to settings_ when no record is given,
// and returns an error report when neither exists. Otherwise it returns the report from
// build_settings_report, with the flag true only when the report's status is exactly "valid".
// Exceptions become a status "error" report with suggestions.
ReportResult ConfigurationManager::validate_and_report_settings(std::shared_ptr<AppSettings> record) {
  if (!record) record = settings_;
  if (!record) {
    return {false, OrderedJson{{"status", "error"},
                               {"message", "No settings available for validation"},
                               {"issues", OrderedJson::array()},
                               {"suggestions", {"Load settings first before validation"}}}};
  }
  try {
    auto report = build_settings_report(*record);
    return {report["status"] == "valid", report};
  } catch (const std::exception &e) {
    return {false, OrderedJson{{"status", "error"},
                               {"message", "Validation failed: " + std::string(e.what())},
                               {"issues", OrderedJson::array()},
                               {"suggestions", {"Check application logs for details", "Try reloading settings"}}}};
  }
}

// Takes each "auto_fixable" entry of a fresh report (field, code, message) and calls
// apply_settings_fix on it. Fixes change the record in place. An empty return means no fix exists
// for that code. Otherwise the description and the new value, read back through to_dict, are
// recorded. A save happens only for the loaded settings.
QCoro::Task<ReportResult> ConfigurationManager::apply_automatic_fixes(std::shared_ptr<AppSettings> record) {
  if (!record) record = settings_;
  if (!record) {
    co_return ReportResult{false, OrderedJson{{"status", "error"},
                                              {"message", "No settings available for fixing"},
                                              {"fixes_applied", OrderedJson::array()},
                                              {"fixes_failed", OrderedJson::array()}}};
  }
  try {
    const auto report = build_settings_report(*record);
    OrderedJson applied = OrderedJson::array(), failed = OrderedJson::array();
    bool updated = false;
    for (const auto &issue : report["auto_fixable"]) {
      // These are read outside the per-issue try. A missing or non-string field or code therefore
      // ends the whole call in the outer error report.
      const QString field = QString::fromStdString(issue["field"].get<std::string>());
      const QString code = QString::fromStdString(issue["code"].get<std::string>());
      try {
        const QString fix = apply_settings_fix(*record, field, code);
        if (fix.isEmpty()) {
          failed.push_back({{"field", issue["field"]}, {"issue", issue["message"]}, {"error", "No fix available for " + code.toStdString()}});
          continue;
        }
        applied.push_back({{"field", issue["field"]}, {"issue", issue["message"]}, {"fix_applied", utf8(fix)},
                           {"new_value", record->to_dict()[field.toStdString()]}});
        updated = true;
      } catch (const std::exception &e) {
        failed.push_back({{"field", issue["field"]}, {"issue", issue["message"]}, {"error", std::string("Fix failed: ") + e.what()}});
      }
    }
    OrderedJson result{{"status", "completed"}, {"fixes_applied", applied}, {"fixes_failed", failed}, {"settings_updated", updated}};
    // Fixes on a record other than settings_ stay only in that object. A failed save turns the
    // status into "warning" but keeps the fix lists.
    if (updated && auto_save_ && record == settings_ && !co_await save_settings()) {
      result["status"] = "warning";
      result["message"] = "Fixes applied but failed to save settings";
    }
    // True needs at least one applied fix and no failed fix. A record with nothing fixable
    // therefore gives false with status "completed".
    co_return ReportResult{!applied.empty() && failed.empty(), result};
  } catch (const std::exception &e) {
    co_return ReportResult{false, OrderedJson{{"status", "error"},
                                              {"message", "Fix application failed: " + std::string(e.what())},
                                              {"fixes_applied", OrderedJson::array()},
                                              {"fixes_failed", OrderedJson::array()}}};
  }
}

// Returns fixed guidance data for the case where no virtual microphone is found: a title, a
// message, two suggested tools with links, setup steps and troubleshooting tips. Nothing is looked
// up at run time.
OrderedJson ConfigurationManager::get_no_virtual_mic_guidance() {
  return OrderedJson{
      {"title", "No Virtual Microphone Detected"},
      {"message",
       "To use Ondrel in voice chat applications, you need a virtual audio cable installed. This creates a virtual "
       "microphone that other apps can use as their audio input."},
      {"recommended_software",
       {{{"name", "VB-Audio Virtual Cable"},
         {"url", "https://vb-audio.com/Cable/"},
         {"description", "Free, lightweight virtual audio cable"},
         {"free", true}},
        {{"name", "VoiceMeeter"},
         {"url", "https://vb-audio.com/Voicemeeter/"},
         {"description", "Free audio mixer with virtual cables"},
         {"free", true}}}},
      {"setup_steps",
       {"1. Download and install VB-Audio Virtual Cable", "2. Restart your computer after installation",
        "3. In Ondrel Settings, select 'CABLE Input' as virtual microphone",
        "4. In your voice chat app, select 'CABLE Output' as microphone"}},
      {"troubleshooting",
       {"If device doesn't appear, restart your computer",
        "Make sure to select 'CABLE Input' (not 'CABLE Output') in Ondrel",
        "Check Windows Sound settings to verify device is enabled"}},
  };
}

}  // namespace ondrel
