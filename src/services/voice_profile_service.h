#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "models/tts_model_types.h"
#include "models/voice_profile.h"
#include "services/core/base_service.h"
#include "services/damaged_embedding_voice.h"
#include "services/voice_profile_cache.h"
#include "utils/async_semaphore.h"
#include "utils/executor.h"

namespace ondrel {

// Knows every voice the user can pick: the built-in speakers, the recordings
// in the voice folder and the embedding voices saved by the studio. Scans on a
// pool of its own, applies results on the GUI thread, and keeps a JSON cache
// of the library and the active voice between runs.
class VoiceProfileManager : public BaseService {
  Q_OBJECT

 public:
  // Relative folders resolve against the application root. An empty cache
  // path means "<config>/.voice_cache.json".
  explicit VoiceProfileManager(const QString &voice_directory = QStringLiteral("voice_files"),
                               const QString &cache_file = {}, double max_duration = 300.0, int max_workers = 4,
                               bool auto_scan = true, QObject *parent = nullptr);
  ~VoiceProfileManager() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  // Scan result map: "success", "total_scanned", "files_processed",
  // "cached_files", "valid_profiles", "invalid_profiles", "profiles",
  // "scan_duration", "scan_directory", "incremental", "rejected_files" (each
  // recording not offered, with "file_path" and "reason"); "error" on failure.
  QCoro::Task<QVariantMap> scan_voice_directory(QString directory = {}, bool incremental = true);
  QCoro::Task<QVariantMap> force_rescan(QString directory = {});

  // Empty name clears the selection. Unknown or invalid voices are refused.
  bool set_active_profile(const QString &profile_name);
  std::optional<VoiceProfile> get_active_profile() const { return active_profile_; }
  std::optional<QwenModelType> get_active_profile_model_type() const;

  std::map<QString, VoiceProfile> get_profiles() const { return profiles_; }
  std::map<QString, VoiceProfile> get_valid_profiles() const;
  // Saved voices found by the last scan that cannot be used, with the reason.
  const std::vector<DamagedVoice> &damaged_voices() const { return damaged_voices_; }

  const QString &voice_directory() const { return voice_directory_; }
  // The controller points the library at another folder, then force_rescan()s.
  void set_voice_directory(const QString &directory);
  const QString &cache_file() const { return cache_file_; }
  double max_duration() const { return max_duration_; }

  // Writes the cache now; false (and a log line) when it cannot be written.
  QCoro::Task<bool> save_cache();
  bool has_pending_cache_save() const;

  struct ScanStatistics {
    int files_found = 0;
    int valid_profiles = 0;
    std::optional<double> last_scan_time;  // seconds since the epoch
  };
  ScanStatistics scan_statistics() const { return statistics_; }

 Q_SIGNALS:
  void profiles_changed();
  void active_profile_changed(const QString &profile_name);

 private:
  struct PendingSave {
    bool cancelled = false;
    bool done = false;
  };

  Executor &pool();
  QCoro::Task<bool> check_folders();
  QCoro::Task<void> load_cache();
  int add_bundled_speakers();
  QCoro::Task<int> scan_embeddings_folder();
  QCoro::Task<bool> write_cache(std::shared_ptr<PendingSave> pending);
  void start_background_save();
  QVariantMap failure_result(const QString &error, int total_scanned) const;
  // Runs body(0) .. body(count - 1) on the pool, each worker taking the next index.
  QCoro::Task<void> run_parallel(size_t count, std::function<void(size_t)> body);

  QString voice_directory_;
  QString cache_file_;
  double max_duration_;
  int max_workers_;
  bool auto_scan_;

  std::unique_ptr<Executor> pool_;
  std::map<QString, VoiceProfile> profiles_;
  std::vector<DamagedVoice> damaged_voices_;
  std::map<QString, ScanStamp> stamps_;  // recordings read by a scan in this run, or matched in the cache
  std::optional<VoiceProfile> active_profile_;
  QString saved_active_name_;  // selection read from the cache, applied once the library is complete
  AsyncMutex scan_lock_;
  AsyncMutex cache_write_lock_;
  std::shared_ptr<PendingSave> pending_save_;
  ScanStatistics statistics_;
};

}  // namespace ondrel
