/*
 * Works out which virtual audio drivers are present and turns that into status, advice,
 * availability and a device to use. On Windows each driver is judged by its registry keys and by
 * program folders holding a known file. Without a registry, sound-server endpoints and the ALSA
 * loopback module stand in for a third driver type. detect_virtual_drivers fills cache_, and
 * guidance, availability, fallback and issue reports reuse it until a forced refresh or stop
 * clears it. The system inspector and the output lister are injected, with platform defaults when
 * none are given.
 */
#include "services/virtual_device_compatibility_service.h"

#include <QFileInfo>

#include "platform/system_inspector.h"
#include "platform/virtual_cable_control.h"
#include "services/integrations/portaudio_session.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Where one Windows product leaves traces: registry keys, install folders, and files whose
// presence in such a folder counts as installed.
struct WindowsProduct {
  QStringList registry_keys;
  QStringList folders;
  QStringList key_files;
};

// Every driver other than VOICEMEETER gets the VB_CABLE table. Both tables are function statics,
// built once on the first call.
const WindowsProduct &product_of(VirtualDeviceDriver driver) {
  static const WindowsProduct vb_cable{
      {QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB-Audio Cable"),
       QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB-Audio Cable"),
       QStringLiteral("SOFTWARE\\VB-Audio\\CABLE")},
      {QStringLiteral("C:\\Program Files\\VB\\CABLE"), QStringLiteral("C:\\Program Files (x86)\\VB\\CABLE")},
      {QStringLiteral("vbaudio_cable64.sys"), QStringLiteral("vbaudio_cable32.sys"), QStringLiteral("VBCABLE_Setup.exe")}};
  static const WindowsProduct voicemeeter{
      {QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB-Audio Voicemeeter"),
       QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB-Audio Voicemeeter"),
       QStringLiteral("SOFTWARE\\VB-Audio\\Voicemeeter")},
      {QStringLiteral("C:\\Program Files\\VB\\Voicemeeter"), QStringLiteral("C:\\Program Files (x86)\\VB\\Voicemeeter")},
      {QStringLiteral("voicemeeter.exe"), QStringLiteral("voicemeeter8.exe"), QStringLiteral("voicemeeter8x64.exe")}};
  return driver == VirtualDeviceDriver::VOICEMEETER ? voicemeeter : vb_cable;
}

// Adds exactly one backslash between the parts: folder "C:\A" or "C:\A\" joined with "x.sys" both
// give "C:\A\x.sys".
QString windows_join(const QString &folder, const QString &file) {
  return folder.endsWith(QLatin1Char('\\')) ? folder + file : folder + QLatin1Char('\\') + file;
}

// The folder part of a Windows path: "C:\Program Files\VB\CABLE\VBCABLE_Setup.exe" -> "C:\Program Files\VB\CABLE".
// The uninstall string may be quoted and carry arguments after the program.
QString windows_folder_of(QString command) {
  command = command.trimmed();
  if (command.startsWith(QLatin1Char('"'))) command = command.mid(1).section(QLatin1Char('"'), 0, 0);
  const int slash = std::max(command.lastIndexOf(QLatin1Char('\\')), command.lastIndexOf(QLatin1Char('/')));
  // A separator at position 0, or none at all, gives an empty folder, which the caller treats as
  // no path.
  return slash > 0 ? command.left(slash) : QString();
}

std::vector<ListedOutput> list_library_outputs() {
  auto &session = PortAudioSession::instance();
  // The session is acquired for the listing and released on every way out, including the rethrow.
  session.acquire();
  std::vector<ListedOutput> outputs;
  try {
    session.refresh();  // a fresh list: the cable may have been made just now
    const auto devices = session.devices();
    for (size_t i = 0; i < devices.size(); ++i) {
      // The index is the device's position in the library's list; auto-detection later turns it
      // into the device id.
      outputs.push_back({static_cast<int>(i), devices[i].name, devices[i].max_output_channels});
    }
  } catch (...) {
    session.release();
    throw;
  }
  session.release();
  return outputs;
}

}  // namespace

QString to_string(VirtualDriverStatus status) {
  switch (status) {
    case VirtualDriverStatus::INSTALLED: return QStringLiteral("installed");
    case VirtualDriverStatus::NOT_INSTALLED: return QStringLiteral("not_installed");
    case VirtualDriverStatus::PARTIALLY_INSTALLED: return QStringLiteral("partially_installed");
    case VirtualDriverStatus::UNKNOWN: return QStringLiteral("unknown");
    case VirtualDriverStatus::ERROR: return QStringLiteral("error");
  }
  // Fallback for a value outside the enum.
  return QStringLiteral("unknown");
}

