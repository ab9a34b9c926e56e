/*
 * Wraps an AudioBackend, whose pa_instance() yields the PortAudioSession, to list, look up,
 * validate and refresh audio devices. The constructor makes the backend, through an optional
 * factory, on a worker under a time limit and retries a fixed number of times; it throws if every
 * attempt fails. Device records read from the session are cached per index in device_cache_,
 * stamped with the session generation they came from and guarded by cache_mutex_. A cached record
 * is used only while that generation is still current, so indices renumbered by a refresh are
 * never served stale. close() terminates the backend and empties the cache; it is also run by the
 * destructor.
 */
#include "services/integrations/windows_audio_client.h"

#include "models/device_lookup.h"

#include <thread>

#include <portaudio.h>

#include "models/device_lookup.h"
#include "models/error.h"
#include "utils/logging.h"
#include "utils/timeout.h"

namespace ondrel {

namespace {

// The logger is looked up by name on each call rather than held in a static.
std::shared_ptr<spdlog::logger> client_logger() { return get_logger("WindowsAudioClient"); }

// A line of 60 '=' characters that frames the block written by log_audio_system_info.
const std::string kSeparator(60, '=');

}  // namespace

// The checks run in a fixed order and the first match wins. Only the timeout check ignores case.
// For example, "WASAPI call timed out" gets the service-not-responding text, because the timeout
// check comes before the WASAPI one. Text matching no check gets the generic driver advice.
QString WindowsAudioClient::init_failure_user_message(const QString &last_error) {
  const QString lower = last_error.toLower();
  if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout"))) {
    return QStringLiteral(
        "Windows Audio Service is not responding. Try restarting Windows Audio Service or reboot the system.");
  }
  if (last_error.contains(QLatin1String("ALSA"))) {
    return QStringLiteral(
        "Audio system initialization failed. Please check that no other applications are using audio devices and "
        "try again.");
  }
  if (last_error.contains(QLatin1String("WASAPI")) || last_error.contains(QLatin1String("DirectSound"))) {
    return QStringLiteral(
        "Windows audio system is not responding. Try restarting the application or check audio driver status.");
  }
  if (last_error.contains(QLatin1String("Permission")) || last_error.contains(QLatin1String("Access"))) {
    return QStringLiteral(
        "Permission denied accessing audio system. Please run as administrator or check audio device "
        "permissions.");
  }
  return QStringLiteral("Audio system initialization failed. Please check audio drivers and restart the application.");
}

// Initialisation runs inside the constructor, so a constructed client always starts with a
// backend; if every attempt fails, construction throws. enable_monitoring only adds a log line.
WindowsAudioClient::WindowsAudioClient(bool enable_monitoring, BackendFactory backend_factory)
    : backend_factory_(std::move(backend_factory)) {
  auto logger = client_logger();
  logger->info("Using audio backend: {}", AUDIO_BACKEND_NAME);
  initialize_backend_with_retry();
  logger->info("Windows Audio Client initialized");
  if (enable_monitoring) logger->debug("Device change polling is handled by the resilience manager");
}

// close() checks for a backend first, so the destructor also works after an explicit close().
WindowsAudioClient::~WindowsAudioClient() { close(); }

