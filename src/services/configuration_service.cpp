/*
 * Owns the application's settings record and the file it lives in. start makes the folder, removes
 * what interrupted saves left behind and loads; load_settings reads on the pool, falls back to
 * numbered backups and then to defaults, and tells the user about damage. save_settings snapshots
 * the record and writes it on the pool in ticket order, and refuses a file that existed but could
 * not be read when loaded. The update and clear methods change settings_ in place, emit
 * settings_changed naming the fields, and save through save_after_change.
 */
#include "services/configuration_service.h"

#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include "models/tts_model_types.h"
#include "models/voice_selection_check.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/user_notices.h"

namespace ondrel {
namespace {

// Tried first by choose_fallback_voice, as "<name>.wav" in the voice folder.
constexpr auto kDefaultVoice = "Sarira-F";

// Seconds with three decimals: 1234567 ns gives "0.001".
QString seconds_text(const QElapsedTimer &timer) { return QString::number(timer.nsecsElapsed() / 1e9, 'f', 3); }

}  // namespace

// An empty name means "config/settings.json", resolved like any other path.
ConfigurationManager::ConfigurationManager(const QString &config_file, int backup_count, bool auto_save,
                                           int max_workers, QObject *parent)
    : BaseService(QStringLiteral("ConfigurationManager"), "ConfigurationManager", parent),
      config_file_(resolve_app_path(config_file.isEmpty() ? QStringLiteral("config/settings.json") : config_file)),
      backup_count_(backup_count),
      auto_save_(auto_save),
      max_workers_(max_workers) {}

ConfigurationManager::~ConfigurationManager() = default;

Executor &ConfigurationManager::pool() {
  // Made again when missing or shut down, so a start after stop still has workers.
  if (!pool_ || pool_->is_shut_down()) pool_ = std::make_unique<Executor>(QStringLiteral("ConfigManager"), max_workers_);
  return *pool_;
}

QCoro::Task<bool> ConfigurationManager::start() {
  try {
    _update_status(ServiceStatus::STARTING);
    pool();
    if (!QDir().mkpath(QFileInfo(config_file_).absolutePath())) {
      throw std::runtime_error(("Cannot create settings folder for " + config_file_).toStdString());
    }
    for (const QString &leftover : settings_io::remove_stale_leftovers(config_file_))
      logger()->info("Removed what an interrupted save left behind: {}", leftover);
    // Runs after the leftovers are removed.
    co_await load_settings();
    _update_status(ServiceStatus::RUNNING);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to start ConfigurationManager: {}", e.what());
  }
  // Reached only after an exception.
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

QCoro::Task<bool> ConfigurationManager::stop() {
  try {
    _update_status(ServiceStatus::STOPPING);
    // Saved before the pool shuts down, since save_settings writes on the pool.
    if (settings_ && auto_save_) co_await save_settings();
    if (pool_) pool_->shutdown();
    pool_.reset();
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to stop ConfigurationManager: {}", e.what());
  }
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

QCoro::Task<HealthResult> ConfigurationManager::health_check() {
  try {
    // Checked in this order, and the first problem found is the one reported.
    if (!is_running()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("SERVICE_NOT_RUNNING"),
                                                QStringLiteral("ConfigurationManager service is not running"), {},
                                                QStringLiteral("Start the ConfigurationManager service"))};
    }
    const QFileInfo info(config_file_);
    if (info.exists() && !info.isFile()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("CONFIG_FILE_INVALID"),
                                                QStringLiteral("Config file path is not a file: %1").arg(config_file_),
                                                {}, QStringLiteral("Remove the invalid config path"))};
    }
    // A missing file passes here, since loading creates defaults; an existing one must be readable
    // by this process.
    if (info.exists() && ::access(QFile::encodeName(config_file_).constData(), R_OK) != 0) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("CONFIG_FILE_NO_ACCESS"),
                                                QStringLiteral("Cannot read config file: %1").arg(config_file_), {},
                                                QStringLiteral("Check file permissions"))};
    }
    // Running without settings is a warning, not an error.
    if (!settings_) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("NO_SETTINGS_LOADED"),
                                                QStringLiteral("No settings are currently loaded"), {},
                                                QStringLiteral("Load settings from file or create defaults"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Failed to check ConfigurationManager service health"),
                                              QString::fromUtf8(e.what()))};
  }
}