QString to_string(FallbackStrategy strategy) {
  switch (strategy) {
    case FallbackStrategy::MONITOR_ONLY: return QStringLiteral("monitor_only");
    case FallbackStrategy::SYSTEM_DEFAULT: return QStringLiteral("system_default");
    case FallbackStrategy::DISABLE_VIRTUAL: return QStringLiteral("disable_virtual");
    case FallbackStrategy::USER_GUIDANCE: return QStringLiteral("user_guidance");
  }
  return QStringLiteral("user_guidance");
}

// A null inspector falls back to the platform inspector, and an empty lister to the library's live
// output list.
VirtualDeviceCompatibilityService::VirtualDeviceCompatibilityService(std::shared_ptr<SystemInspector> inspector,
                                                                     OutputLister output_lister, QObject *parent)
    : BaseService(QStringLiteral("VirtualDeviceCompatibilityService"), "VirtualDeviceCompatibilityService", parent),
      inspector_(inspector ? std::move(inspector) : std::shared_ptr<SystemInspector>(create_system_inspector())),
      output_lister_(output_lister ? std::move(output_lister) : OutputLister(list_library_outputs)) {}

VirtualDeviceCompatibilityService::~VirtualDeviceCompatibilityService() = default;

QCoro::Task<bool> VirtualDeviceCompatibilityService::start() {
  try {
    _update_status(ServiceStatus::STARTING);
    // A forced scan fills the cache before the service reports RUNNING. A std::exception ends in
    // ERROR status and false.
    detect_virtual_drivers(true);
    _update_status(ServiceStatus::RUNNING);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to start virtual device compatibility service: {}", e.what());
    _update_status(ServiceStatus::ERROR);
  }
  co_return false;
}

QCoro::Task<bool> VirtualDeviceCompatibilityService::stop() {
  _update_status(ServiceStatus::STOPPING);
  // Clearing the cache makes the next query scan afresh.
  cache_.clear();
  cache_valid_ = false;
  _update_status(ServiceStatus::STOPPED);
  co_return true;
}

QCoro::Task<HealthResult> VirtualDeviceCompatibilityService::health_check() {
  // Without a registry there is nothing to probe here, so the service is reported healthy.
  if (!inspector_->has_registry()) co_return HealthResult{true, std::nullopt};
  QString error;
  try {
    // Reading a standard system key tests registry access. An absent key and a thrown error both
    // end unhealthy, with the reason in the error details.
    if (inspector_->read_machine_registry_key(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"))) {
      co_return HealthResult{true, std::nullopt};
    }
    error = QStringLiteral("Registry key not found");
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("VIRTUAL_DEVICE_SERVICE_HEALTH_FAILED"),
                                            QStringLiteral("Virtual device compatibility service health check failed"),
                                            error, QStringLiteral("Check Windows registry access permissions"))};
}

std::map<VirtualDeviceDriver, VirtualDriverInfo> VirtualDeviceCompatibilityService::detect_virtual_drivers(
    bool force_refresh) {
  // Cached results are returned until a forced refresh or stop. The cache is written only after a
  // full scan succeeds.
  if (cache_valid_ && !force_refresh) return cache_;
  try {
    std::map<VirtualDeviceDriver, VirtualDriverInfo> found;
    found[VirtualDeviceDriver::VB_CABLE] = detect_windows_driver(VirtualDeviceDriver::VB_CABLE);
    found[VirtualDeviceDriver::VOICEMEETER] = detect_windows_driver(VirtualDeviceDriver::VOICEMEETER);
    // This entry exists only without a registry, so with a registry the map holds two drivers and
    // without one it holds three.
    if (!inspector_->has_registry()) found[VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE] = detect_sound_server_cables();
    int installed = 0;
    // The count is used only for the log line.
    for (const auto &[driver, info] : found) installed += info.status == VirtualDriverStatus::INSTALLED ? 1 : 0;
    cache_ = found;
    cache_valid_ = true;
    logger()->info("Virtual driver detection complete: {} drivers installed", installed);
    return found;
  } catch (const std::exception &e) {
    // A failure is rethrown as OndrelError, with advice for the user.
    throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("VIRTUAL_DRIVER_DETECTION_FAILED"),
                      QStringLiteral("Failed to scan for virtual audio drivers"), QString::fromUtf8(e.what()),
                      QStringLiteral("Try running as administrator or check system permissions"));
  }
}

