#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "services/audio_mixer_service.h"
#include "services/core/base_service.h"
#include "services/microphone_capture_service.h"
#include "services/microphone_mixing.h"
#include "services/playback_output_service.h"

namespace ondrel {

struct DualStreamResult {
  std::shared_ptr<PlaybackTask> monitor_task;
  std::shared_ptr<PlaybackTask> virtual_task;
  QString coordination_id;
  QDateTime start_time = QDateTime::currentDateTime();
  bool success = true;
  QString error_message;

  bool both_successful() const;
  bool any_successful() const;
};

struct MicrophoneMixingConfig {
  bool enabled = false;
  MicrophoneMixingMode mode = MicrophoneMixingMode::MIXED;
  double mic_volume = 1.0;
  double tts_volume = 1.0;
  bool enable_ducking = false;
  double duck_amount = 0.3;
  int output_sample_rate = 48000;
};

class CableSpeechBus;
class MicrophoneRelay;
struct MicrophoneRelayConfig;
struct OutputStreamLabel;

struct AudioCoordinatorConfig {
  int max_start_delay_ms = 50;
  double coordination_timeout = 30.0;
  bool allow_partial_failure = true;
  bool retry_failed_service = true;
  bool enable_health_monitoring = true;
  double health_check_interval = 60.0;
  MicrophoneMixingConfig mic_mixing;
};

// The one audio service the controller holds: owns the speaker and virtual
// microphone services and the mixer, plays one clip on both outputs at once,
// and keeps the outputs' devices in step with the settings. Runs on the GUI
// thread; playback runs on the services' worker threads.
class AudioCoordinator : public BaseService {
  Q_OBJECT

 public:
  explicit AudioCoordinator(std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);
  ~AudioCoordinator() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  bool stop_coordination(const QString &coordination_id);
  QMap<QString, QList<AudioDevice>> enumerate_all_devices();
  bool update_device_settings(std::shared_ptr<AppSettings> new_settings);
  bool start_device_monitoring();

  // Speech that is still being synthesised while it plays. Both outputs get
  // a worker that opens its stream, and then plays what arrives, in order;
  // the two begin together. With |format| (every feed_audio will use it) the
  // streams open at once, while the first audio is still being made; without
  // it, as soon as the first audio is fed. Without |use_cable| only the
  // speakers play. Returns at once; feeding never blocks.
  QCoro::Task<DualStreamResult> start_feed_playback(std::optional<AudioDevice> monitor_device,
                                                    std::optional<AudioDevice> virtual_device, bool use_cable,
                                                    double volume = 1.0, std::optional<PcmFormat> format = std::nullopt);
  // Appends speech to a playback started above; false when it is gone.
  bool feed_audio(const QString &coordination_id, const PcmFormat &format, const QByteArray &pcm);
  // No more speech will come: the outputs play out what they have and end.
  void close_feed(const QString &coordination_id);
  // How far what was fed runs ahead of what an output is playing (the larger
  // of the two), counting only outputs that are playing now: a speaker may
  // wait for playback before making more, so a long text is never all held.
  double unplayed_seconds(const QString &coordination_id) const;
  // Stops everything both outputs play, at once.
  void stop_all_playback();

  bool refresh_audio_devices();
  void register_monitor_device(const AudioDevice &device, std::optional<AudioDevice> fallback_device = std::nullopt);
  void register_virtual_mic_device(const AudioDevice &device,
                                   std::optional<AudioDevice> fallback_device = std::nullopt);
  QVariantMap get_device_resilience_status();

  // --- The microphone (audio_coordinator_mic.cpp). Operations that open or
  // close streams run on the coordinator's own thread and are awaited.
  QCoro::Task<bool> start_mic_capture(std::optional<AudioDevice> device = std::nullopt);
  QCoro::Task<bool> stop_mic_capture();
  void enable_mic_mixing(bool enabled = true);
  void set_mixing_mode(MicrophoneMixingMode mode);
  // One gain for the microphone everywhere (passthrough, monitor and mixing).
  void set_mic_volume(double volume);
  void set_tts_volume_for_mixing(double volume);
  void set_mic_muted(bool muted);
  bool toggle_mic_mute();
  bool is_mic_muted() const;
  bool is_mic_capturing() const;
  bool is_mic_mixing_active() const { return mixing_controls_->active.load(); }
  QList<AudioDevice> enumerate_mic_devices();
  QVariantMap get_mic_capture_statistics();
  void enable_ducking(bool enabled = true, double duck_amount = 0.3);
  bool start_continuous_mic_passthrough();
  QCoro::Task<bool> stop_continuous_mic_passthrough();
  bool is_continuous_passthrough_active() const;
  // |speakers| empty: the speaker service's current device, else the system's default output.
  QCoro::Task<bool> start_mic_monitor_to_speakers(std::optional<AudioDevice> mic_device = std::nullopt,
                                                  std::optional<AudioDevice> speakers = std::nullopt);
  QCoro::Task<bool> stop_mic_monitor_to_speakers();
  bool is_mic_monitor_active() const;
  // The microphone went away (its stream is closed; mixing waits) or came back.
  QCoro::Task<void> on_microphone_removed();
  QCoro::Task<bool> on_microphone_restored(AudioDevice device);
  MicrophoneCaptureService *mic_capture_service() const { return mic_capture_.get(); }
  const MicrophoneMixingConfig &mic_mixing_config() const { return config_.mic_mixing; }
  // Chunks the passthrough has written into the virtual microphone since it started.
  qint64 passthrough_chunks_sent() const;
  // Whether the passthrough holds a stream on the virtual microphone now.
  bool passthrough_has_stream() const;

