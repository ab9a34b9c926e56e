#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "services/integrations/portaudio_session.h"

namespace ondrel {

// One user's hold on the audio library: what the rest of the program calls
// "its PortAudio instance". The library itself is process-wide
// (PortAudioSession); the backend takes a lease on first use and gives it
// back at terminate, so the library stays up while any backend uses it.
class AudioBackend {
 public:
  AudioBackend();
  virtual ~AudioBackend();
  AudioBackend(const AudioBackend &) = delete;
  AudioBackend &operator=(const AudioBackend &) = delete;

  // The session, initialising the library on first use (throws PortAudioError).
  virtual PortAudioSession &pa_instance();
  bool has_instance() const { return leased_; }

  // Linux and this build have no WASAPI loopback devices.
  bool supports_wasapi_loopback() const { return false; }
  bool supports_context_manager() const { return false; }
  QString backend_name() const { return QString::fromLatin1(AUDIO_BACKEND_NAME); }

  int get_device_count();
  std::optional<AudioDeviceInfo> get_device_info_by_index(int index);
  std::optional<AudioDeviceInfo> get_default_input_device_info();
  std::optional<AudioDeviceInfo> get_default_output_device_info();
  int get_host_api_count();
  std::optional<HostApiRecord> get_host_api_info_by_index(int index);
  std::optional<AudioDeviceInfo> get_default_wasapi_loopback() { return std::nullopt; }
  std::vector<AudioDeviceInfo> enumerate_loopback_devices();
  void log_backend_info();
  void terminate();

 private:
  bool leased_ = false;
};

}  // namespace ondrel
