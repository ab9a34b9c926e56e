/*
 * Plays audio into a virtual cable device so that other programs hear it as a microphone. The
 * shared PlaybackOutputService base is driven by the PlaybackRole built below, and this class
 * supplies its hooks: which clips are accepted, which device a clip or a stream uses, and what
 * health reports. diagnose_stream_open_failure turns a failed stream open into a diagnosis line, a
 * list of suggestions and a user message. Virtual devices are picked from output_devices() by
 * keywords in their names.
 */
#include "services/virtual_microphone_service.h"

#include "platform/platform_texts.h"

#include <portaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

PlaybackRole virtual_microphone_role() {
  PlaybackRole role{};
  role.output_label = "Virtual microphone";
  role.task_prefix = "virtual_mic";
  role.thread_prefix = "VirtualMic-";
  role.stream_prefix = "vstream";
  role.device_unavailable = "Virtual device %1 not available";
  role.scales_volume = false;
  // Speech meant for a call must never come out of the user's speakers instead.
  role.falls_back_to_default_output = false;
  role.diagnoses_open_failure = true;
  role.describes_checked_device = true;
  role.logs_stream_diagnostics = false;
  role.warns_without_device = true;
  role.streaming_texts = {"Started virtual mic streaming session {}: {}ch, {}Hz, device={}",
                          "Failed to start virtual mic streaming session: {}",
                          "No active virtual mic streaming session",
                          "Final virtual mic chunk written",
                          "Failed to stream audio chunk to virtual mic: {}",
                          "Virtual mic streaming session stopped",
                          "Failed to stop virtual mic streaming session: {}"};
  // Speech meant for a call plays on the cable or nowhere, even when the sound server would move it.
  role.stream_label = {QStringLiteral("Ondrel virtual microphone"), QStringLiteral("ondrel.virtual-microphone"), true};
  return role;
}

}  // namespace

// The checks run in a fixed order and the first match wins. For example, code paInvalidDevice with
// device "CABLE Output" returns the in-use diagnosis, not the wrong-cable one. The "-9996" and
// "Invalid device" tests are case-sensitive on the raw text, while the later text tests use the
// lowercased copy.
StreamOpenDiagnosis diagnose_stream_open_failure(int error_code, const QString &error_text, const QString &device_name,
                                                 int sample_rate, int bits_per_sample, int channels) {
  const QString lower_error = error_text.toLower();
  if (error_code == paDeviceUnavailable) {
    // The sound server no longer has the device (or would play it elsewhere): the reason says which.
    return {QStringLiteral("  Diagnosis: The virtual audio device is gone from the sound server"),
            {QStringLiteral("Choose another virtual microphone in Settings, or connect the device again")},
            error_text};
  }
  if (error_code == paInvalidDevice || error_text.contains(QLatin1String("-9996")) ||
      error_text.contains(QLatin1String("Invalid device"))) {
    return {QStringLiteral("  Diagnosis: Invalid device or device in use by another application"),
            {QStringLiteral("The virtual device may be in use by another application"),
             QStringLiteral("Try closing other applications that might be using the virtual audio device"),
             platform_texts::cable_in_use_hint()},
            QStringLiteral("Virtual audio device '%1' is not accessible").arg(device_name)};
  }
  // Reached only when the error code and text matched neither earlier branch, so the chosen
  // device's name is the only remaining clue.
  if (device_name.toLower().contains(QLatin1String("cable output"))) {
    return {QStringLiteral("  Diagnosis: Wrong VB-Cable device selected (Output instead of Input)"),
            {QStringLiteral("IMPORTANT: You selected 'CABLE Output' but need 'CABLE Input' for virtual microphone"),
             QStringLiteral("In Settings, select 'CABLE Input (VB-Audio Virtual Cable)' instead")},
            QStringLiteral("Wrong VB-Cable device selected")};
  }
  if (lower_error.contains(QLatin1String("not found")) || lower_error.contains(QLatin1String("does not exist"))) {
    return {QStringLiteral("  Diagnosis: Virtual audio device not found - driver may not be loaded"),
            {QStringLiteral("Virtual audio driver may not be properly installed"),
             platform_texts::cable_just_installed_hint(),
             platform_texts::cable_in_sound_settings_hint()},
            QStringLiteral("Virtual audio device not found")};
  }
  // These are plain substring tests, so a text such as "Invalid sample rate" lands here.
  if (lower_error.contains(QLatin1String("format")) || lower_error.contains(QLatin1String("rate"))) {
    return {QStringLiteral("  Diagnosis: Audio format or sample rate mismatch"),
            {QStringLiteral("Device may not support %1Hz at %2-bit %3ch").arg(sample_rate).arg(bits_per_sample).arg(channels),
             QStringLiteral("Try selecting a different virtual device in Settings")},
            QStringLiteral("Audio format not supported by device")};
  }
  // The empty diagnosis line marks the case where no specific cause was recognised; only generic
  // suggestions follow.
  return {QString(),
          {QStringLiteral("Check that the virtual audio device is properly installed"),
           QStringLiteral("Restart may be required if you recently installed the virtual audio driver"),
           QStringLiteral("Try selecting a different device in Settings")},
          QStringLiteral("Could not open virtual microphone device for playback")};
}

