#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "services/audio_clip.h"
#include "services/core/base_service.h"
#include "services/integrations/audio_backend.h"
#include "services/integrations/windows_audio_client.h"
#include "services/playback_task_table.h"
#include "services/streaming_output.h"
#include "utils/executor.h"

namespace ondrel {

struct MonitorAudioConfig {
  int sample_rate = 48000;  // stream rate for a clip without a format chunk
  int channels = 2;         // stream channels for a clip without a format chunk
  int sample_width = 2;
  int chunk_size = 1024;    // frames per buffer of every stream
  int buffer_size = 4096;   // bytes per write in clip playback
  // A device index used when a clip names no device; empty means the system's
  // default output device.
  std::optional<int> default_device_index;
  bool enable_quality_preservation = true;
  // Slack on top of the clip's own length before a clip that is still
  // writing is given up: a clip always plays to its end.
  double timeout_seconds = 30.0;
};

class MonitorPlaybackTask : public PlaybackTaskBase {
 public:
  MonitorPlaybackTask(QString id, QByteArray data, std::optional<AudioDevice> target, double volume_)
      : PlaybackTaskBase(std::move(id), std::move(data), std::move(target)), volume(volume_) {}
  const double volume;
};

// Plays speech on the user's own speakers or headphones. Each clip runs on
// its own worker thread with its own stream; results reach the GUI thread as
// queued calls (the callbacks and the signals below run there).
class MonitorAudioService : public BaseService {
  Q_OBJECT

 public:
  explicit MonitorAudioService(std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);
  ~MonitorAudioService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  // Returns as soon as the worker has started; empty when nothing can play.
  std::shared_ptr<MonitorPlaybackTask> play_monitor_audio(const QByteArray &audio_data,
                                                          std::optional<AudioDevice> device = std::nullopt,
                                                          double volume = 1.0,
                                                          std::shared_ptr<StartGate> start_gate = {});
  bool stop_monitor_playback(const QString &task_id);
  QList<AudioDevice> enumerate_monitor_devices();
  QVariantMap get_health();
  void set_playback_complete_callback(PlaybackCompleteCallback callback) { tasks_.set_complete_callback(std::move(callback)); }
  void set_playback_error_callback(PlaybackErrorCallback callback) { tasks_.set_error_callback(std::move(callback)); }

  std::optional<QString> start_streaming_session(std::optional<AudioDevice> device = std::nullopt,
                                                 int sample_rate = 24000, int channels = 1, int sample_width = 2);
  bool play_audio_chunk(const QByteArray &audio_data, bool is_final = false);
  bool stop_streaming_session();
  bool is_streaming_active();

  std::optional<AudioDevice> current_monitor_device() const { return current_monitor_device_; }
  void set_current_monitor_device(std::optional<AudioDevice> device) { current_monitor_device_ = std::move(device); }
  void set_settings(std::shared_ptr<AppSettings> settings) { settings_ = std::move(settings); }
  // The device client (for lookups by the controller and the coordinator).
  WindowsAudioClient *audio_client() const { return audio_client_.get(); }
  const MonitorAudioConfig &config() const { return config_; }
  bool is_initialized() const { return initialized_; }
  int active_task_count() const { return tasks_.size(); }
  std::shared_ptr<MonitorPlaybackTask> task(const QString &task_id) const { return tasks_.find(task_id); }
  // Clips still playing, oldest first.
  std::vector<std::shared_ptr<MonitorPlaybackTask>> active_tasks() const { return tasks_.list(); }

 Q_SIGNALS:
  void playback_completed(const QString &task_id);
  void playback_failed(const QString &task_id, const QString &message);

 private:
  struct Shared;
  bool validate_monitor_device(int device_index) const;
  void load_device_from_settings();
  void on_worker_finished(const QString &task_id, bool completed, const QString &error);

  std::shared_ptr<AppSettings> settings_;
  MonitorAudioConfig config_;
  Executor executor_{QStringLiteral("MonitorAudio"), 1};
  std::shared_ptr<AudioBackend> backend_;
  std::shared_ptr<WindowsAudioClient> audio_client_;
  std::optional<AudioDevice> current_monitor_device_;
  PlaybackTaskTable<MonitorPlaybackTask> tasks_{logger()};
  bool initialized_ = false;
  std::shared_ptr<GuiThreadLink> gui_link_;
  StreamingOutput streaming_{logger(),
                             {"Started streaming session {}: {}ch, {}Hz, device={}",
                              "Failed to start streaming session: {}", "No active streaming session",
                              "Final streaming chunk written", "Failed to play audio chunk: {}",
                              "Streaming session stopped", "Failed to stop streaming session: {}"}};
};

}  // namespace ondrel
