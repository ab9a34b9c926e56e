/*
 * Drives the monitor (speakers) output on top of the shared playback service, passing it the
 * monitor's texts, flags and stream label from monitor_role. The output device is chosen in this
 * order: a device passed in, then the remembered current_device_, then the default index. Only
 * clip_device goes on to the first listed output. When the backend is ready, the device stored in
 * the settings is restored if its identifier is listed. health_check and get_health report on
 * these choices.
 */
#include "services/monitor_audio_service.h"

#include "utils/logging.h"

namespace ondrel {

namespace {

// Every field is handed to the playback base class, which decides how each flag is used.
PlaybackRole monitor_role() {
  PlaybackRole role{};
  role.output_label = "Monitor";
  role.task_prefix = "monitor";
  role.thread_prefix = "Monitor-";
  role.stream_prefix = "stream";
  role.device_unavailable = "Monitor device %1 not available";
  role.scales_volume = true;
  role.falls_back_to_default_output = true;
  role.diagnoses_open_failure = false;
  role.describes_checked_device = false;
  role.logs_stream_diagnostics = true;
  role.warns_without_device = false;
  role.streaming_texts = {"Started streaming session {}: {}ch, {}Hz, device={}",
                          "Failed to start streaming session: {}",
                          "No active streaming session",
                          "Final streaming chunk written",
                          "Failed to play audio chunk: {}",
                          "Streaming session stopped",
                          "Failed to stop streaming session: {}"};
  // The speakers may follow the sound server to another output (that is their fallback).
  role.stream_label = {QStringLiteral("Ondrel speakers"), QStringLiteral("ondrel.speakers"), false};
  return role;
}

}  // namespace

MonitorAudioService::MonitorAudioService(std::shared_ptr<AppSettings> settings, QObject *parent)
    : PlaybackOutputService(QStringLiteral("MonitorAudioService"), "MonitorAudioService", monitor_role(),
                            MonitorAudioConfig(), std::move(settings), parent) {}

int MonitorAudioService::default_device_index() const {
  // A configured index overrides the backend's default. Without either, the index is -1.
  return config_.default_device_index.value_or(has_backend() ? session().default_output_device() : -1);
}

void MonitorAudioService::on_backend_ready() {
  const int default_index = default_device_index();
  // An unusable default only warns; loading continues.
  if (!validate_monitor_device(default_index)) logger()->warn("Default monitor device {} not available", default_index);
  // The device stored in the settings, when its identifier is listed.
  try {
    // Identifiers are the backend index as text, as enumerate_monitor_devices builds them. A
    // stored device therefore matches only while it keeps the same index.
    if (!settings_ || !settings_->monitor_device_id || settings_->monitor_device_id->isEmpty()) return;
    for (const auto &device : enumerate_monitor_devices()) {
      if (device.device_id == *settings_->monitor_device_id) {
        current_device_ = device;
        logger()->info("Loaded monitor device from settings: {}", device.name);
        return;
      }
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to load monitor device from settings: {}", e.what());
  }
}

QCoro::Task<HealthResult> MonitorAudioService::health_check() {
  try {
    if (!is_initialized()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QStringLiteral("Monitor audio service is not initialized"))};
    }
    if (current_device_) {
      int index = -1;
      // If resolving throws, the index stays -1 and is then validated like any other.
      try {
        index = resolve_output_device_index(session(), *current_device_);
      } catch (const std::exception &) {
      }
      if (!validate_monitor_device(index)) {
        co_return HealthResult{
            false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("CONFIGURED_DEVICE_UNAVAILABLE"),
                               QStringLiteral("Configured monitor device '%1' is not available").arg(current_device_->name))};
      }
    } else if (enumerate_monitor_devices().isEmpty()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("NO_MONITOR_DEVICES"),
                                                QStringLiteral("No monitor audio devices available"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

QList<AudioDevice> MonitorAudioService::enumerate_monitor_devices() {
  QList<AudioDevice> devices;
  for (const auto &[index, info] : output_devices()) {
    // An unnamed device is shown by its index, for example "Device 3".
    const QString name = info.name.isEmpty() ? QStringLiteral("Device %1").arg(index) : info.name;
    devices << AudioDevice(QString::number(index), name, DeviceType::OUTPUT);
  }
  logger()->info("Found {} monitor devices", devices.size());
  return devices;
}

// Returns empty with refuse left untouched when no device is chosen and the default is usable. A
// given device becomes current_device_, but a first-listed fallback is not remembered. refuse is
// set only when nothing is listed at all.
std::optional<AudioDevice> MonitorAudioService::clip_device(const std::optional<AudioDevice> &given, bool &refuse) {
  std::optional<AudioDevice> target = given ? given : current_device_;
  if (!target && !validate_monitor_device(default_device_index())) {
    // No choice made and no usable default: the first listed output.
    const auto listed = enumerate_monitor_devices();
    if (listed.isEmpty()) {
      logger()->error("No monitor devices available");
      refuse = true;
      return std::nullopt;
    }
    target = listed.front();
  }
  if (given) current_device_ = given;
  return target;
}

std::optional<int> MonitorAudioService::streaming_device_index(PortAudioSession &pa,
                                                               const std::optional<AudioDevice> &given) {
  const std::optional<AudioDevice> target = given ? given : current_device_;
  // Unlike clip_device, nothing falls back to the first listed output, so the default index,
  // possibly -1, is returned as is.
  return target ? resolve_output_device_index(pa, *target) : default_device_index();
}

QVariantMap MonitorAudioService::get_health() {
  QVariantMap health;
  health[QStringLiteral("service_name")] = service_name();
  health[QStringLiteral("status")] = ondrel::to_string(status());
  health[QStringLiteral("initialized")] = is_initialized();
  // Always true here; it is not checked.
  health[QStringLiteral("audio_library_available")] = true;
  health[QStringLiteral("active_tasks")] = active_task_count();
  health[QStringLiteral("current_device")] = current_device_ ? current_device_->name : QString();
  // False without a backend, so default_device_index is called only once a backend exists.
  health[QStringLiteral("default_device_available")] = has_backend() && validate_monitor_device(default_device_index());
  return health;
}

}  // namespace ondrel