  PlaybackOutputService *monitor_service() const { return monitor_service_.get(); }
  PlaybackOutputService *virtual_service() const { return virtual_service_.get(); }
  AudioMixerService *mixer() const { return mixer_.get(); }
  // The output ("monitor" or "virtual") a task of a live coordination plays.
  QString output_of_task(const QString &task_id) const;
  int active_coordination_count() const { return static_cast<int>(active_coordinations_.size()); }
  bool is_initialized() const { return initialized_; }

 Q_SIGNALS:
  // An output of a coordination took its first sample ("monitor"/"virtual").
  void output_started(const QString &coordination_id, const QString &output);
  // An output's worker ended; |status| tells how.
  void output_ended(const QString &coordination_id, const QString &output, ondrel::PlaybackStatus status,
                    const QString &error);
  // Every output of the coordination has ended.
  void coordination_finished(const QString &coordination_id);

 Q_SIGNALS:
  // Capture started or stopped (the device name is empty when stopped).
  void mic_capture_changed(bool capturing, const QString &device_name);

 private:
  void start_mic_service();
  QCoro::Task<void> stop_mic_service();
  MicrophoneRelayConfig relay_config(const char *log_tag, OutputStreamLabel label) const;
  // Stops the relay held in |slot| (emptying it) without blocking the caller's thread.
  QCoro::Task<void> stop_relay(std::unique_ptr<MicrophoneRelay> &slot, const char *log_tag);
  std::optional<AudioDevice> passthrough_device();
  void release_finished_coordinations();
  void on_task_started(const QString &task_id);
  void on_task_ended(const QString &task_id, PlaybackStatus status, const QString &error);
  QString next_coordination_id();
  static DualStreamResult refused(const QString &coordination_id, const QString &message);
  // Which of the speakers and the cable (when |use_cable|) can play now.
  QCoro::Task<std::pair<bool, bool>> healthy_outputs(bool use_cable);
  // Remembers which coordination and output each started task belongs to.
  void track_coordination(const DualStreamResult &result);
  // The cable the settings name, among the devices listed now.
  std::optional<AudioDevice> stored_virtual_device();

  std::shared_ptr<AppSettings> settings_;
  AudioCoordinatorConfig config_;
  std::unique_ptr<PlaybackOutputService> monitor_service_;
  std::unique_ptr<PlaybackOutputService> virtual_service_;
  std::unique_ptr<AudioMixerService> mixer_;
  std::map<QString, DualStreamResult> active_coordinations_;
  struct Feeds {
    std::shared_ptr<PcmFeed> monitor;
    std::shared_ptr<PcmFeed> virtual_mic;
  };
  std::map<QString, Feeds> feeds_;  // coordination id -> what its outputs read
  struct TaskOwner {
    QString coordination_id;
    QString output;
  };
  std::map<QString, TaskOwner> task_owners_;  // task id -> its coordination
  int coordination_counter_ = 0;
  bool initialized_ = false;
  std::unique_ptr<MicrophoneCaptureService> mic_capture_;
  std::shared_ptr<MicrophoneMixingControls> mixing_controls_ = std::make_shared<MicrophoneMixingControls>();
  // Speech for the cable while the microphone passes into it: mixed into that one flow.
  std::shared_ptr<CableSpeechBus> cable_speech_;
  std::unique_ptr<MicrophoneRelay> passthrough_;
  std::unique_ptr<MicrophoneRelay> mic_monitor_;
  std::unique_ptr<Executor> mic_executor_;
  std::optional<AudioDevice> mic_device_;  // the device capture was asked for (empty: default)
  // Where the passthrough plays; read by its thread.
  struct RelayTarget {
    std::mutex mutex;
    std::optional<AudioDevice> device;
  };
  std::shared_ptr<RelayTarget> passthrough_target_ = std::make_shared<RelayTarget>();
  std::shared_ptr<RelayTarget> monitor_target_ = std::make_shared<RelayTarget>();
};

}  // namespace ondrel
