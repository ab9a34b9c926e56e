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
#include <QStringList>
#include <QVariantMap>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "services/audio_clip.h"
#include "services/core/base_service.h"
#include "services/integrations/audio_backend.h"
#include "services/monitor_audio_service.h"
#include "services/playback_task_table.h"
#include "services/streaming_output.h"
#include "utils/executor.h"

namespace ondrel {

struct VirtualMicrophoneConfig {
  int sample_rate = 48000;  // stream rate for a clip without a format chunk
  int channels = 1;         // stream channels for a clip without a format chunk
  int sample_width = 2;
  int chunk_size = 1024;    // frames per buffer
  int buffer_size = 2048;   // bytes per write in clip playback
  int default_device_index = -1;  // no default: the cable must be chosen
  bool enable_quality_preservation = true;
  double timeout_seconds = 10.0;  // slack on top of the clip's own length
};

class VirtualPlaybackTask : public PlaybackTaskBase {
 public:
  using PlaybackTaskBase::PlaybackTaskBase;
};

// What went wrong when a cable could not be opened, and what the user can do.
struct StreamOpenDiagnosis {
  QString diagnosis;  // logged; empty for the general case
  QStringList guidance;
  QString user_message;
};
StreamOpenDiagnosis diagnose_stream_open_failure(int error_code, const QString &error_text,
                                                 const QString &device_name, int sample_rate, int bits_per_sample,
                                                 int channels);

// Plays speech into a virtual audio cable, so that programs recording from
// the cable's other end hear it as a microphone. Same shape as the speaker
// service; it never plays on the user's speakers instead of the cable.
class VirtualMicrophoneService : public BaseService {
  Q_OBJECT

 public:
  explicit VirtualMicrophoneService(std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);
  ~VirtualMicrophoneService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  std::shared_ptr<VirtualPlaybackTask> play_virtual_microphone(const QByteArray &audio_data,
                                                               std::optional<AudioDevice> device = std::nullopt,
                                                               double volume = 1.0,
                                                               std::shared_ptr<StartGate> start_gate = {});
  bool stop_virtual_playback(const QString &task_id);
  QList<AudioDevice> enumerate_virtual_devices();
  QVariantMap get_health();
  void set_playback_complete_callback(PlaybackCompleteCallback callback) { tasks_.set_complete_callback(std::move(callback)); }
  void set_playback_error_callback(PlaybackErrorCallback callback) { tasks_.set_error_callback(std::move(callback)); }

  std::optional<QString> start_streaming_session(std::optional<AudioDevice> device = std::nullopt,
                                                 int sample_rate = 24000, int channels = 1, int sample_width = 2);
  bool play_audio_chunk(const QByteArray &audio_data, bool is_final = false);
  bool stop_streaming_session();
  bool is_streaming_active();

  std::optional<AudioDevice> current_virtual_device() const { return current_virtual_device_; }
  void set_current_virtual_device(std::optional<AudioDevice> device) { current_virtual_device_ = std::move(device); }
  void set_settings(std::shared_ptr<AppSettings> settings) { settings_ = std::move(settings); }
  const VirtualMicrophoneConfig &config() const { return config_; }
  bool is_initialized() const { return initialized_; }
  int active_task_count() const { return tasks_.size(); }
  std::shared_ptr<VirtualPlaybackTask> task(const QString &task_id) const { return tasks_.find(task_id); }
  // Clips still playing, oldest first.
  std::vector<std::shared_ptr<VirtualPlaybackTask>> active_tasks() const { return tasks_.list(); }

 Q_SIGNALS:
  void playback_completed(const QString &task_id);
  void playback_failed(const QString &task_id, const QString &message);

 private:
  bool validate_virtual_device(int device_index) const;
  void on_worker_finished(const QString &task_id, bool completed, const QString &error);

  std::shared_ptr<AppSettings> settings_;
  VirtualMicrophoneConfig config_;
  Executor executor_{QStringLiteral("VirtualMicrophone"), 1};
  std::shared_ptr<AudioBackend> backend_;
  std::optional<AudioDevice> current_virtual_device_;
  PlaybackTaskTable<VirtualPlaybackTask> tasks_{logger()};
  bool initialized_ = false;
  std::shared_ptr<GuiThreadLink> gui_link_;
  StreamingOutput streaming_{logger(),
                             {"Started virtual mic streaming session {}: {}ch, {}Hz, device={}",
                              "Failed to start virtual mic streaming session: {}",
                              "No active virtual mic streaming session", "Final virtual mic chunk written",
                              "Failed to stream audio chunk to virtual mic: {}", "Virtual mic streaming session stopped",
                              "Failed to stop virtual mic streaming session: {}"}};
};

}  // namespace ondrel