void WindowsAudioClient::initialize_backend_with_retry() {
  auto logger = client_logger();
  QString last_error;
  for (int attempt = 1; attempt <= MAX_INIT_RETRIES; ++attempt) {
    logger->debug("Audio backend initialization attempt {}/{}", attempt, MAX_INIT_RETRIES);
    try {
      // The factory is copied into the lambda by value, so a worker abandoned after a timeout
      // still holds its own copy.
      auto factory = backend_factory_;
      // The backend is made and its library initialised on a worker, under a
      // time limit; a worker that hangs is abandoned with what it holds.
      AudioBackend *made = run_with_timeout(
          QStringLiteral("PortAudio initialization"),
          [factory]() -> AudioBackend * {
            // With no factory given, a default-constructed AudioBackend is used.
            std::unique_ptr<AudioBackend> backend = factory ? factory() : std::make_unique<AudioBackend>();
            // Calling pa_instance() here makes the library initialise on the worker, inside the
            // time limit, rather than later on the caller's thread.
            backend->pa_instance();
            // A raw pointer is handed back across the worker boundary; ownership is taken again by
            // audio_backend_ just below.
            return backend.release();
          },
          AudioTimeoutConfig::PORTAUDIO_INIT_TIMEOUT);
      // From here on the client owns the backend; a throw after this point reaches the generic
      // handler, which terminates it.
      audio_backend_.reset(made);
      logger->info("Audio backend initialized with {} devices", audio_backend_->get_device_count());
      audio_backend_->log_backend_info();
      return;
    } catch (const TimeoutError &e) {
      last_error = QStringLiteral("Audio backend initialization timed out - Windows Audio Service not responding: %1")
                       .arg(e.what());
      logger->error("{}", last_error);
    } catch (const std::exception &e) {
      last_error = QString::fromUtf8(e.what());
      logger->warn("Audio backend initialization attempt {} failed: {}", attempt, e.what());
      // A backend exists here only if the failure came after adoption, for example from
      // get_device_count or log_backend_info.
      if (audio_backend_) audio_backend_->terminate();
      audio_backend_.reset();
      // There is no sleep after the last attempt, because the throw below follows at once.
      if (attempt < MAX_INIT_RETRIES) {
        std::this_thread::sleep_for(std::chrono::duration<double>(INIT_RETRY_DELAY_SECONDS));
      }
    }
  }
  // The thrown message puts the user-facing advice first and the attempt count plus raw error
  // after it.
  const QString technical =
      QStringLiteral("Audio backend initialization failed after %1 attempts: %2").arg(MAX_INIT_RETRIES).arg(last_error);
  throw std::runtime_error(
      (init_failure_user_message(last_error) + QStringLiteral("\n\nTechnical details: ") + technical).toStdString());
}

// Reads the session's copied record for this index directly, bypassing the cache; returns nullopt
// when the client is closed or the index is not listed.
std::optional<AudioDeviceInfo> WindowsAudioClient::live_info(int index) {
  if (!audio_backend_) return std::nullopt;
  return audio_backend_->get_device_info_by_index(index);
}

std::optional<AudioDevice> WindowsAudioClient::create_audio_device_from_info(int index, const AudioDeviceInfo &info) {
  try {
    auto &session = audio_backend_->pa_instance();
    // Neither plays nor records (the audio library's names for the sound server as a whole): not an endpoint.
    if (info.max_input_channels <= 0 && info.max_output_channels <= 0) return std::nullopt;
    // A first device is built with an empty host API name only to learn its device_type, which
    // decides which default index it is compared against.
    AudioDevice probe = AudioDevice::create_from_portaudio_info(index, info, {});
    bool is_default = false;
    // A VIRTUAL device can match either default; the input default is checked first.
    if (probe.device_type == DeviceType::INPUT || probe.device_type == DeviceType::VIRTUAL) {
      is_default = index == session.default_input_device();
    }
    if (!is_default && (probe.device_type == DeviceType::OUTPUT || probe.device_type == DeviceType::VIRTUAL)) {
      is_default = index == session.default_output_device();
    }
    QString host_api_name = QStringLiteral("Unknown");
    const auto apis = session.host_apis();
    // The host API index is range-checked against the copied list; an out-of-range index or an
    // empty name leaves "Unknown".
    if (info.host_api >= 0 && info.host_api < static_cast<int>(apis.size()) &&
        !apis[static_cast<size_t>(info.host_api)].name.isEmpty()) {
      host_api_name = apis[static_cast<size_t>(info.host_api)].name;
    }
    AudioDevice device = AudioDevice::create_from_portaudio_info(index, info, host_api_name);
    device.is_default = is_default;
    return device;
  } catch (const std::exception &e) {
    client_logger()->error("Failed to create device {}: {}", index, e.what());
    return std::nullopt;
  }
}