QCoro::Task<std::shared_ptr<AppSettings>> ConfigurationManager::load_settings(QString file) {
  // An explicit file is resolved the same way as config_file_.
  const QString load_file = file.isEmpty() ? config_file_ : resolve_app_path(file);
  logger()->info("Loading settings from: {}", load_file);
  QElapsedTimer timer;
  timer.start();
  std::shared_ptr<AppSettings> record;
  try {
    // Copied so the pool task does not reach into this object.
    const int count = backup_count_;
    auto read_file = [load_file, count] { return settings_io::read_settings_file(load_file, count); };
    auto outcome = co_await pool().run(read_file);
    bool save_record = false;
    // A file that exists but cannot be read still holds the user's settings:
    // nothing may be written over it until a load has read it.
    if (outcome.status == settings_io::ReadStatus::UNREADABLE) {
      unreadable_file_ = load_file;
    } else if (unreadable_file_ == load_file) {
      unreadable_file_.clear();
    }
    if (outcome.status == settings_io::ReadStatus::OK || outcome.status == settings_io::ReadStatus::REPAIRED) {
      // OK and REPAIRED both use the data read; REPAIRED also tells the user.
      record = std::make_shared<AppSettings>(AppSettings::from_dict(outcome.data));
      logger()->info("Settings loaded successfully from {}", load_file);
      if (outcome.status == settings_io::ReadStatus::REPAIRED) {
        tell_user_about_damage(load_file, outcome.kept_damaged_copy,
                               outcome.filled_count > 0
                                   ? QStringLiteral("it was repaired, and %1 settings came from %2")
                                         .arg(outcome.filled_count)
                                         .arg(outcome.filled_from)
                                   : QStringLiteral("it was repaired"));
      }
      // Only for OK: a repaired file already reported the copy it kept.
      if (!record->mistyped_values.empty() && outcome.status == settings_io::ReadStatus::OK) {
        // Values of the wrong type are kept as they stand, but the file as
        // it was is kept too before any save writes over it.
        QStringList names;
        for (const auto &[name, value] : record->mistyped_values) names << QString::fromStdString(name);
        // Errors are caught inside the pool task, so a failed copy reaches the notice as an empty
        // path.
        auto keep_copy = [load_file]() -> QString {
          try {
            return settings_io::keep_settings_copy(load_file);
          } catch (const std::exception &e) {
            get_logger("ConfigurationManager")->error("Could not keep a copy of {}: {}", load_file, e.what());
            return {};
          }
        };
        const QString copy = co_await pool().run(keep_copy);
        tell_user_about_damage(load_file, copy,
                               QStringLiteral("%1 of its settings have values of the wrong type (%2); they are "
                                              "left as they are")
                                   .arg(names.size())
                                   .arg(names.join(QStringLiteral(", "))));
      }
    } else {
      // A missing file is expected on a first start, so only other failures warn.
      if (outcome.status != settings_io::ReadStatus::MISSING) {
        logger()->warn("Failed to load settings from {}, trying backups before defaults", load_file);
      }
      // The last good copies come first: defaults only when no backup is usable.
      auto read_backups = [load_file, count]() -> std::optional<std::pair<QString, OrderedJson>> {
        // Tries ".bak1", ".bak2" and on up to backup_count_; the first that holds a non-empty JSON
        // object wins.
        for (int i = 1; i <= count; ++i) {
          const QString candidate = settings_io::sibling_path(load_file, QStringLiteral(".bak%1").arg(i));
          if (!QFileInfo::exists(candidate)) continue;
          QString error;
          auto data = settings_io::read_json_file(candidate, &error);
          if (data && data->is_object() && !data->empty()) return std::pair{candidate, *data};
          get_logger("ConfigurationManager")->warn("Skipping unreadable backup {}: {}", candidate,
                                                   error.isEmpty() ? QStringLiteral("holds no settings") : error);
        }
        return std::nullopt;
      };
      auto backup = co_await pool().run(read_backups);
      // Damage names where the settings came from; an unreadable file gets one error notice per
      // path.
      if (outcome.status == settings_io::ReadStatus::DAMAGED) {
        tell_user_about_damage(load_file, outcome.kept_damaged_copy,
                               backup ? QStringLiteral("the settings were taken from %1").arg(backup->first)
                                      : QStringLiteral("the default settings are used"));
      } else if (outcome.status == settings_io::ReadStatus::UNREADABLE) {
        UserNotices::instance().post_once(
            QStringLiteral("settings-unreadable:") + load_file, QStringLiteral("Settings"),
            QStringLiteral("%1 cannot be read; it is left as it is and changes are not saved until it can be read")
                .arg(load_file),
            QStringLiteral("error"));
      }
      if (backup) {
        logger()->warn("Loaded settings from backup file: {}", backup->first);
        record = std::make_shared<AppSettings>(AppSettings::from_dict(backup->second));
        // A damaged file was set aside: put the recovered settings back in place.
        save_record = outcome.status == settings_io::ReadStatus::DAMAGED;
      } else {
        if (outcome.status == settings_io::ReadStatus::MISSING) {
          logger()->info("No config file found at {}, creating defaults", load_file);
        } else {
          logger()->warn("Failed to load settings from {}, using defaults", load_file);
        }
        record = std::make_shared<AppSettings>(AppSettings::create());
        // Defaults are written for a missing or damaged file, never over an unreadable one.
        save_record = outcome.status != settings_io::ReadStatus::UNREADABLE;
      }
    }
    // Set before saving because save_settings writes settings_.
    settings_ = record;
    if (save_record && auto_save_) co_await save_settings(load_file);
    // Validation only logs; settings with issues are still used.
    const auto result = record->validate();
    if (!result.is_valid) {
      logger()->warn("Loaded settings have validation issues: {}", result.summary);
      for (const auto &issue : result.issues) logger()->warn("  {}: {}", issue.field, issue.message);
    }
    // Counted only on this path, not on the fallback after an exception.
    ++load_count_;
    last_load_time_ = now_epoch_seconds();
    logger()->info("Settings load took {} seconds", seconds_text(timer));
    co_return record;
  } catch (const std::exception &e) {
    logger()->error("Error loading settings from {}: {}", load_file, e.what());
  }
  logger()->warn("Creating default settings as fallback");
  // After an exception the defaults replace settings_ in memory but are not saved.
  settings_ = std::make_shared<AppSettings>(AppSettings::create());
  co_return settings_;
}

