#pragma once

#include <memory>
#include <optional>
#include <tuple>

#include <QString>

#include "models/app_settings.h"
#include "services/core/base_service.h"
#include "services/settings_file_io.h"
#include "utils/executor.h"

namespace ondrel {

using OperationResult = std::pair<bool, std::optional<OndrelError>>;
using ImportResult = std::tuple<bool, std::optional<OndrelError>, OrderedJson>;
using BackupResult = std::tuple<bool, std::optional<OndrelError>, QString>;
using ReportResult = std::pair<bool, OrderedJson>;

// Owns the settings file and the one shared AppSettings record: loads with
// repair and backup fallback, saves atomically with rotating backups, keeps
// the voice selection and offers export, import and named backups. File work
// runs on the manager's own two "ConfigManager" threads.
class ConfigurationManager : public BaseService {
  Q_OBJECT

 public:
  // |config_file| empty means "config/settings.json" under the application root;
  // a relative path is also taken against the application root.
  explicit ConfigurationManager(const QString &config_file = {}, int backup_count = 3, bool auto_save = true,
                                int max_workers = 2, QObject *parent = nullptr);
  ~ConfigurationManager() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  QCoro::Task<std::shared_ptr<AppSettings>> load_settings(QString file = {});
  QCoro::Task<bool> save_settings(QString file = {});
  std::shared_ptr<AppSettings> get_settings() const { return settings_; }
  QCoro::Task<bool> reload_settings();

  QCoro::Task<bool> update_voice_selection(std::optional<QString> profile_name);
  std::optional<QString> get_voice_selection() const;
  QCoro::Task<std::optional<QString>> restore_voice_selection();

  QCoro::Task<OperationResult> export_settings(QString export_file, bool include_metadata = true);
  QCoro::Task<ImportResult> import_settings(QString import_file, bool validate_before_apply = true,
                                            bool create_backup = true);
  QCoro::Task<BackupResult> create_settings_backup(QString backup_name = {});
  QCoro::Task<ImportResult> restore_settings_backup(QString backup_file);
  QCoro::Task<OrderedJson> list_available_backups();
  QCoro::Task<ImportResult> validate_backup_file(QString backup_file);

  ReportResult validate_and_report_settings(std::shared_ptr<AppSettings> record = {});
  QCoro::Task<ReportResult> apply_automatic_fixes(std::shared_ptr<AppSettings> record = {});

  QCoro::Task<bool> update_monitor_device(QString device_id, QString device_name, std::optional<QString> host_api = {});
  QCoro::Task<bool> update_virtual_microphone_device(QString device_id, QString device_name,
                                                     std::optional<QString> host_api = {});
  // Whether the program's own virtual microphone is made again at every start.
  QCoro::Task<bool> update_create_virtual_microphone(bool wanted);
  QCoro::Task<bool> clear_monitor_device();
  QCoro::Task<bool> clear_virtual_microphone_device();
  OrderedJson get_monitor_device() const;
  OrderedJson get_virtual_microphone_device() const;
  QCoro::Task<bool> update_window_geometry(int x, int y, int width, int height);
  QCoro::Task<bool> update_window_transparency(double transparency);
  QCoro::Task<bool> update_always_on_top(bool always_on_top);
  OrderedJson get_window_geometry() const;
  double get_window_transparency() const;
  bool get_always_on_top() const;
  static OrderedJson get_no_virtual_mic_guidance();

  // Makes |settings| the one record (the settings dialog applied it), announces it and saves it.
  QCoro::Task<bool> apply_settings(std::shared_ptr<AppSettings> settings);
  // The emotion in use: a preset id, or "custom" with its instruction.
  QCoro::Task<bool> update_emotion_selection(QString emotion_id, std::optional<QString> custom_text = std::nullopt);
  QVariantMap get_service_metrics() const;

  const QString &config_file() const { return config_file_; }
  int backup_count() const { return backup_count_; }
  bool auto_save() const { return auto_save_; }

 Q_SIGNALS:
  // The record changed. |changed_fields| names the fields that changed; empty
  // when the whole record was replaced. Listeners read the record itself.
  void settings_changed(std::shared_ptr<ondrel::AppSettings> settings, QStringList changed_fields);

 private:
  void announce_change(const QStringList &changed_fields);
  Executor &pool();
  QCoro::Task<bool> save_after_change();
  QCoro::Task<std::optional<QString>> choose_fallback_voice();
  OrderedJson build_export(const AppSettings &settings, bool include_metadata) const;
  QCoro::Task<std::optional<OrderedJson>> read_import_file(QString file);
  QString voice_folder_of(const AppSettings *settings) const;
  // Tells the user, once, that |file| was not sound, what was done and where its copy is.
  void tell_user_about_damage(const QString &file, const QString &copy, const QString &what_now);

  QString config_file_;
  int backup_count_;
  bool auto_save_;
  int max_workers_;
  std::shared_ptr<AppSettings> settings_;
  std::unique_ptr<Executor> pool_;
  // Shared with the workers so an abandoned write never touches a dead manager.
  std::shared_ptr<settings_io::SaveSequencer> sequencer_ = std::make_shared<settings_io::SaveSequencer>();
  // A settings file that existed but could not be read at the last load;
  // saves never write over it.
  QString unreadable_file_;
  int load_count_ = 0;
  int save_count_ = 0;
  std::optional<double> last_load_time_;
  std::optional<double> last_save_time_;
};

}  // namespace ondrel