QList<AudioDevice> WindowsAudioClient::enumerate_audio_devices(bool refresh_cache) {
  auto logger = client_logger();
  try {
    if (!audio_backend_) throw std::runtime_error("Audio client is closed");
    auto &session = audio_backend_->pa_instance();
    // The lock is held for the whole listing, so concurrent listings run one after another.
    std::unique_lock lock(cache_mutex_);
    // The cache is fresh only if a scan happened, that scan is younger than
    // device_scan_cache_duration_, and the session generation has not moved since.
    const bool fresh = last_device_scan_ &&
                       std::chrono::steady_clock::now() - *last_device_scan_ < device_scan_cache_duration_ &&
                       cache_generation_ == session.generation();
    QList<AudioDevice> devices;
    if (!refresh_cache && fresh) {
      logger->debug("Using cached device list");
      // The counter records how many session queries this listing made; a cached listing makes
      // none.
      device_queries_in_last_listing_ = 0;
      for (const auto &[index, info] : device_cache_) {
        if (auto device = create_audio_device_from_info(index, info)) devices << *device;
      }
      return devices;
    }
    // The generation is read before the scan and stamped on the cache afterwards, so the cache is
    // labelled with the list it was read from.
    const int generation = session.generation();
    const int count = session.device_count();
    device_cache_.clear();
    device_queries_in_last_listing_ = 0;
    for (int index = 0; index < count; ++index) {
      ++device_queries_in_last_listing_;
      const auto info = session.device(index);
      // Unlisted indices are skipped but still counted in the query total.
      if (!info) {
        logger->warn("Failed to get info for device {}: device not listed", index);
        continue;
      }
      // The raw record is cached even when no AudioDevice is built from it, for example one with
      // no channels, so a cached listing filters it out again the same way.
      device_cache_[index] = *info;
      if (auto device = create_audio_device_from_info(index, *info)) devices << *device;
    }
    cache_generation_ = generation;
    last_device_scan_ = std::chrono::steady_clock::now();
    logger->info("Found {} audio devices", devices.size());
    return devices;
  } catch (const std::exception &e) {
    throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("DEVICE_ENUMERATION_FAILED"),
                      QStringLiteral("Failed to scan audio devices"), QString::fromUtf8(e.what()),
                      QStringLiteral("Check Windows audio drivers and restart the application"));
  }
}

std::optional<AudioDevice> WindowsAudioClient::get_device_info(int device_index) {
  try {
    if (!audio_backend_) throw std::runtime_error("Audio client is closed");
    auto &session = audio_backend_->pa_instance();
    std::optional<AudioDeviceInfo> info;
    {
      std::lock_guard lock(cache_mutex_);
      if (cache_generation_ == session.generation()) {
        if (auto it = device_cache_.find(device_index); it != device_cache_.end()) info = it->second;
      }
    }
    if (!info) {
      info = session.device(device_index);
      if (!info) {
        client_logger()->warn("Device {} not found: invalid device index", device_index);
        return std::nullopt;
      }
      std::lock_guard lock(cache_mutex_);
      // The record is stored only if the cache still belongs to the current generation, so one
      // generation's entries are never mixed into another's.
      if (cache_generation_ == session.generation()) device_cache_[device_index] = *info;
    }
    return create_audio_device_from_info(device_index, *info);
  } catch (const std::exception &e) {
    throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("DEVICE_INFO_FAILED"),
                      QStringLiteral("Failed to get information for audio device %1").arg(device_index),
                      QString::fromUtf8(e.what()),
                      QStringLiteral("Try refreshing the device list or restart the application"));
  }
}

// Checks that a device stored earlier still exists under the same index. Its ID must parse, a
// record must be listed, the name must match exactly, its direction must still have channels, and
// the rate must be positive. A VIRTUAL device skips both direction checks here.
AvailabilityResult WindowsAudioClient::validate_device_availability(const AudioDevice &device) {
  try {
    const auto index = prefixed_device_index(device.device_id);
    if (!index) return {false, QStringLiteral("Invalid device ID format")};
    const auto info = live_info(*index);
    if (!info) return {false, QStringLiteral("Device no longer exists in system")};
    // An index can be reused for another endpoint after a refresh, so an exact name match is what
    // ties the index to the same device.
    if (info->name != device.name) return {false, QStringLiteral("Device name mismatch - device may have been reassigned")};
    if (device.device_type == DeviceType::INPUT && info->max_input_channels <= 0) {
      return {false, QStringLiteral("Device no longer supports input")};
    }
    if (device.device_type == DeviceType::OUTPUT && info->max_output_channels <= 0) {
      return {false, QStringLiteral("Device no longer supports output")};
    }
    if (info->default_sample_rate <= 0) return {false, QStringLiteral("Device reports invalid sample rate")};
    return {true, {}};
  } catch (const std::exception &e) {
    return {false, QStringLiteral("Validation error: %1").arg(e.what())};
  }
}