QCoro::Task<bool> ConfigurationManager::save_settings(QString file) {
  if (!settings_) {
    logger()->warn("No settings to save");
    co_return false;
  }
  const QString save_file = file.isEmpty() ? config_file_ : resolve_app_path(file);
  // The file that held unseen settings at load is never written by this manager until a load reads
  // it.
  if (save_file == unreadable_file_) {
    logger()->error("Not saving settings: {} could not be read when loading, so it still holds settings nobody has "
                    "seen; it is left as it is",
                    save_file);
    UserNotices::instance().post_once(
        QStringLiteral("settings-unreadable:") + save_file, QStringLiteral("Settings"),
        QStringLiteral("%1 cannot be read; it is left as it is and changes are not saved until it can be read")
            .arg(save_file),
        QStringLiteral("error"));
    co_return false;
  }
  try {
    const auto result = settings_->validate();
    if (!result.is_valid) logger()->warn("Saving settings with validation issues: {}", result.summary);
    // Taken now, so changes made to settings_ while the write runs are not mixed into it.
    OrderedJson snapshot = settings_->to_dict();
    // Tickets are taken in call order on this side; write_in_order skips a snapshot older than one
    // already written, so a slow earlier save cannot overwrite a later one.
    const quint64 ticket = sequencer_->take_ticket();
    QElapsedTimer timer;
    timer.start();
    // The task captures copies only and holds the sequencer by shared_ptr, so it does not depend
    // on this object.
    auto write_file = [sequencer = sequencer_, ticket, snapshot = std::move(snapshot), save_file,
                       count = backup_count_]() -> std::optional<QString> {
      auto log = get_logger("ConfigurationManager");
      try {
        const bool current = sequencer->write_in_order(ticket, [&] {
          settings_io::write_settings_file(save_file, snapshot, count, [&](const std::string &error) {
            log->error("Failed to create backup of {}: {}", save_file, error);
          });
        });
        if (!current) log->info("Skipped an older settings snapshot; a newer one is already saved");
        // A skipped older snapshot still counts as success.
        return std::nullopt;
      } catch (const std::exception &e) {
        log->error("Error writing settings file {}: {}", save_file, e.what());
        return QString::fromUtf8(e.what());
      }
    };
    const std::optional<QString> failure = co_await pool().run(write_file);
    const QString notice_key = QStringLiteral("settings-save:") + save_file;
    if (!failure) {
      ++save_count_;
      last_save_time_ = now_epoch_seconds();
      logger()->info("Settings saved to {} in {} seconds", save_file, seconds_text(timer));
      // Forgetting the key lets post_once report the next failure again.
      UserNotices::instance().forget(notice_key);  // a later failure is news again
      co_return true;
    }
    logger()->error("Failed to save settings to {}", save_file);
    UserNotices::instance().post_once(notice_key, QStringLiteral("Settings"),
                                      QStringLiteral("Settings could not be saved to %1: %2").arg(save_file, *failure),
                                      QStringLiteral("error"));
  } catch (const std::exception &e) {
    logger()->error("Error saving settings to {}: {}", save_file, e.what());
  }
  // Reached after a failed write or an exception.
  co_return false;
}

