#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "services/core/base_service.h"
#include "services/integrations/audio_backend.h"
#include "services/microphone_chunk_buffer.h"

namespace ondrel {

struct MicrophoneCaptureConfig {
  int sample_rate = 48000;
  int channels = 1;
  int sample_width = 2;
  int chunk_size = 1024;  // frames per chunk
  int max_buffer_chunks = 10;
  double timeout_seconds = 5.0;
};

// Counters since the last capture start.
struct CaptureStatistics {
  qint64 chunks_captured = 0;
  qint64 chunks_dropped = 0;
  qint64 total_bytes_captured = 0;
  qint64 buffer_overflows = 0;
  std::optional<QDateTime> capture_start_time;
  std::optional<QDateTime> last_chunk_time;
};

// Records the chosen microphone into a small buffer of chunks (48000 Hz mono
// 16-bit, 1024 frames each) on the audio library's capture thread. The
// capture callback copies, scales and counts, and does nothing else: no
// allocation, no lock, no log line. The other threads read the buffer.
class MicrophoneCaptureService : public BaseService {
  Q_OBJECT

 public:
  explicit MicrophoneCaptureService(std::shared_ptr<AppSettings> settings = {}, MicrophoneCaptureConfig config = {},
                                    QObject *parent = nullptr);
  ~MicrophoneCaptureService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;
  bool initialize();
  bool shutdown();

  // Microphones: every input except loopbacks and virtual cables' outputs.
  QList<AudioDevice> enumerate_input_devices();
  std::optional<AudioDevice> get_default_input_device();

  bool start_capture(std::optional<AudioDevice> device = std::nullopt);
  bool stop_capture();

  // The shared queue: each chunk goes to one taker.
  std::optional<QByteArray> get_audio_chunk();
  std::optional<QByteArray> get_audio_chunk_blocking(double timeout_seconds = 0.1);
  QList<QByteArray> get_all_available_chunks();
  int get_buffer_level() const;
  // The buffer itself, for readers that want every chunk (passthrough, monitor, mixing).
  std::shared_ptr<MicrophoneChunkBuffer> buffer() const { return buffer_; }

  void set_volume(double volume);
  double get_volume() const { return volume_.load(); }
  void set_muted(bool muted);
  bool is_muted() const { return muted_.load(); }
  bool toggle_mute();
  bool is_capturing() const { return capturing_->load(); }
  // The same, for threads that may outlive the service.
  std::shared_ptr<const std::atomic<bool>> capturing_flag() const { return capturing_; }
  std::optional<AudioDevice> get_current_device() const;
  bool is_initialized() const { return initialized_; }
  const MicrophoneCaptureConfig &config() const { return config_; }
  // What the audio library reports as the open stream's input latency.
  double input_latency_seconds() const;

  void set_capture_error_callback(std::function<void(const QString &)> callback) {
    capture_error_callback_ = std::move(callback);
  }
  void set_device_lost_callback(std::function<void(const AudioDevice &)> callback) {
    device_lost_callback_ = std::move(callback);
  }

  CaptureStatistics statistics() const;
  QVariantMap get_statistics() const;
  QVariantMap get_health() const;

  // The capture callback's state; public for the C callback only.
  struct CallbackState;

 private:
  std::optional<int> device_index_of(const AudioDevice &device);

  std::shared_ptr<AppSettings> settings_;
  MicrophoneCaptureConfig config_;
  std::unique_ptr<AudioBackend> backend_;
  std::shared_ptr<MicrophoneChunkBuffer> buffer_;
  std::unique_ptr<CallbackState> callback_state_;
  mutable std::mutex stream_mutex_;
  std::unique_ptr<PortAudioInputStream> stream_;
  bool initialized_ = false;
  std::shared_ptr<std::atomic<bool>> capturing_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<AudioDevice> current_device_;
  std::atomic<double> volume_{1.0};
  std::atomic<bool> muted_{false};
  std::optional<QDateTime> capture_start_time_;
  std::function<void(const QString &)> capture_error_callback_;
  std::function<void(const AudioDevice &)> device_lost_callback_;
};

}  // namespace ondrel