VirtualDriverInfo VirtualDeviceCompatibilityService::detect_windows_driver(VirtualDeviceDriver driver) {
  VirtualDriverInfo info;
  info.driver_type = driver;
  try {
    const WindowsProduct &product = product_of(driver);
    bool in_registry = false;
    std::optional<QString> registry_path;
    if (inspector_->has_registry()) {
      // Keys are tried in order and the first one that exists is used. A key that is absent is
      // skipped, and one that throws is logged; either way the next key is tried.
      for (const QString &key : product.registry_keys) {
        try {
          const auto values = inspector_->read_machine_registry_key(key);
          if (!values) continue;
          in_registry = true;
          // Values that are absent and values that are empty both count as missing.
          auto value = [&values](const char *name) -> std::optional<QString> {
            const auto found = values->find(QString::fromLatin1(name));
            if (found == values->end() || found->second.isEmpty()) return std::nullopt;
            return found->second;
          };
          info.version = value("DisplayVersion");
          // DisplayVersion wins over Version.
          if (!info.version) info.version = value("Version");
          registry_path = value("InstallLocation");
          // InstallLocation wins. Otherwise the folder of the uninstall command is used; e.g.
          // C:\Tools\app\setup.exe gives C:\Tools\app.
          if (!registry_path) {
            if (const auto uninstall = value("UninstallString")) {
              const QString folder = windows_folder_of(*uninstall);
              if (!folder.isEmpty()) registry_path = folder;
            }
          }
          break;
        } catch (const std::exception &e) {
          logger()->warn("Error reading registry key {}: {}", key, e.what());
        }
      }
    }
    std::optional<QString> folder_path;
    // The first listed folder that holds any of the key files is taken. A folder that exists but
    // holds none of them does not count.
    for (const QString &folder : product.folders) {
      if (!inspector_->folder_exists(folder)) continue;
      for (const QString &file : product.key_files) {
        if (inspector_->file_exists(windows_join(folder, file))) {
          folder_path = folder;
          break;
        }
      }
      if (folder_path) break;
    }
    const bool in_folder = folder_path.has_value();
    // Both kinds of evidence give INSTALLED, one gives PARTIALLY_INSTALLED, and none gives
    // NOT_INSTALLED.
    info.status = in_registry && in_folder ? VirtualDriverStatus::INSTALLED
                  : in_registry || in_folder ? VirtualDriverStatus::PARTIALLY_INSTALLED
                                             : VirtualDriverStatus::NOT_INSTALLED;
    // The registry's path is preferred over the folder that was found.
    info.install_path = registry_path ? registry_path : folder_path;
    analyse(info);
  } catch (const std::exception &e) {
    // Any version found earlier stays, but the status becomes ERROR and the issue list holds only
    // this error.
    info.status = VirtualDriverStatus::ERROR;
    info.compatibility_issues = {QStringLiteral("Detection error: %1").arg(QString::fromUtf8(e.what()))};
  }
  return info;
}

// Linux: virtual cables are endpoints of the sound server (null sinks and the
// sources remapped from them) or the ALSA loopback card.
VirtualDriverInfo VirtualDeviceCompatibilityService::detect_sound_server_cables() {
  VirtualDriverInfo info;
  info.driver_type = VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE;
  try {
    const auto endpoints = inspector_->sound_server_endpoints();
    if (endpoints) {
      for (const auto &endpoint : *endpoints) {
        // Only endpoints tagged with a virtual kind count as cables.
        if (endpoint.virtual_kind.isEmpty()) continue;
        info.devices_found << AudioDevice::create_virtual_device(endpoint.server_name, endpoint.description,
                                                                 VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE);
      }
    } else {
      // No endpoint list means no sound server answered. The loopback module can still make the
      // status INSTALLED.
      info.compatibility_issues << QStringLiteral("No sound server is running");
    }
    const bool loopback = inspector_->kernel_module_loaded(QStringLiteral("snd_aloop"));
    // The module name stands in as the install path.
    if (loopback) info.install_path = QStringLiteral("snd-aloop");
    // Any virtual endpoint, or the loaded loopback module, is enough for INSTALLED; there is no
    // partial state here.
    info.status = !info.devices_found.isEmpty() || loopback ? VirtualDriverStatus::INSTALLED
                                                            : VirtualDriverStatus::NOT_INSTALLED;
    if (info.status == VirtualDriverStatus::INSTALLED) {
      info.recommendations << QStringLiteral("Use the virtual cable's playback device as the virtual microphone");
    } else {
      info.recommendations << QStringLiteral("Create the Ondrel Microphone in the audio settings")
                           << QStringLiteral("Chat programs then record from 'Ondrel Microphone'");
    }
  } catch (const std::exception &e) {
    info.status = VirtualDriverStatus::ERROR;
    info.compatibility_issues = {QStringLiteral("Detection error: %1").arg(QString::fromUtf8(e.what()))};
  }
  return info;
}