void ConfigurationManager::tell_user_about_damage(const QString &file, const QString &copy, const QString &what_now) {
  const QString kept = copy.isEmpty() ? QStringLiteral("no copy of it could be kept")
                                      : QStringLiteral("the file as it was is kept as %1").arg(copy);
  // The key holds the copy's path, so a new damaged copy is reported while the same one is not
  // repeated.
  UserNotices::instance().post_once(QStringLiteral("settings-damaged:") + file + copy, QStringLiteral("Settings"),
                                    QStringLiteral("%1 could not be read as it should be: %2; %3")
                                        .arg(file, what_now, kept),
                                    QStringLiteral("warning"));
}

QCoro::Task<bool> ConfigurationManager::reload_settings() {
  try {
    co_await load_settings();
    // load_settings sets settings_ on each of its paths, so this is true unless it throws.
    co_return settings_ != nullptr;
  } catch (const std::exception &e) {
    logger()->error("Failed to reload settings: {}", e.what());
  }
  co_return false;
}

QCoro::Task<bool> ConfigurationManager::save_after_change() {
  // With auto-save off the change stays in memory and counts as success.
  if (!auto_save_) co_return true;
  co_return co_await save_settings();
}

void ConfigurationManager::announce_change(const QStringList &changed_fields) {
  if (settings_) Q_EMIT settings_changed(settings_, changed_fields);
}

QCoro::Task<bool> ConfigurationManager::apply_settings(std::shared_ptr<AppSettings> settings) {
  if (!settings) co_return false;
  // Saves even with auto-save off.
  settings_ = std::move(settings);
  announce_change({});
  co_return co_await save_settings();
}

