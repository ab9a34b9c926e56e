#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QList>
#include <QString>

#include "models/audio_device.h"
#include "services/integrations/audio_backend.h"

namespace ondrel {

using AvailabilityResult = std::pair<bool, QString>;  // (available, reason when not)

// The program's way of asking which audio endpoints exist (named after the
// platform it was first written for; on Linux it serves the devices the
// sound-server bridge exposes). Owns its own backend. Called from the thread
// that owns it; the device cache is guarded by one lock.
class WindowsAudioClient {
 public:
  static constexpr int MAX_INIT_RETRIES = 3;
  static constexpr double INIT_RETRY_DELAY_SECONDS = 1.0;

  // Makes and initialises a backend; tests pass a factory to force failures.
  using BackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

  // Throws std::runtime_error with a user message when the backend cannot be
  // initialised in three attempts.
  explicit WindowsAudioClient(bool enable_monitoring = false, BackendFactory backend_factory = {});
  ~WindowsAudioClient();
  WindowsAudioClient(const WindowsAudioClient &) = delete;
  WindowsAudioClient &operator=(const WindowsAudioClient &) = delete;

  bool refresh_audio_devices();
  QList<AudioDevice> enumerate_audio_devices(bool refresh_cache = false);  // throws OndrelError
  std::optional<AudioDevice> get_device_info(int device_index);             // throws OndrelError
  AvailabilityResult validate_device_availability(const AudioDevice &device);
  AvailabilityResult validate_virtual_device_availability(const AudioDevice &device);
  std::optional<AudioDevice> get_default_input_device();
  std::optional<AudioDevice> get_default_output_device();
  std::optional<int> get_wasapi_host_api_index();
  std::optional<int> get_directsound_host_api_index();
  QString get_device_host_api_name(int device_index);
  void log_audio_system_info();
  QList<AudioDevice> enumerate_wasapi_devices(std::optional<DeviceType> device_type = std::nullopt);
  AvailabilityResult validate_stream_format(int device_index, int sample_rate, int channels,
                                            unsigned long format_type, bool is_input = false);
  QList<AudioDevice> enumerate_virtual_input_devices(bool refresh_cache = false);  // throws OndrelError
  QList<AudioDevice> get_vb_cable_devices();
  QList<AudioDevice> get_voicemeeter_devices();
  std::optional<AudioDevice> find_device_by_metadata(const QString &device_id, const QString &device_name,
                                                     const QString &host_api_name = {});
  void close();

  // How many device-information reads the last listing made (cache check).
  int device_queries_in_last_listing() const { return device_queries_in_last_listing_; }
  AudioBackend *audio_backend() const { return audio_backend_.get(); }

  // User message for an initialisation failure, chosen from the error text.
  static QString init_failure_user_message(const QString &last_error);

 private:
  void initialize_backend_with_retry();
  std::optional<AudioDevice> create_audio_device_from_info(int index, const AudioDeviceInfo &info);
  std::optional<AudioDeviceInfo> live_info(int index);

  BackendFactory backend_factory_;
  std::unique_ptr<AudioBackend> audio_backend_;
  std::mutex cache_mutex_;
  std::map<int, AudioDeviceInfo> device_cache_;
  int cache_generation_ = -1;
  std::optional<std::chrono::steady_clock::time_point> last_device_scan_;
  std::chrono::seconds device_scan_cache_duration_{5};
  int device_queries_in_last_listing_ = 0;
};

}  // namespace ondrel
