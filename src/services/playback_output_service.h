#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QString>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "platform/audio_endpoint_bridge.h"
#include "services/audio_clip.h"
#include "services/core/base_service.h"
#include "services/integrations/audio_backend.h"
#include "services/integrations/windows_audio_client.h"
#include "services/playback_task_table.h"
#include "services/playback_role.h"
#include "utils/executor.h"

namespace ondrel {

class CableSpeechBus;

// One clip on one output. The volume is applied only by outputs that scale.
class PlaybackTask : public PlaybackTaskBase {
 public:
  PlaybackTask(QString id, QByteArray data, std::optional<AudioDevice> target, double volume_ = 1.0)
      : PlaybackTaskBase(std::move(id), std::move(data), std::move(target)), volume(volume_) {}
  const double volume;
};

// Plays sound on one output, the speakers or the cable (its role): each
// clip or feed on its own worker thread with its own blocking stream. Results
// reach the GUI thread as queued calls (the callbacks and signals run there).
class PlaybackOutputService : public BaseService {
  Q_OBJECT

 public:
  PlaybackOutputService(PlaybackRole role, std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);
  ~PlaybackOutputService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  // Returns as soon as the worker has started; empty when nothing can play.
  std::shared_ptr<PlaybackTask> play_clip(const QByteArray &audio_data, std::optional<AudioDevice> device = std::nullopt,
                                          double volume = 1.0, std::shared_ptr<StartGate> start_gate = {});
  // The same for PCM that may still be arriving (streamed speech).
  std::shared_ptr<PlaybackTask> play_feed(std::shared_ptr<PcmFeed> feed, std::optional<AudioDevice> device,
                                          double volume, std::shared_ptr<StartGate> start_gate = {});
  bool stop_playback(const QString &task_id);
  // Stops every clip of this output at once.
  void stop_all();

  // The devices this output may play on: every output endpoint for the
  // speakers, the endpoints that look like a cable for the cable.
  QList<AudioDevice> enumerate_devices();
  std::optional<AudioDevice> current_device() const { return current_device_; }
  void set_current_device(std::optional<AudioDevice> device) { current_device_ = std::move(device); }
  QVariantMap get_health();
  // The speakers' device client (host API and format diagnostics); empty for the cable.
  WindowsAudioClient *audio_client() const { return audio_client_.get(); }
  OutputRole role() const { return role_.role; }

  void set_playback_complete_callback(PlaybackCompleteCallback callback) { tasks_.set_complete_callback(std::move(callback)); }
  void set_playback_error_callback(PlaybackErrorCallback callback) { tasks_.set_error_callback(std::move(callback)); }
  void set_settings(std::shared_ptr<AppSettings> settings) { settings_ = std::move(settings); }
  // Speech for a cable that the microphone passes into joins that flow.
  void set_speech_bus(std::shared_ptr<CableSpeechBus> bus) { speech_bus_ = std::move(bus); }
  const PlaybackOutputConfig &config() const { return role_.config; }
  bool is_initialized() const { return initialized_; }
  int active_task_count() const { return tasks_.size(); }
  std::shared_ptr<PlaybackTask> task(const QString &task_id) const { return tasks_.find(task_id); }
  // Clips still playing, oldest first.
  std::vector<std::shared_ptr<PlaybackTask>> active_tasks() const { return tasks_.list(); }

 Q_SIGNALS:
  // The output took the first sample of the clip: it is really playing.
  void playback_started(const QString &task_id);
  void playback_completed(const QString &task_id);
  void playback_failed(const QString &task_id, const QString &message);
  // The clip's worker has ended, whatever the outcome (read it from the task).
  void playback_ended(const QString &task_id, ondrel::PlaybackStatus status, const QString &error);

 private:
  // The device a clip plays on; |refuse| set means nothing can play.
  std::optional<AudioDevice> clip_device(const std::optional<AudioDevice> &given, bool &refuse);
  // Whether these bytes may become a task at all.
  bool accepts_clip(const QByteArray &audio_data);
  // Runs once the audio library is ready, before the service counts as running.
  void on_backend_ready();
  int default_device_index() const;
  // The device check of this role (output channels; the role's log lines).
  bool device_usable(int device_index) const;
  bool has_backend() const { return backend_ && backend_->has_instance(); }
  PortAudioSession &session() const { return backend_->pa_instance(); }
  // The output-capable devices of this service's audio library instance.
  std::vector<std::pair<int, AudioDeviceInfo>> output_devices() const;
  std::shared_ptr<PlaybackTask> launch(const QByteArray &audio_data, std::shared_ptr<PcmFeed> feed,
                                       std::optional<AudioDevice> device, double volume,
                                       std::shared_ptr<StartGate> start_gate);
  void on_worker_finished(const QString &task_id, bool completed, const QString &error);

  const PlaybackRole role_;
  Executor executor_;
  std::shared_ptr<AudioBackend> backend_;
  PlaybackTaskTable<PlaybackTask> tasks_{logger()};
  bool initialized_ = false;
  std::shared_ptr<GuiThreadLink> gui_link_;
  std::shared_ptr<AppSettings> settings_;
  std::shared_ptr<WindowsAudioClient> audio_client_;
  std::optional<AudioDevice> current_device_;
  std::shared_ptr<CableSpeechBus> speech_bus_;
};

}  // namespace ondrel