QCoro::Task<bool> ConfigurationManager::update_emotion_selection(QString emotion_id, std::optional<QString> custom_text) {
  if (!settings_) {
    logger()->warn("No settings loaded, cannot update emotion selection");
    co_return false;
  }
  QStringList changed;
  // Only fields that differ are named; with no change there is no signal and no save.
  if (settings_->selected_emotion != emotion_id) changed << QStringLiteral("selected_emotion");
  // A null custom_text leaves the stored text alone.
  if (custom_text && settings_->custom_emotion_text != custom_text) changed << QStringLiteral("custom_emotion_text");
  if (changed.isEmpty()) co_return true;
  settings_->selected_emotion = emotion_id;
  // A value of the right type was set, so the mistyped record is dropped and not written back.
  settings_->mistyped_values.erase("selected_emotion");
  if (custom_text) {
    settings_->custom_emotion_text = custom_text;
    settings_->mistyped_values.erase("custom_emotion_text");
  }
  announce_change(changed);
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::update_voice_selection(std::optional<QString> profile_name) {
  if (!settings_) {
    logger()->warn("No settings loaded, cannot update voice selection");
    co_return false;
  }
  const QString old_selection = settings_->selected_voice_profile.value_or(QStringLiteral("None"));
  // An empty name counts as no selection.
  if (profile_name && profile_name->isEmpty()) profile_name.reset();
  settings_->selected_voice_profile = profile_name;
  settings_->mistyped_values.erase("selected_voice_profile");
  // The recent list changes only for a real name.
  if (profile_name) settings_->update_recent_voice_profile(*profile_name);
  logger()->info("Voice selection updated: '{}' -> '{}'", old_selection, profile_name.value_or(QStringLiteral("None")));
  announce_change({QStringLiteral("selected_voice_profile"), QStringLiteral("recent_voice_profiles")});
  co_return co_await save_after_change();
}

std::optional<QString> ConfigurationManager::get_voice_selection() const {
  return settings_ ? settings_->selected_voice_profile : std::nullopt;
}

QString ConfigurationManager::voice_folder_of(const AppSettings *settings) const {
  return resolve_app_path(settings ? settings->voice_files_directory : QStringLiteral("voice_files"));
}

QCoro::Task<std::optional<QString>> ConfigurationManager::restore_voice_selection() {
  try {
    // No selection at all goes straight to the fallback.
    if (!settings_ || !settings_->selected_voice_profile || settings_->selected_voice_profile->isEmpty()) {
      co_return co_await choose_fallback_voice();
    }
    const QString selected = *settings_->selected_voice_profile;
    const QString voice_folder = voice_folder_of(settings_.get());
    if (!QFileInfo(voice_folder).isDir()) {
      logger()->warn("Voice files directory not found: {}", voice_folder);
      co_return co_await choose_fallback_voice();
    }
    // Custom voice speakers are accepted without checking any file.
    if (custom_voice_speakers().contains(selected)) co_return selected;

    // The file check runs on the pool.
    auto check_voice = [voice_folder, selected] { return check_saved_voice(voice_folder, selected); };
    const auto check = co_await pool().run(check_voice);
    switch (check.verdict) {
      case SavedVoiceCheck::Verdict::FOUND:
        co_return selected;
      case SavedVoiceCheck::Verdict::NOT_FOUND:
        logger()->warn("Voice file not found for profile: {}", selected);
        break;
      case SavedVoiceCheck::Verdict::EMPTY_FILE:
        logger()->warn("Voice file is missing or empty: {}", check.detail);
        break;
    }
    // Logged besides the verdict; the fallback follows.
    if (check.embedding_folder_without_prompt) {
      logger()->warn("Embedding voice directory exists but no embedding.pt found: {}", selected);
    }
  } catch (const std::exception &e) {
    logger()->error("Error restoring voice selection: {}", e.what());
  }
  // Every path that does not return the selection ends here, including exceptions.
  co_return co_await choose_fallback_voice();
}

QCoro::Task<std::optional<QString>> ConfigurationManager::choose_fallback_voice() {
  try {
    const QString folder = voice_folder_of(settings_.get());
    const QFileInfo default_voice(QDir(folder).filePath(QStringLiteral("%1.wav").arg(QLatin1String(kDefaultVoice))));
    // The default voice counts only as a non-empty file.
    if (default_voice.isFile() && default_voice.size() > 0) {
      logger()->info("Falling back to default voice: {}", kDefaultVoice);
      // The fallback is stored through update_voice_selection, which saves when auto-save is on.
      co_await update_voice_selection(QString::fromLatin1(kDefaultVoice));
      co_return QString::fromLatin1(kDefaultVoice);
    }
    if (QFileInfo(folder).isDir()) {
      // An empty recording is no voice: never fall back to one.
      auto wavs = QDir(folder).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Unsorted);
      wavs.removeIf([](const QFileInfo &wav) { return wav.size() == 0; });
      if (!wavs.isEmpty()) {
        // completeBaseName keeps inner dots: "a.b.wav" gives "a.b".
        const QString first_voice = wavs.first().completeBaseName();
        logger()->info("Falling back to first available voice: {}", first_voice);
        co_await update_voice_selection(first_voice);
        co_return first_voice;
      }
    }
    // The built-in speakers are voices too, on every machine: the first of them rather than
    // no voice at all.
    const QString speaker = first_builtin_speaker();
    logger()->info("No recording to fall back to in {}; falling back to built-in speaker: {}", folder, speaker);
    co_await update_voice_selection(speaker);
    co_return speaker;
  } catch (const std::exception &e) {
    logger()->error("Error choosing fallback voice: {}", e.what());
    // On error the selection is cleared in memory only.
    if (settings_) settings_->selected_voice_profile.reset();
  }
  co_return std::nullopt;
}