// The base check runs first and must pass. It skips direction checks for VIRTUAL devices, so the
// direction rule for them is applied here.
AvailabilityResult WindowsAudioClient::validate_virtual_device_availability(const AudioDevice &device) {
  auto base = validate_device_availability(device);
  if (!base.first) return base;
  try {
    if (device.device_type != DeviceType::VIRTUAL) return {false, QStringLiteral("Device is not a virtual device")};
    const auto index = prefixed_device_index(device.device_id);
    if (!index) return {false, QStringLiteral("Invalid virtual device ID format")};
    const auto info = live_info(*index);
    if (!info) return {false, QStringLiteral("Virtual device no longer exists")};
    // When the lowercased name contains "input" together with "voicemeeter" or "vaio", output
    // channels are required; any other name needs input channels.
    const QString lower = info->name.toLower();
    if (lower.contains(QLatin1String("input")) &&
        (lower.contains(QLatin1String("voicemeeter")) || lower.contains(QLatin1String("vaio")))) {
      if (info->max_output_channels <= 0) return {false, QStringLiteral("Virtual device does not support output channels")};
    } else if (info->max_input_channels <= 0) {
      return {false, QStringLiteral("Virtual device does not support input channels")};
    }
    // A VB_CABLE device needs input channels whatever its name. An uncommon rate such as 22050
    // only logs a warning and still passes.
    if (device.virtual_driver == VirtualDeviceDriver::VB_CABLE) {
      if (info->max_input_channels <= 0) {
        return {false, QStringLiteral("VB-Audio Cable virtual microphone missing input channels")};
      }
      const double rate = info->default_sample_rate;
      if (rate != 44100.0 && rate != 48000.0 && rate != 96000.0) {
        client_logger()->warn("VB-Cable device has unusual sample rate: {}", rate);
      }
    }
    // A device tagged VOICEMEETER must carry one of the two name patterns, compared
    // case-insensitively.
    if (device.virtual_driver == VirtualDeviceDriver::VOICEMEETER && !lower.contains(QLatin1String("voicemeeter")) &&
        !lower.contains(QLatin1String("vaio"))) {
      return {false, QStringLiteral("Device name doesn't match Voicemeeter pattern")};
    }
    return {true, {}};
  } catch (const std::exception &e) {
    return {false, QStringLiteral("Virtual device validation error: %1").arg(e.what())};
  }
}

// Any failure, including a default index of -1 with no record, goes through the one throw, so it
// is logged once and returns nullopt.
std::optional<AudioDevice> WindowsAudioClient::get_default_input_device() {
  try {
    auto &session = audio_backend_->pa_instance();
    const int index = session.default_input_device();
    const auto info = session.device(index);
    if (index < 0 || !info) throw std::runtime_error("No default input device");
    return create_audio_device_from_info(index, *info);
  } catch (const std::exception &e) {
    client_logger()->warn("Failed to get default input device: {}", e.what());
    return std::nullopt;
  }
}

std::optional<AudioDevice> WindowsAudioClient::get_default_output_device() {
  try {
    auto &session = audio_backend_->pa_instance();
    const int index = session.default_output_device();
    const auto info = session.device(index);
    if (index < 0 || !info) throw std::runtime_error("No default output device");
    return create_audio_device_from_info(index, *info);
  } catch (const std::exception &e) {
    client_logger()->warn("Failed to get default output device: {}", e.what());
    return std::nullopt;
  }
}

// Returns the first host API whose name contains "WASAPI"; the match is case-sensitive.
std::optional<int> WindowsAudioClient::get_wasapi_host_api_index() {
  if (!audio_backend_) return std::nullopt;
  const auto apis = audio_backend_->pa_instance().host_apis();
  for (size_t i = 0; i < apis.size(); ++i) {
    if (apis[i].name.contains(QLatin1String("WASAPI"))) {
      client_logger()->info("Found WASAPI host API at index {}: {}", i, apis[i].name);
      return static_cast<int>(i);
    }
  }
  client_logger()->debug("WASAPI host API not found - will use default host API");
  return std::nullopt;
}

