#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "services/playback_output_service.h"

namespace ondrel {

// The cable's fixed values: mono 48 kHz for clips without a format, 2048-byte
// writes, and no default device (the cable must be chosen).
struct VirtualMicrophoneConfig : PlaybackOutputConfig {
  VirtualMicrophoneConfig() {
    channels = 1;
    buffer_size = 2048;
    default_device_index = -1;
    timeout_seconds = 10.0;
  }
};

using VirtualPlaybackTask = PlaybackTask;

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
// the cable's other end hear it as a microphone. Same implementation as the
// speakers; it differs in refusing clips that are not WAV files, playing only
// on the device it is given, explaining a refused stream, and never playing
// on the user's speakers instead of the cable.
class VirtualMicrophoneService : public PlaybackOutputService {
  Q_OBJECT

 public:
  explicit VirtualMicrophoneService(std::shared_ptr<AppSettings> settings = {}, QObject *parent = nullptr);

  QCoro::Task<HealthResult> health_check() override;

  std::shared_ptr<VirtualPlaybackTask> play_virtual_microphone(const QByteArray &audio_data,
                                                               std::optional<AudioDevice> device = std::nullopt,
                                                               double volume = 1.0,
                                                               std::shared_ptr<StartGate> start_gate = {}) {
    return play_clip(audio_data, std::move(device), volume, std::move(start_gate));
  }
  bool stop_virtual_playback(const QString &task_id) { return stop_playback(task_id); }
  QList<AudioDevice> enumerate_virtual_devices();
  QVariantMap get_health();

  std::optional<AudioDevice> current_virtual_device() const { return current_device_; }
  void set_current_virtual_device(std::optional<AudioDevice> device) { current_device_ = std::move(device); }

 protected:
  std::optional<AudioDevice> clip_device(const std::optional<AudioDevice> &given, bool &refuse) override;
  std::optional<int> streaming_device_index(PortAudioSession &session,
                                            const std::optional<AudioDevice> &given) override;
  bool accepts_clip(const QByteArray &audio_data) override;
  void on_backend_ready() override;

 private:
  bool validate_virtual_device(int device_index) const { return device_usable(device_index); }
};

}  // namespace ondrel
