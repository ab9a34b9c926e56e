/*
 * Gives one user a lease on the process-wide PortAudioSession. The first query through pa_instance
 * acquires the lease, which initialises the library if needed, and terminate or the destructor
 * releases it once. Every device and host API query goes through pa_instance, so any of them may
 * initialise the library and may throw. Loopback queries report none.
 */
#include "services/integrations/audio_backend.h"

#include "utils/logging.h"

namespace ondrel {

namespace {
const std::string kSeparator(60, '=');
}

AudioBackend::AudioBackend() {
  auto logger = get_logger("AudioBackend");
  logger->info("Audio backend initialized: {}", AUDIO_BACKEND_NAME);
  logger->debug("WASAPI loopback is not available in this build");
}

AudioBackend::~AudioBackend() { terminate(); }

PortAudioSession &AudioBackend::pa_instance() {
  auto &session = PortAudioSession::instance();
  if (!leased_) {
    // If acquire throws, leased_ stays false and the next call tries again.
    session.acquire();
    leased_ = true;
  }
  return session;
}

void AudioBackend::terminate() {
  // A second terminate, or the destructor after an explicit terminate, does nothing, so the lease
  // is never released twice.
  if (!leased_) return;
  leased_ = false;
  PortAudioSession::instance().release();
}

int AudioBackend::get_device_count() { return pa_instance().device_count(); }

std::optional<AudioDeviceInfo> AudioBackend::get_device_info_by_index(int index) {
  return pa_instance().device(index);
}

std::optional<AudioDeviceInfo> AudioBackend::get_default_input_device_info() {
  auto &session = pa_instance();
  // When no default device exists, its index falls outside the list, and device() answers nullopt.
  return session.device(session.default_input_device());
}

std::optional<AudioDeviceInfo> AudioBackend::get_default_output_device_info() {
  auto &session = pa_instance();
  return session.device(session.default_output_device());
}

int AudioBackend::get_host_api_count() { return static_cast<int>(pa_instance().host_apis().size()); }

std::optional<HostApiRecord> AudioBackend::get_host_api_info_by_index(int index) {
  // Copies the list under the session's lock; an index outside it gives nullopt.
  const auto apis = pa_instance().host_apis();
  if (index < 0 || index >= static_cast<int>(apis.size())) return std::nullopt;
  return apis[static_cast<size_t>(index)];
}

std::vector<AudioDeviceInfo> AudioBackend::enumerate_loopback_devices() {
  get_logger("AudioBackend")->info("Found 0 WASAPI loopback devices");
  return {};
}

void AudioBackend::log_backend_info() {
  auto logger = get_logger("AudioBackend");
  auto &session = pa_instance();
  logger->info("{}", kSeparator);
  logger->info("Audio Backend Information");
  logger->info("{}", kSeparator);
  logger->info("Backend: {}", AUDIO_BACKEND_NAME);
  logger->info("PortAudio Version: {} ({})", session.version_text(), session.version_number());
  logger->info("WASAPI Loopback Support: {}", supports_wasapi_loopback());
  logger->info("Context Manager Support: {}", supports_context_manager());
  logger->info("{}", kSeparator);
}

}  // namespace ondrel
