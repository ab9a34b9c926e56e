#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "services/playback_output_service.h"

namespace ondrel {

// The speakers' fixed values: stereo 48 kHz for clips without a format,
// 4096-byte writes, the system default output when no device is chosen.
struct MonitorAudioConfig : PlaybackOutputConfig {
  MonitorAudioConfig() {
    channels = 2;
    buffer_size = 4096;
    timeout_seconds = 30.0;
  }
};

using MonitorPlaybackTask = PlaybackTask;

// Plays speech on the user's own speakers or headphones. Scales by volume,
// falls back to the default output when its device refuses a stream, and
// logs host API and format diagnostics through its device client.
class MonitorAudioService : public PlaybackOutputService {
  Q_OBJECT

 public:
  explicit MonitorAudioService(std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);

  QCoro::Task<HealthResult> health_check() override;

  // Returns as soon as the worker has started; empty when nothing can play.
  std::shared_ptr<MonitorPlaybackTask> play_monitor_audio(const QByteArray &audio_data,
                                                          std::optional<AudioDevice> device = std::nullopt,
                                                          double volume = 1.0,
                                                          std::shared_ptr<StartGate> start_gate = {}) {
    return play_clip(audio_data, std::move(device), volume, std::move(start_gate));
  }
  bool stop_monitor_playback(const QString &task_id) { return stop_playback(task_id); }
  QList<AudioDevice> enumerate_monitor_devices();
  QVariantMap get_health();

  std::optional<AudioDevice> current_monitor_device() const { return current_device_; }
  void set_current_monitor_device(std::optional<AudioDevice> device) { current_device_ = std::move(device); }
  // The device client (for lookups by the controller and the coordinator).
  WindowsAudioClient *audio_client() const { return audio_client_.get(); }

 protected:
  std::optional<AudioDevice> clip_device(const std::optional<AudioDevice> &given, bool &refuse) override;
  std::optional<int> streaming_device_index(PortAudioSession &session,
                                            const std::optional<AudioDevice> &given) override;
  void on_backend_ready() override;

 private:
  bool validate_monitor_device(int device_index) const { return device_usable(device_index); }
  int default_device_index() const;
};

}  // namespace ondrel