QCoro::Task<bool> ConfigurationManager::update_monitor_device(QString device_id, QString device_name,
                                                              std::optional<QString> host_api) {
  if (!settings_) {
    logger()->error("No settings loaded, cannot update monitor device");
    co_return false;
  }
  const QString old_device = settings_->monitor_device_name.value_or(QStringLiteral("None"));
  settings_->monitor_device_id = device_id;
  settings_->monitor_device_name = device_name;
  // All three are replaced; a null host_api clears the stored one.
  settings_->monitor_device_host_api = host_api;
  // Only the id's mistyped record is dropped.
  settings_->mistyped_values.erase("monitor_device_id");
  logger()->info("Monitor device updated: '{}' -> '{}' (id={})", old_device, device_name, device_id);
  announce_change({QStringLiteral("monitor_device_id"), QStringLiteral("monitor_device_name"), QStringLiteral("monitor_device_host_api")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::update_virtual_microphone_device(QString device_id, QString device_name,
                                                                         std::optional<QString> host_api) {
  if (!settings_) {
    logger()->error("No settings loaded, cannot update virtual microphone device");
    co_return false;
  }
  const QString old_device = settings_->virtual_microphone_device_name.value_or(QStringLiteral("None"));
  settings_->virtual_microphone_device_id = device_id;
  settings_->virtual_microphone_device_name = device_name;
  settings_->virtual_microphone_device_host_api = host_api;
  settings_->mistyped_values.erase("virtual_microphone_device_id");
  logger()->info("Virtual mic device updated: '{}' -> '{}' (id={})", old_device, device_name, device_id);
  announce_change({QStringLiteral("virtual_microphone_device_id"), QStringLiteral("virtual_microphone_device_name"), QStringLiteral("virtual_microphone_device_host_api")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::update_create_virtual_microphone(bool wanted) {
  if (!settings_) co_return false;
  // A stored value of the wrong type is the user's choice replaced, not kept to be written back.
  const bool mistyped = settings_->mistyped_values.erase("create_virtual_microphone") > 0;
  // A mistyped stored value forces the save even when it equals |wanted|.
  if (settings_->create_virtual_microphone == wanted && !mistyped) co_return true;
  settings_->create_virtual_microphone = wanted;
  logger()->info("Own virtual microphone {}", wanted ? "is made at every start" : "is no longer made");
  announce_change({QStringLiteral("create_virtual_microphone")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::clear_monitor_device() {
  if (!settings_) co_return false;
  settings_->monitor_device_id.reset();
  settings_->monitor_device_name.reset();
  settings_->monitor_device_host_api.reset();
  logger()->info("Monitor device cleared");
  announce_change({QStringLiteral("monitor_device_id"), QStringLiteral("monitor_device_name"), QStringLiteral("monitor_device_host_api")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::clear_virtual_microphone_device() {
  if (!settings_) co_return false;
  settings_->virtual_microphone_device_id.reset();
  settings_->virtual_microphone_device_name.reset();
  settings_->virtual_microphone_device_host_api.reset();
  logger()->info("Virtual microphone device cleared");
  announce_change({QStringLiteral("virtual_microphone_device_id"), QStringLiteral("virtual_microphone_device_name"), QStringLiteral("virtual_microphone_device_host_api")});
  co_return co_await save_after_change();
}

namespace {
OrderedJson device_map(const std::optional<QString> &id, const std::optional<QString> &name,
                       const std::optional<QString> &host_api) {
  // Without an id the device is null, even if a name is stored.
  if (!id) return nullptr;
  // Missing parts become JSON null: id "3", name "Mic", no host API gives
  // {"device_id":"3","device_name":"Mic","host_api":null}.
  auto text = [](const std::optional<QString> &v) { return v ? OrderedJson(v->toStdString()) : OrderedJson(nullptr); };
  return OrderedJson{{"device_id", text(id)}, {"device_name", text(name)}, {"host_api", text(host_api)}};
}
}  // namespace

OrderedJson ConfigurationManager::get_monitor_device() const {
  if (!settings_) return nullptr;
  return device_map(settings_->monitor_device_id, settings_->monitor_device_name, settings_->monitor_device_host_api);
}

OrderedJson ConfigurationManager::get_virtual_microphone_device() const {
  if (!settings_) return nullptr;
  return device_map(settings_->virtual_microphone_device_id, settings_->virtual_microphone_device_name,
                    settings_->virtual_microphone_device_host_api);
}

QCoro::Task<bool> ConfigurationManager::update_window_geometry(int x, int y, int width, int height) {
  if (!settings_) {
    logger()->error("No settings loaded, cannot update window geometry");
    co_return false;
  }
  // Replaces the whole object, including any other keys stored before.
  settings_->window_geometry = OrderedJson{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
  settings_->mistyped_values.erase("window_geometry");
  logger()->info("Window geometry updated: {}x{} at ({}, {})", width, height, x, y);
  announce_change({QStringLiteral("window_geometry")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::update_window_transparency(double transparency) {
  if (!settings_) {
    logger()->error("No settings loaded, cannot update window transparency");
    co_return false;
  }
  // Both ends are allowed: 0.0 and 1.0 pass.
  if (transparency < 0.0 || transparency > 1.0) {
    logger()->error("Invalid transparency value: {}. Must be 0.0-1.0", transparency);
    co_return false;
  }
  settings_->window_transparency = transparency;
  settings_->mistyped_values.erase("window_transparency");
  logger()->info("Window transparency updated: {}", transparency);
  announce_change({QStringLiteral("window_transparency")});
  co_return co_await save_after_change();
}

QCoro::Task<bool> ConfigurationManager::update_always_on_top(bool always_on_top) {
  if (!settings_) {
    logger()->error("No settings loaded, cannot update always-on-top");
    co_return false;
  }
  settings_->always_on_top = always_on_top;
  settings_->mistyped_values.erase("always_on_top");
  logger()->info("Always on top updated: {}", always_on_top);
  announce_change({QStringLiteral("always_on_top")});
  co_return co_await save_after_change();
}

OrderedJson ConfigurationManager::get_window_geometry() const {
  // A stored geometry that is not an object is reported as null.
  return settings_ && settings_->window_geometry.is_object() ? settings_->window_geometry : OrderedJson(nullptr);
}

// Without settings: fully opaque, and on top.
double ConfigurationManager::get_window_transparency() const { return settings_ ? settings_->window_transparency : 1.0; }
bool ConfigurationManager::get_always_on_top() const { return settings_ ? settings_->always_on_top : true; }

QVariantMap ConfigurationManager::get_service_metrics() const {
  // Starts from the base service's status map and adds this manager's fields.
  auto metrics = get_status_info();
  metrics.insert(QStringLiteral("config_file"), config_file_);
  metrics.insert(QStringLiteral("auto_save_enabled"), auto_save_);
  metrics.insert(QStringLiteral("backup_count"), backup_count_);
  metrics.insert(QStringLiteral("load_count"), load_count_);
  metrics.insert(QStringLiteral("save_count"), save_count_);
  // Null until the first load or save.
  metrics.insert(QStringLiteral("last_load_time"), last_load_time_ ? QVariant(*last_load_time_) : QVariant());
  metrics.insert(QStringLiteral("last_save_time"), last_save_time_ ? QVariant(*last_save_time_) : QVariant());
  metrics.insert(QStringLiteral("settings_loaded"), settings_ != nullptr);
  metrics.insert(QStringLiteral("selected_voice"),
                 settings_ && settings_->selected_voice_profile ? QVariant(*settings_->selected_voice_profile) : QVariant());
  return metrics;
}

}  // namespace ondrel