// Same search as the WASAPI lookup, for "DirectSound", without logging.
std::optional<int> WindowsAudioClient::get_directsound_host_api_index() {
  if (!audio_backend_) return std::nullopt;
  const auto apis = audio_backend_->pa_instance().host_apis();
  for (size_t i = 0; i < apis.size(); ++i) {
    if (apis[i].name.contains(QLatin1String("DirectSound"))) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Asks the backend for the host API record rather than the session's copied list; any miss or
// exception gives "Unknown".
QString WindowsAudioClient::get_device_host_api_name(int device_index) {
  try {
    const auto info = live_info(device_index);
    if (!info || info->host_api < 0) return QStringLiteral("Unknown");
    const auto api = audio_backend_->get_host_api_info_by_index(info->host_api);
    if (!api || api->name.isEmpty()) return QStringLiteral("Unknown");
    return api->name;
  } catch (const std::exception &) {
    return QStringLiteral("Unknown");
  }
}

// Only logs. Every failure is caught, so calling it never throws.
void WindowsAudioClient::log_audio_system_info() {
  auto logger = client_logger();
  try {
    auto &session = audio_backend_->pa_instance();
    logger->info("{}", kSeparator);
    logger->info("Audio System Information");
    logger->info("{}", kSeparator);
    logger->info("PortAudio Version: {} ({})", session.version_text(), session.version_number());
    const auto apis = session.host_apis();
    logger->info("Available Host APIs: {}", apis.size());
    for (size_t i = 0; i < apis.size(); ++i) {
      logger->info("  [{}] {}", i, apis[i].name);
      logger->info("      Devices: {}", apis[i].device_count);
      if (apis[i].default_input_device >= 0) logger->info("      Default Input: {}", apis[i].default_input_device);
      if (apis[i].default_output_device >= 0) logger->info("      Default Output: {}", apis[i].default_output_device);
    }
    logger->info("Default Devices:");
    const int input = session.default_input_device();
    if (const auto info = session.device(input)) {
      logger->info("  Input: {} (index {})", info->name, input);
    } else {
      logger->info("  Input: None available");
    }
    const int output = session.default_output_device();
    if (const auto info = session.device(output)) {
      logger->info("  Output: {} (index {})", info->name, output);
    } else {
      logger->info("  Output: None available");
    }
    logger->info("WASAPI Support:");
    if (const auto wasapi = get_wasapi_host_api_index()) {
      logger->info("  WASAPI is AVAILABLE at host API index {}", *wasapi);
    } else {
      // Not a fault on Linux: the sound server's endpoints come through ALSA.
      logger->info("  WASAPI is NOT AVAILABLE (not used on this platform)");
    }
    if (const auto directsound = get_directsound_host_api_index()) {
      logger->info("  DirectSound is available at host API index {}", *directsound);
    }
    logger->info("{}", kSeparator);
  } catch (const std::exception &e) {
    logger->warn("Could not log audio system information: {}", e.what());
  }
}

// Forces a fresh scan, then keeps devices whose live record is on the WASAPI host API. Devices
// with an unparsable ID or no live record are dropped.
QList<AudioDevice> WindowsAudioClient::enumerate_wasapi_devices(std::optional<DeviceType> device_type) {
  const auto wasapi = get_wasapi_host_api_index();
  if (!wasapi) {
    client_logger()->info("WASAPI host API not available");
    return {};
  }
  QList<AudioDevice> result;
  for (const auto &device : enumerate_audio_devices(true)) {
    const auto index = prefixed_device_index(device.device_id);
    const auto info = index ? live_info(*index) : std::nullopt;
    if (!info || info->host_api != *wasapi) continue;
    if (device_type && device.device_type != *device_type) continue;
    result << device;
  }
  if (device_type) {
    client_logger()->info("Found {} WASAPI devices of type {}", result.size(), to_string(*device_type));
  } else {
    client_logger()->info("Found {} WASAPI devices", result.size());
  }
  return result;
}

// Compares the channel count with the device's maximum before asking the library. For example, 8
// channels requested on a device with 2 output channels returns "supports max 2 channels,
// requested 8" without a library call.
AvailabilityResult WindowsAudioClient::validate_stream_format(int device_index, int sample_rate, int channels,
                                                              unsigned long format_type, bool is_input) {
  try {
    const auto info = live_info(device_index);
    if (!info) return {false, QStringLiteral("Device access error: Invalid device index %1").arg(device_index)};
    const QString device_name = info->name.isEmpty() ? QStringLiteral("Device %1").arg(device_index) : info->name;
    const int max_channels = is_input ? info->max_input_channels : info->max_output_channels;
    if (channels > max_channels) {
      return {false, QStringLiteral("Device '%1' supports max %2 channels, requested %3")
                         .arg(device_name)
                         .arg(max_channels)
                         .arg(channels)};
    }
    const int result = audio_backend_->pa_instance().is_format_supported(device_index, channels, format_type,
                                                                        static_cast<double>(sample_rate), is_input);
    // paFormatIsSupported is 0; any other value is a library error code.
    if (result == paFormatIsSupported) return {true, {}};
    // The three format-related codes share one message naming the rate and channel count; other
    // codes fall back to the library's own error text.
    if (result == paInvalidSampleRate || result == paSampleFormatNotSupported || result == paInvalidChannelCount) {
      return {false, QStringLiteral("Format not supported by device '%1': %2Hz, %3ch")
                         .arg(device_name)
                         .arg(sample_rate)
                         .arg(channels)};
    }
    return {false, QStringLiteral("Format validation failed for device '%1': %2")
                       .arg(device_name, QString::fromUtf8(Pa_GetErrorText(result)))};
  } catch (const std::exception &e) {
    return {false, QStringLiteral("Validation error: %1").arg(e.what())};
  }
}

// A device is kept if it is typed VIRTUAL or its name and driver name are recognised as virtual.
// It is then rebuilt through the factory for its driver, keeping its default flag and driver name.
QList<AudioDevice> WindowsAudioClient::enumerate_virtual_input_devices(bool refresh_cache) {
  auto logger = client_logger();
  try {
    QList<AudioDevice> result;
    for (const auto &device : enumerate_audio_devices(refresh_cache)) {
      if (device.device_type != DeviceType::VIRTUAL &&
          !AudioDevice::is_virtual_device_by_name(device.name, device.driver_name.value_or(QString()))) {
        continue;
      }
      const auto index = prefixed_device_index(device.device_id);
      // A device whose ID does not parse is kept as listed, without the rebuild.
      if (!index) {
        result << device;
        continue;
      }
      try {
        const auto info = live_info(*index);
        if (!info) throw std::runtime_error("device no longer listed");
        std::optional<AudioDevice> enhanced;
        if (device.virtual_driver == VirtualDeviceDriver::VB_CABLE) {
          enhanced = AudioDevice::create_vb_cable_device(device.device_id, device.name);
        } else if (device.virtual_driver == VirtualDeviceDriver::VOICEMEETER) {
          enhanced = AudioDevice::create_voicemeeter_device(device.device_id, device.name);
        } else {
          enhanced = AudioDevice::create_virtual_device(device.device_id, device.name);
        }
        enhanced->is_default = device.is_default;
        enhanced->driver_name = device.driver_name;
        // Capability tags are derived from the live record. For example, 2 input channels at 48000
        // Hz add multi_channel_input and high_sample_rate but not professional_audio.
        if (info->max_input_channels > 1) enhanced->capabilities.insert(QStringLiteral("multi_channel_input"));
        if (info->max_output_channels > 1) enhanced->capabilities.insert(QStringLiteral("multi_channel_output"));
        if (info->default_sample_rate >= 48000) enhanced->capabilities.insert(QStringLiteral("high_sample_rate"));
        if (info->default_sample_rate >= 96000) enhanced->capabilities.insert(QStringLiteral("professional_audio"));
        result << *enhanced;
      } catch (const std::exception &e) {
        logger->warn("Failed to enhance virtual device {}: {}", device.name, e.what());
        result << device;
      }
    }
    logger->info("Found {} virtual input devices", result.size());
    return result;
  } catch (const std::exception &e) {
    // When the failure is already an OndrelError, its technical_details are kept rather than its
    // what() text.
    const QString details = dynamic_cast<const OndrelError *>(&e)
                                ? static_cast<const OndrelError &>(e).technical_details
                                : QString::fromUtf8(e.what());
    throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("VIRTUAL_DEVICE_ENUMERATION_FAILED"),
                      QStringLiteral("Failed to scan virtual audio devices"), details,
                      QStringLiteral("Check if VB-Audio Cable or Voicemeeter are installed and running"));
  }
}

// Filters the virtual listing by driver tag; a failed listing is logged and returns an empty list
// instead of throwing.
QList<AudioDevice> WindowsAudioClient::get_vb_cable_devices() {
  try {
    QList<AudioDevice> result;
    for (const auto &device : enumerate_virtual_input_devices()) {
      if (device.virtual_driver == VirtualDeviceDriver::VB_CABLE) result << device;
    }
    return result;
  } catch (const std::exception &e) {
    client_logger()->error("Failed to list VB-Cable devices: {}", e.what());
    return {};
  }
}

// Same as the VB-Cable filter, keeping Voicemeeter-tagged devices.
QList<AudioDevice> WindowsAudioClient::get_voicemeeter_devices() {
  try {
    QList<AudioDevice> result;
    for (const auto &device : enumerate_virtual_input_devices()) {
      if (device.virtual_driver == VirtualDeviceDriver::VOICEMEETER) result << device;
    }
    return result;
  } catch (const std::exception &e) {
    client_logger()->error("Failed to list Voicemeeter devices: {}", e.what());
    return {};
  }
}

// Looks up a stored device in a fresh listing, first as an output and then as an input. The
// matching strategy is left to the shared lookup in device_lookup.
std::optional<AudioDevice> WindowsAudioClient::find_device_by_metadata(const QString &device_id,
                                                                       const QString &device_name,
                                                                       const QString &host_api_name) {
  auto logger = client_logger();
  try {
    // Devices listed by the library carry their host API; the one lookup decides.
    QList<AudioDevice> devices = enumerate_audio_devices(true);
    for (auto &device : devices) {
      // Only devices with no host API name get one here, so names already set by the listing are
      // kept.
      if (const auto index = prefixed_device_index(device.device_id); index && !device.host_api_name)
        device.host_api_name = get_device_host_api_name(*index);
    }
    const DeviceMatch match =
        ondrel::find_device_by_metadata(devices, device_id, device_name, host_api_name, DeviceDirection::OUTPUT);
    if (!match.device) {
      // Not an output: a stored microphone.
      const DeviceMatch input = ondrel::find_device_by_metadata(devices, device_id, device_name, host_api_name,
                                                        DeviceDirection::INPUT);
      if (input.device) {
        logger->info("Found device by {}: '{}'", to_string(input.strategy), input.device->name);
        return input.device;
      }
    }
    // The success log is written only when a fallback strategy was used, not for a match on both
    // ID and name.
    if (match.device) {
      if (match.strategy != LookupStrategy::ID_AND_NAME)
        logger->info("Found device by {}: '{}' (looking for '{}')", to_string(match.strategy), match.device->name,
                     device_name);
      return match.device;
    }
    logger->warn("Could not find device: device_id='{}', name='{}', host_api='{}'", device_id, device_name,
                 host_api_name);
    return std::nullopt;
  } catch (const std::exception &e) {
    logger->error("Device lookup failed: {}", e.what());
    return std::nullopt;
  }
}

// Asks the session to reread its device list, then empties the per-index cache whether or not the
// refresh succeeded. Later lookups then read from the session.
bool WindowsAudioClient::refresh_audio_devices() {
  auto logger = client_logger();
  logger->info("Refreshing audio device list...");
  try {
    if (!audio_backend_) throw std::runtime_error("Audio client is closed");
    auto &session = audio_backend_->pa_instance();
    const auto [refreshed, reason] = session.refresh();
    {
      std::lock_guard lock(cache_mutex_);
      device_cache_.clear();
    }
    if (!refreshed) {
      logger->warn("Failed to refresh audio devices: {}", reason);
      return false;
    }
    logger->info("Audio device list refreshed: {} devices", session.device_count());
    return true;
  } catch (const std::exception &e) {
    logger->error("Failed to refresh audio devices: {}", e.what());
    return false;
  }
}

// Terminates the backend before dropping it, then empties the cache. Calling it again is harmless
// because of the null check.
void WindowsAudioClient::close() {
  if (audio_backend_) audio_backend_->terminate();
  audio_backend_.reset();
  std::lock_guard lock(cache_mutex_);
  device_cache_.clear();
}

}  // namespace ondrel
