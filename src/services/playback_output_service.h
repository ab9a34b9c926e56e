#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "platform/audio_endpoint_bridge.h"
#include "services/audio_clip.h"
#include "services/core/base_service.h"
#include "services/integrations/audio_backend.h"
#include "services/integrations/windows_audio_client.h"
#include "services/playback_task_table.h"
#include "services/streaming_output.h"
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

// The fixed values of one output.
struct PlaybackOutputConfig {
  int sample_rate = 48000;  // stream rate for a clip without a format chunk
  int channels = 2;         // stream channels for a clip without a format chunk
  int sample_width = 2;
  int chunk_size = 1024;   // frames per buffer of every stream
  int buffer_size = 4096;  // bytes per write in clip playback
  // The device index a clip without a device plays on; empty means the
  // system's default output.
  std::optional<int> default_device_index;
  bool enable_quality_preservation = true;
  // Slack on top of the clip's own length before a clip that is still
  // writing is given up: a clip always plays to its end.
  double timeout_seconds = 30.0;
};

// What makes one output differ from the other: its texts and its few
// different rules. Everything else is written once, in PlaybackOutputService.
struct PlaybackRole {
  const char *output_label;       // "Monitor", "Virtual microphone" (log lines)
  const char *task_prefix;        // clip ids: "<prefix>_<n>_<seconds>"
  const char *thread_prefix;      // worker thread names
  const char *stream_prefix;      // streaming session ids
  const char *device_unavailable; // task failure when the device check fails, %1 = index
  bool scales_volume;             // applies the task's volume to the PCM
  bool falls_back_to_default_output;  // a refused stream is retried on the default output
  bool diagnoses_open_failure;    // explains a refused stream (cable chosen wrongly...)
  bool describes_checked_device;  // logs the device it checks, warns about "CABLE Output"
  bool logs_stream_diagnostics;   // host API and format checks through the device client
  bool warns_without_device;      // a clip without a device is worth a warning
  StreamingOutputTexts streaming_texts;
  // How its streams show in the sound server, and whether they may be moved
  // to another output there.
  OutputStreamLabel stream_label;
};

// Plays speech on one output: each clip on its own worker thread with its
// own blocking stream, plus one streaming session fed chunk by chunk. Results
// reach the GUI thread as queued calls (the callbacks and signals run there).
// The speaker and the virtual-microphone services are two roles of this class.
class PlaybackOutputService : public BaseService {
  Q_OBJECT

 public:
  ~PlaybackOutputService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;

  // Returns as soon as the worker has started; empty when nothing can play.
  std::shared_ptr<PlaybackTask> play_clip(const QByteArray &audio_data, std::optional<AudioDevice> device,
                                          double volume, std::shared_ptr<StartGate> start_gate = {});
  // The same for PCM that may still be arriving (streamed speech).
  std::shared_ptr<PlaybackTask> play_feed(std::shared_ptr<PcmFeed> feed, std::optional<AudioDevice> device,
                                          double volume, std::shared_ptr<StartGate> start_gate = {});
  bool stop_playback(const QString &task_id);
  // Stops every clip of this output and its streaming session at once.
  void stop_all();

  std::optional<QString> start_streaming_session(std::optional<AudioDevice> device = std::nullopt,
                                                 int sample_rate = 24000, int channels = 1, int sample_width = 2);
  bool play_audio_chunk(const QByteArray &audio_data, bool is_final = false);
  bool stop_streaming_session();
  // Drops what the streaming session still holds, at once.
  bool abort_streaming_session();
  bool is_streaming_active();
  // When the streaming session handed its first sample to the audio library.
  std::optional<std::chrono::steady_clock::time_point> streaming_first_write_time() {
    return streaming_.first_write_time();
  }

  void set_playback_complete_callback(PlaybackCompleteCallback callback) { tasks_.set_complete_callback(std::move(callback)); }
  void set_playback_error_callback(PlaybackErrorCallback callback) { tasks_.set_error_callback(std::move(callback)); }
  void set_settings(std::shared_ptr<AppSettings> settings) { settings_ = std::move(settings); }
  // Speech for a cable that the microphone passes into joins that flow.
  void set_speech_bus(std::shared_ptr<CableSpeechBus> bus) { speech_bus_ = std::move(bus); }
  const PlaybackOutputConfig &config() const { return config_; }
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

 protected:
  PlaybackOutputService(const QString &service_name, const std::string &class_name, PlaybackRole role,
                        PlaybackOutputConfig config, std::shared_ptr<AppSettings> settings, QObject *parent);

  // The device a clip plays on; |refuse| set means nothing can play.
  virtual std::optional<AudioDevice> clip_device(const std::optional<AudioDevice> &given, bool &refuse) = 0;
  // The device index a streaming session opens; empty when there is none.
  virtual std::optional<int> streaming_device_index(PortAudioSession &session,
                                                    const std::optional<AudioDevice> &given) = 0;
  // Whether these bytes may become a task at all.
  virtual bool accepts_clip(const QByteArray &) { return true; }
  // Runs once the audio library is ready, before the service counts as running.
  virtual void on_backend_ready() {}

  // The device check of this role (output channels; the role's log lines).
  bool device_usable(int device_index) const;
  bool has_backend() const { return backend_ && backend_->has_instance(); }
  PortAudioSession &session() const { return backend_->pa_instance(); }
  // The output-capable devices of this service's audio library instance.
  std::vector<std::pair<int, AudioDeviceInfo>> output_devices() const;

  const PlaybackRole role_;
  PlaybackOutputConfig config_;
  std::shared_ptr<AppSettings> settings_;
  std::shared_ptr<WindowsAudioClient> audio_client_;
  std::optional<AudioDevice> current_device_;

 private:
  std::shared_ptr<PlaybackTask> launch(const QByteArray &audio_data, std::shared_ptr<PcmFeed> feed,
                                       std::optional<AudioDevice> device, double volume,
                                       std::shared_ptr<StartGate> start_gate);
  void on_worker_finished(const QString &task_id, bool completed, const QString &error);

  Executor executor_;
  std::shared_ptr<AudioBackend> backend_;
  PlaybackTaskTable<PlaybackTask> tasks_{logger()};
  bool initialized_ = false;
  std::shared_ptr<GuiThreadLink> gui_link_;
  std::shared_ptr<CableSpeechBus> speech_bus_;
  StreamingOutput streaming_;
};

}  // namespace ondrel