VirtualMicrophoneService::VirtualMicrophoneService(std::shared_ptr<AppSettings> settings, QObject *parent)
    : PlaybackOutputService(QStringLiteral("VirtualMicrophoneService"), "VirtualMicrophoneService",
                            virtual_microphone_role(), VirtualMicrophoneConfig(), std::move(settings), parent) {}

// Only logs; a missing default device does not stop the backend. Unlike health_check, an unset
// index reaches validate_virtual_device here as -1.
void VirtualMicrophoneService::on_backend_ready() {
  const int default_index = config_.default_device_index.value_or(-1);
  if (!validate_virtual_device(default_index)) logger()->warn("Default virtual device {} not available", default_index);
}

// Exceptions thrown while checking are caught and reported as an ERROR result instead of leaving
// the coroutine.
QCoro::Task<HealthResult> VirtualMicrophoneService::health_check() {
  try {
    if (!is_initialized()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QStringLiteral("Virtual microphone service is not initialized"))};
    }
    const int default_index = config_.default_device_index.value_or(-1);
    // An unset default device counts as healthy; only a configured index that fails validation is
    // a warning.
    if (default_index != -1 && !validate_virtual_device(default_index)) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("DEFAULT_DEVICE_UNAVAILABLE"),
                                                QStringLiteral("Default virtual microphone device is not available"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

// A device is kept if its lowercased name contains any keyword. Because words like "mic", "input"
// and "aux" are broad, non-cable devices can match too, and they get UNKNOWN_VIRTUAL.
QList<AudioDevice> VirtualMicrophoneService::enumerate_virtual_devices() {
  QList<AudioDevice> devices;
  for (const auto &[index, info] : output_devices()) {
    const QString lower = info.name.toLower();
    bool matches = false;
    for (const char *word : {"voicemeeter", "vb-audio", "virtual", "cable", "vac", "aux", "mic", "input"}) {
      if (lower.contains(QLatin1String(word))) matches = true;
    }
    if (!matches) continue;
    VirtualDeviceDriver driver = VirtualDeviceDriver::UNKNOWN_VIRTUAL;
    // Voicemeeter is checked first, so "VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)" becomes
    // VOICEMEETER even though it also contains "vb-audio". "CABLE Input (VB-Audio Virtual Cable)"
    // becomes VB_CABLE.
    if (lower.contains(QLatin1String("voicemeeter"))) {
      driver = VirtualDeviceDriver::VOICEMEETER;
    } else if (lower.contains(QLatin1String("vb-audio")) || lower.contains(QLatin1String("cable"))) {
      driver = VirtualDeviceDriver::VB_CABLE;
    }
    // A nameless device at index 3 is listed as "Device 3". The device id is the index as text,
    // which streaming_device_index turns back into a number with toInt.
    const QString name = info.name.isEmpty() ? QStringLiteral("Device %1").arg(index) : info.name;
    devices << AudioDevice(QString::number(index), name, DeviceType::VIRTUAL, false, true, std::nullopt, std::nullopt,
                           driver);
  }
  logger()->info("Found {} virtual microphone devices", devices.size());
  return devices;
}

bool VirtualMicrophoneService::accepts_clip(const QByteArray &audio_data) {
  if (validate_wav_data(audio_data)) return true;
  // The error object only supplies the logged user message; nothing is thrown or returned besides
  // false.
  const OndrelError error(ErrorSeverity::ERROR, QStringLiteral("INVALID_AUDIO_DATA"),
                          QStringLiteral("Audio data is not valid WAV format"),
                          QStringLiteral("Virtual microphone requires valid WAV data"));
  logger()->error("Failed to start virtual microphone playback: {}", error.user_message);
  return false;
}

// The flag parameter is left unchanged, and an empty device stays empty, so the clip is not
// redirected to any other output.
std::optional<AudioDevice> VirtualMicrophoneService::clip_device(const std::optional<AudioDevice> &given, bool &) {
  return given;  // exactly the device given: no fallback to another endpoint
}

// Priority order: the device the caller gave, then the first keyword-matched virtual device, then
// a non-negative configured default, otherwise no device and a warning.
std::optional<int> VirtualMicrophoneService::streaming_device_index(PortAudioSession &pa,
                                                                    const std::optional<AudioDevice> &given) {
  if (given) return resolve_output_device_index(pa, *given);
  // The first listed device follows the order of output_devices(), so with several matches the
  // result depends on that order rather than on the driver type.
  if (const auto listed = enumerate_virtual_devices(); !listed.isEmpty()) return listed.front().device_id.toInt();
  const int default_index = config_.default_device_index.value_or(-1);
  if (default_index >= 0) return default_index;
  logger()->warn("No virtual device available for streaming");
  return std::nullopt;
}

QVariantMap VirtualMicrophoneService::get_health() {
  QVariantMap health;
  health[QStringLiteral("service_name")] = service_name();
  health[QStringLiteral("status")] = ondrel::to_string(status());
  health[QStringLiteral("initialized")] = is_initialized();
  // Reported as true without any check.
  health[QStringLiteral("audio_library_available")] = true;
  health[QStringLiteral("active_tasks")] = active_task_count();
  const int default_index = config_.default_device_index.value_or(-1);
  // False both when no default index is configured and when the configured one fails validation;
  // the short-circuit skips validating -1.
  health[QStringLiteral("default_device_available")] = default_index >= 0 && validate_virtual_device(default_index);
  return health;
}

}  // namespace ondrel