bool VirtualDeviceCompatibilityService::voicemeeter_running() {
  const auto processes = inspector_->running_process_names();
  if (!processes) return true;  // cannot tell: do not hold the device back
  for (const QString &process : *processes) {
    for (const QString &name : product_of(VirtualDeviceDriver::VOICEMEETER).key_files) {
      // A process counts only when its whole name equals one of the product's key files, ignoring
      // case.
      if (process.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

// Adds issues and advice according to status. ERROR and UNKNOWN get nothing. Every driver other
// than VB_CABLE takes the second branch of each case.
void VirtualDeviceCompatibilityService::analyse(VirtualDriverInfo &info) {
  const bool cable = info.driver_type == VirtualDeviceDriver::VB_CABLE;
  switch (info.status) {
    case VirtualDriverStatus::NOT_INSTALLED:
      if (cable) {
        info.recommendations << QStringLiteral("Install VB-Audio Cable for virtual microphone functionality")
                             << QStringLiteral("Download from: ") + QString::fromLatin1(VB_CABLE_DOWNLOAD_URL)
                             << QStringLiteral("Restart computer after installation");
      } else {
        info.recommendations << QStringLiteral("Install Voicemeeter for advanced virtual audio mixing")
                             << QStringLiteral("Download from: ") + QString::fromLatin1(VOICEMEETER_DOWNLOAD_URL)
                             << QStringLiteral("Choose Voicemeeter, Voicemeeter Banana, or Voicemeeter Potato based on needs");
      }
      break;
    case VirtualDriverStatus::PARTIALLY_INSTALLED:
      if (cable) {
        info.compatibility_issues << QStringLiteral("VB-Audio Cable installation appears incomplete");
        info.recommendations << QStringLiteral("Reinstall VB-Audio Cable") << QStringLiteral("Run installation as administrator")
                             << QStringLiteral("Ensure Windows audio service is running");
      } else {
        info.compatibility_issues << QStringLiteral("Voicemeeter installation appears incomplete");
        info.recommendations << QStringLiteral("Reinstall Voicemeeter") << QStringLiteral("Run installation as administrator")
                             << QStringLiteral("Restart Voicemeeter application after installation");
      }
      break;
    case VirtualDriverStatus::INSTALLED:
      if (cable) {
        // Without an install path the 64-bit file cannot be looked for, so it is not reported
        // missing.
        const bool missing_64 = info.install_path &&
                                !inspector_->file_exists(windows_join(*info.install_path, QStringLiteral("vbaudio_cable64.sys")));
        if (missing_64) info.compatibility_issues << QStringLiteral("Missing 64-bit driver component");
        info.recommendations << QStringLiteral("VB-Audio Cable is properly installed")
                             << QStringLiteral("Use CABLE Input device for virtual microphone routing");
        if (missing_64) info.recommendations << QStringLiteral("Reinstall with 64-bit support");
      } else {
        // Checks the running processes, and counts the program as running when they cannot be
        // listed.
        const bool stopped = !voicemeeter_running();
        if (stopped) info.compatibility_issues << QStringLiteral("Voicemeeter application is not running");
        info.recommendations << QStringLiteral("Voicemeeter is properly installed")
                             << QStringLiteral("Use VAIO device for virtual microphone routing")
                             << QStringLiteral("Start Voicemeeter application before using virtual devices");
        if (stopped) info.recommendations << QStringLiteral("Start Voicemeeter application for virtual devices to work");
      }
      break;
    default: break;
  }
}

VirtualDeviceGuidance VirtualDeviceCompatibilityService::get_virtual_device_guidance(VirtualDeviceDriver driver) {
  try {
    // Uses the cached scan, so the guidance reflects the last detection.
    const auto drivers = detect_virtual_drivers();
    VirtualDeviceGuidance guidance;
    guidance.driver_type = driver;
    const auto found = drivers.find(driver);
    // A driver absent from the scan counts as needing installation; with a registry that includes
    // VIRTUAL_AUDIO_CABLE, which is not scanned then.
    guidance.installation_required = found == drivers.end() || found->second.status != VirtualDriverStatus::INSTALLED;
    if (driver == VirtualDeviceDriver::VB_CABLE) {
      guidance.download_url = QString::fromLatin1(VB_CABLE_DOWNLOAD_URL);
      guidance.installation_steps = {QStringLiteral("Download VB-Audio Cable from ") + guidance.download_url,
                                     QStringLiteral("Run the installer as Administrator"),
                                     QStringLiteral("Follow the installation wizard"),
                                     QStringLiteral("Restart your computer when prompted"),
                                     QStringLiteral("Verify 'CABLE Input' appears in Windows audio devices")};
      guidance.compatibility_notes = {QStringLiteral("Compatible with Windows 7, 8, 10, and 11"),
                                      QStringLiteral("Supports both 32-bit and 64-bit systems"),
                                      QStringLiteral("Requires administrator privileges for installation"),
                                      QStringLiteral("May require Windows audio service restart")};
      guidance.troubleshooting_tips = {QStringLiteral("If devices don't appear, restart Windows Audio service"),
                                       QStringLiteral("Disable antivirus temporarily during installation"),
                                       QStringLiteral("Run Windows audio troubleshooter if issues persist"),
                                       QStringLiteral("Check Windows Event Viewer for driver errors")};
    } else if (driver == VirtualDeviceDriver::VOICEMEETER) {
      guidance.download_url = QString::fromLatin1(VOICEMEETER_DOWNLOAD_URL);
      guidance.installation_steps = {QStringLiteral("Download Voicemeeter from ") + guidance.download_url,
                                     QStringLiteral("Choose version: Basic, Banana (recommended), or Potato"),
                                     QStringLiteral("Run the installer as Administrator"),
                                     QStringLiteral("Follow the installation wizard"),
                                     QStringLiteral("Restart your computer when prompted"),
                                     QStringLiteral("Launch Voicemeeter application"),
                                     QStringLiteral("Verify 'VoiceMeeter Input (VAIO)' appears in Windows audio devices")};
      guidance.compatibility_notes = {QStringLiteral("Compatible with Windows 7, 8, 10, and 11"),
                                      QStringLiteral("Voicemeeter application must be running for virtual devices to work"),
                                      QStringLiteral("Provides advanced mixing and audio processing features"),
                                      QStringLiteral("Multiple versions available with different channel counts")};
      guidance.troubleshooting_tips = {QStringLiteral("Start Voicemeeter application before using virtual devices"),
                                       QStringLiteral("If devices don't appear, restart Voicemeeter application"),
                                       QStringLiteral("Check Voicemeeter System Settings for device configuration"),
                                       QStringLiteral("Ensure Windows audio service is running"),
                                       QStringLiteral("Use 'Run as Administrator' if permission issues occur")};
    } else if (driver == VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE && !inspector_->has_registry()) {
      guidance.installation_steps = {QStringLiteral("Open Settings and choose 'Create Ondrel Microphone'"),
                                     QStringLiteral("In the chat or meeting program, pick 'Ondrel Microphone' as the microphone")};
      guidance.compatibility_notes = {QStringLiteral("Works with PulseAudio and with PipeWire's PulseAudio server")};
      guidance.troubleshooting_tips = {QStringLiteral("If 'Ondrel Microphone' is missing, create it again from the settings")};
    } else {
      // Reached for unknown types, and for VIRTUAL_AUDIO_CABLE when a registry exists.
      // Installation is always marked required here, and no download address is set.
      guidance.installation_required = true;
      guidance.installation_steps = {QStringLiteral("Manual installation required")};
      guidance.compatibility_notes = {QStringLiteral("Unknown virtual device type")};
      guidance.troubleshooting_tips = {QStringLiteral("Check device manufacturer documentation")};
    }
    return guidance;
  } catch (const std::exception &e) {
    throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("GUIDANCE_GENERATION_FAILED"),
                      QStringLiteral("Failed to generate guidance for %1").arg(to_string(driver)),
                      QString::fromUtf8(e.what()));
  }
}

std::map<QString, bool> VirtualDeviceCompatibilityService::validate_virtual_device_availability(
    const QList<AudioDevice> &devices) {
  std::map<QString, bool> availability;
  try {
    const auto drivers = detect_virtual_drivers();
    for (const auto &device : devices) {
      // Non-virtual devices are reported unavailable, with a warning.
      if (!device.is_virtual_device()) {
        logger()->warn("Device {} is not a virtual device", device.name);
        availability[device.device_id] = false;
        continue;
      }
      // A device without a driver is looked up as UNKNOWN_VIRTUAL, which the scan never produces,
      // so it comes out unavailable.
      const auto found = drivers.find(device.virtual_driver.value_or(VirtualDeviceDriver::UNKNOWN_VIRTUAL));
      bool available = found != drivers.end() && found->second.status == VirtualDriverStatus::INSTALLED;
      // An installed VOICEMEETER device also needs its program running.
      if (available && device.is_voicemeeter()) available = voicemeeter_running();
      availability[device.device_id] = available;
    }
  } catch (const std::exception &e) {
    logger()->error("Virtual device availability check failed: {}", e.what());
    // Any failure marks every device unavailable instead of leaving some unset.
    for (const auto &device : devices) availability[device.device_id] = false;
  }
  return availability;
}

QStringList VirtualDeviceCompatibilityService::apply_fallback_strategy(FallbackStrategy strategy) {
  try {
    logger()->info("Applying fallback strategy: {}", to_string(strategy));
    // The strategy is stored before the messages are built, so it stays set even if building them
    // fails.
    fallback_strategy_ = strategy;
    switch (strategy) {
      case FallbackStrategy::MONITOR_ONLY:
        return {QStringLiteral("Disabled virtual microphone functionality"),
                QStringLiteral("Audio playback will use monitor speakers only"),
                QStringLiteral("Install VB-Audio Cable or Voicemeeter for virtual microphone features")};
      case FallbackStrategy::SYSTEM_DEFAULT:
        return {QStringLiteral("Using system default audio devices"),
                QStringLiteral("Virtual microphone features are disabled"),
                QStringLiteral("Standard audio playback through default speakers")};
      case FallbackStrategy::DISABLE_VIRTUAL:
        return {QStringLiteral("Virtual audio features disabled"),
                QStringLiteral("Application will operate without virtual microphone capability"),
                QStringLiteral("Monitor audio playback still available")};
      case FallbackStrategy::USER_GUIDANCE: {
        QStringList lines{QStringLiteral("Virtual audio drivers not detected"),
                          QStringLiteral("Installation guidance provided for VB-Audio Cable and Voicemeeter"),
                          QStringLiteral("Application will operate with limited virtual audio functionality")};
        // Each guidance call reuses the cached scan. A download line is added only for a driver
        // that still needs installing.
        if (get_virtual_device_guidance(VirtualDeviceDriver::VB_CABLE).installation_required) {
          lines << QStringLiteral("VB-Audio Cable: ") + QString::fromLatin1(VB_CABLE_DOWNLOAD_URL);
        }
        if (get_virtual_device_guidance(VirtualDeviceDriver::VOICEMEETER).installation_required) {
          lines << QStringLiteral("Voicemeeter: ") + QString::fromLatin1(VOICEMEETER_DOWNLOAD_URL);
        }
        return lines;
      }
    }
  } catch (const std::exception &e) {
    return {QStringLiteral("Fallback strategy failed: %1").arg(QString::fromUtf8(e.what()))};
  }
  // Reached only for a value outside the enum.
  return {};
}

std::optional<AudioDevice> VirtualDeviceCompatibilityService::auto_detect_vb_cable_device() {
  try {
    // Without a registry the search goes by device names and sound-server state instead of the
    // VB_CABLE scan.
    if (!inspector_->has_registry()) return find_linux_cable();
    const auto drivers = detect_virtual_drivers();
    const auto cable = drivers.find(VirtualDeviceDriver::VB_CABLE);
    if (cable == drivers.end() || cable->second.status != VirtualDriverStatus::INSTALLED) {
      logger()->info("VB-Cable driver not detected as installed");
      return std::nullopt;
    }
    // The first listed output whose trimmed name contains "cable input" in any case and that has
    // output channels is taken. Its library index becomes the device id.
    for (const auto &output : output_lister_()) {
      if (!output.name.trimmed().toLower().contains(QLatin1String("cable input")) || output.max_output_channels <= 0) {
        continue;
      }
      logger()->info("Auto-detected VB-Cable device: {} (index={})", output.name, output.index);
      return AudioDevice(QString::number(output.index), output.name, DeviceType::VIRTUAL, false, true, std::nullopt,
                         std::nullopt, VirtualDeviceDriver::VB_CABLE);
    }
    logger()->info("VB-Cable device not found in audio device list");
  } catch (const std::exception &e) {
    logger()->error("VB-Cable auto-detection failed: {}", e.what());
  }
  return std::nullopt;
}

// Linux, in order of preference: the program's own cable, a cable named like
// VB-Cable's playback end, a null sink of the sound server (not the default
// output: that is where the user listens), then the ALSA loopback card.
std::optional<AudioDevice> VirtualDeviceCompatibilityService::find_linux_cable() {
  const auto outputs = output_lister_();
  // Outputs without output channels never match.
  auto first_output = [&outputs](const std::function<bool(const QString &)> &wanted) -> std::optional<ListedOutput> {
    for (const auto &output : outputs) {
      if (output.max_output_channels > 0 && wanted(output.name)) return output;
    }
    return std::nullopt;
  };
  QStringList null_sinks;
  if (const auto endpoints = inspector_->sound_server_endpoints()) {
    for (const auto &endpoint : *endpoints) {
      // The default output is left out. Sinks are matched by description against the library's
      // device names.
      if (endpoint.is_output && endpoint.virtual_kind == QLatin1String("null_sink") && !endpoint.is_default) {
        null_sinks << endpoint.description;
      }
    }
  }
  const bool loopback = inspector_->kernel_module_loaded(QStringLiteral("snd_aloop"));
  const std::vector<std::function<bool(const QString &)>> preferences{
      [](const QString &name) { return name == QLatin1String(ONDREL_CABLE_DESCRIPTION); },
      [](const QString &name) { return name.trimmed().toLower().contains(QLatin1String("cable input")); },
      [&null_sinks](const QString &name) { return null_sinks.contains(name); },
      [loopback](const QString &name) { return loopback && name.startsWith(QLatin1String("Loopback")); },
  };
  // Each preference is tried over the whole list before the next, so an earlier preference wins
  // regardless of list position; e.g. the program's own cable at index 9 beats a null sink at
  // index 2.
  for (const auto &wanted : preferences) {
    if (const auto output = first_output(wanted)) {
      logger()->info("Auto-detected virtual cable: {} (index={})", output->name, output->index);
      return AudioDevice(QString::number(output->index), output->name, DeviceType::VIRTUAL, false, true, std::nullopt,
                         std::nullopt, AudioDevice::detect_virtual_driver(output->name));
    }
  }
  logger()->info("No virtual cable found among the audio devices");
  return std::nullopt;
}

QList<QVariantMap> VirtualDeviceCompatibilityService::check_compatibility_issues() {
  QList<QVariantMap> issues;
  try {
    // One entry per issue. A driver without issues adds nothing, and a driver with two issues
    // repeats its recommendations in both entries.
    for (const auto &[driver, info] : detect_virtual_drivers()) {
      for (const QString &issue : info.compatibility_issues) {
        issues << QVariantMap{{QStringLiteral("driver_type"), to_string(driver)},
                              {QStringLiteral("issue"), issue},
                              {QStringLiteral("severity"), info.status == VirtualDriverStatus::PARTIALLY_INSTALLED
                                                               ? QStringLiteral("warning")
                                                               : QStringLiteral("error")},
                              {QStringLiteral("recommendations"), info.recommendations}};
      }
    }
  } catch (const std::exception &e) {
    // A failed scan gives one error entry instead of throwing.
    return {QVariantMap{{QStringLiteral("driver_type"), QStringLiteral("unknown")},
                        {QStringLiteral("issue"), QStringLiteral("Compatibility check failed: %1").arg(QString::fromUtf8(e.what()))},
                        {QStringLiteral("severity"), QStringLiteral("error")},
                        {QStringLiteral("recommendations"), QStringList{QStringLiteral("Restart the application and try again")}}}};
  }
  return issues;
}

}  // namespace ondrel
