#pragma once

#include <optional>
#include <set>

#include <QList>
#include <QString>
#include <QVariantMap>

#include "models/validation.h"

namespace ondrel {

enum class DeviceType { INPUT, OUTPUT, VIRTUAL, UNKNOWN };
enum class VirtualDeviceDriver { VB_CABLE, VOICEMEETER, OBS_VIRTUAL_CAM, VIRTUAL_AUDIO_CABLE, UNKNOWN_VIRTUAL };

QString to_string(DeviceType type);
QString to_string(VirtualDeviceDriver driver);
std::optional<DeviceType> device_type_from_string(const QString &value);

// Name of the audio library written into every listed device's driver label.
inline constexpr const char *AUDIO_BACKEND_NAME = "PortAudio";

// A copy of what the audio library reports about one device. Taken at once
// when the device list is read: the library's own records die at terminate.
struct AudioDeviceInfo {
  QString name;
  int host_api = -1;
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_sample_rate = 0.0;
  double default_low_output_latency = 0.0;
  bool is_loopback_device = false;
  // An endpoint that appeared after the audio library listed its devices:
  // streams open it by its name through the host API, not by its index.
  bool opened_by_name = false;
};

// One audio endpoint as the program lists, stores, validates and opens it.
// The identifier carries the audio library's device index, as "idx_5" or "5";
// an index only means something within the device list that produced it.
class AudioDevice {
 public:
  AudioDevice(QString device_id, QString name, DeviceType device_type, bool is_default = false,
              bool is_available = false, std::optional<QString> driver_name = std::nullopt,
              std::optional<QString> host_api_name = std::nullopt,
              std::optional<VirtualDeviceDriver> virtual_driver = std::nullopt,
              std::optional<std::set<QString>> capabilities = std::nullopt);

  QString device_id;
  QString name;
  DeviceType device_type;
  bool is_default = false;
  bool is_available = false;
  std::optional<QString> driver_name;
  std::optional<QString> host_api_name;
  std::optional<VirtualDeviceDriver> virtual_driver;
  std::set<QString> capabilities;

  bool operator==(const AudioDevice &other) const = default;

  bool is_virtual_device() const { return device_type == DeviceType::VIRTUAL; }
  bool is_vb_cable() const { return virtual_driver == VirtualDeviceDriver::VB_CABLE; }
  bool is_voicemeeter() const { return virtual_driver == VirtualDeviceDriver::VOICEMEETER; }
  std::set<QString> get_virtual_capabilities() const;
  ValidationResult validate_virtual_device_capabilities() const;
  ValidationResult validate() const;
  bool check_availability() const { return is_available; }
  QVariantMap get_device_info() const;
  QString display_text() const;

  static AudioDevice create_from_windows_api(const QVariantMap &device_data);
  static AudioDevice create_from_portaudio_info(int device_index, const AudioDeviceInfo &info,
                                                const QString &host_api_name);
  static AudioDevice create_virtual_device(const QString &device_id, const QString &name,
                                           std::optional<VirtualDeviceDriver> virtual_driver = std::nullopt,
                                           bool is_default = false);
  static AudioDevice create_vb_cable_device(const QString &device_id, const QString &name,
                                            const QString &cable_letter = QStringLiteral("A"));
  static AudioDevice create_voicemeeter_device(const QString &device_id, const QString &name,
                                               const QString &vm_type = QStringLiteral("VAIO"));
  static QList<AudioDevice> create_from_system_enumeration(const QList<QVariantMap> &devices);
  static bool is_virtual_device_by_name(const QString &name, const QString &driver = {});
  static VirtualDeviceDriver detect_virtual_driver(const QString &name);
};

// The audio library index carried by a device identifier: "idx_5" and "5"
// both give 5; anything else gives nothing.
std::optional<int> device_index_from_id(const QString &device_id);
// Only the "idx_5" form (the enumeration client's own identifiers).
std::optional<int> prefixed_device_index(const QString &device_id);

}  // namespace ondrel
