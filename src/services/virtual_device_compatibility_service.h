#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "models/audio_device.h"
#include "services/core/base_service.h"

namespace ondrel {

class SystemInspector;

enum class VirtualDriverStatus { INSTALLED, NOT_INSTALLED, PARTIALLY_INSTALLED, UNKNOWN, ERROR };
enum class FallbackStrategy { MONITOR_ONLY, SYSTEM_DEFAULT, DISABLE_VIRTUAL, USER_GUIDANCE };
QString to_string(VirtualDriverStatus status);
QString to_string(FallbackStrategy strategy);

struct VirtualDriverInfo {
  VirtualDeviceDriver driver_type = VirtualDeviceDriver::UNKNOWN_VIRTUAL;
  VirtualDriverStatus status = VirtualDriverStatus::UNKNOWN;
  std::optional<QString> version;
  std::optional<QString> install_path;
  QList<AudioDevice> devices_found;
  QStringList compatibility_issues;
  QStringList recommendations;
};

struct VirtualDeviceGuidance {
  VirtualDeviceDriver driver_type = VirtualDeviceDriver::UNKNOWN_VIRTUAL;
  bool installation_required = true;
  QString download_url;
  QStringList installation_steps;
  QStringList compatibility_notes;
  QStringList troubleshooting_tips;
};

// One playback device of the audio library, as the cable search sees it.
struct ListedOutput {
  int index = -1;
  QString name;
  int max_output_channels = 0;
};

// Finds the virtual audio products a virtual microphone can be routed
// through: on Windows VB-Cable and Voicemeeter (registry, program folders,
// running processes); on Linux the sound server's own virtual cables (null
// sinks, sources remapped from them, the program's own "Ondrel Virtual Cable"),
// cables known by name, and the ALSA loopback card. Finds the playback end
// of a cable so that the first start can set up the virtual microphone.
class VirtualDeviceCompatibilityService : public BaseService {
  Q_OBJECT

 public:
  static constexpr const char *VB_CABLE_DOWNLOAD_URL = "https://vb-audio.com/Cable/";
  static constexpr const char *VOICEMEETER_DOWNLOAD_URL = "https://vb-audio.com/Voicemeeter/";

  using OutputLister = std::function<std::vector<ListedOutput>()>;

  // Tests pass an inspector and a device lister; the program uses the platform's.
  explicit VirtualDeviceCompatibilityService(std::shared_ptr<SystemInspector> inspector = {},
                                             OutputLister output_lister = {}, QObject *parent = nullptr);
  ~VirtualDeviceCompatibilityService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  std::map<VirtualDeviceDriver, VirtualDriverInfo> detect_virtual_drivers(bool force_refresh = false);  // throws OndrelError
  VirtualDeviceGuidance get_virtual_device_guidance(VirtualDeviceDriver driver);                         // throws OndrelError
  std::map<QString, bool> validate_virtual_device_availability(const QList<AudioDevice> &devices);
  QStringList apply_fallback_strategy(FallbackStrategy strategy);
  std::optional<AudioDevice> auto_detect_vb_cable_device();
  QList<QVariantMap> check_compatibility_issues();
  FallbackStrategy fallback_strategy() const { return fallback_strategy_; }

 private:
  VirtualDriverInfo detect_windows_driver(VirtualDeviceDriver driver);
  VirtualDriverInfo detect_sound_server_cables();
  void analyse(VirtualDriverInfo &info);
  bool voicemeeter_running();
  std::optional<AudioDevice> find_linux_cable();

  std::shared_ptr<SystemInspector> inspector_;
  OutputLister output_lister_;
  std::map<VirtualDeviceDriver, VirtualDriverInfo> cache_;
  bool cache_valid_ = false;
  FallbackStrategy fallback_strategy_ = FallbackStrategy::USER_GUIDANCE;
  bool notifications_enabled_ = true;
};

}  // namespace ondrel
