/*
 * Models one audio endpoint and turns raw listing data into it. Factory functions read either a
 * key/value map from a system listing or an audio-library device record, choose a DeviceType, and
 * pass everything to the constructor. The constructor guesses a virtual driver from the name when
 * the device is virtual and none was given, then sets is_available from validate(). Validation
 * sorts findings into issues, which make a device unavailable, and warnings, which only lower its
 * status. Name rules decide both whether a listed device counts as virtual and which driver family
 * it belongs to.
 */
#include "models/audio_device.h"

#include <QStringList>

#include "utils/logging.h"

namespace ondrel {

namespace {

// True as soon as one needle occurs in text. The match is case-sensitive, so callers lower-case
// the text and pass lower-case needles. An empty needle list gives false.
bool contains_any(const QString &text, std::initializer_list<const char *> needles) {
  for (const char *needle : needles) {
    if (text.contains(QLatin1String(needle))) return true;
  }
  return false;
}

// std::set iterates in sorted order, so the list comes out alphabetical: {"routing","loopback"}
// gives ["loopback","routing"].
QVariantList to_list(const std::set<QString> &values) {
  QVariantList list;
  for (const auto &value : values) list << value;
  return list;
}

}  // namespace

// Gives the lower-case words used in the info map and display text, which device_type_from_string
// reverses. The return after the switch covers a value outside the enum.
QString to_string(DeviceType type) {
  switch (type) {
    case DeviceType::INPUT: return QStringLiteral("input");
    case DeviceType::OUTPUT: return QStringLiteral("output");
    case DeviceType::VIRTUAL: return QStringLiteral("virtual");
    case DeviceType::UNKNOWN: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

QString to_string(VirtualDeviceDriver driver) {
  switch (driver) {
    case VirtualDeviceDriver::VB_CABLE: return QStringLiteral("vb-cable");
    case VirtualDeviceDriver::VOICEMEETER: return QStringLiteral("voicemeeter");
    case VirtualDeviceDriver::OBS_VIRTUAL_CAM: return QStringLiteral("obs");
    case VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE: return QStringLiteral("virtual-audio-cable");
    case VirtualDeviceDriver::UNKNOWN_VIRTUAL: return QStringLiteral("unknown-virtual");
  }
  return QStringLiteral("unknown-virtual");
}

// Reverses to_string by trying each enumerator in turn. The match is exact and case-sensitive, so
// "input" gives INPUT but "Input" or "mic" gives nothing.
std::optional<DeviceType> device_type_from_string(const QString &value) {
  for (auto type : {DeviceType::INPUT, DeviceType::OUTPUT, DeviceType::VIRTUAL, DeviceType::UNKNOWN}) {
    if (to_string(type) == value) return type;
  }
  return std::nullopt;
}

// Accepts both the prefixed and the bare form: "idx_5" gives 5, and " 7 " gives 7 after trimming.
// "idx_", "abc" or an empty id fail the base-10 parse and give nothing.
std::optional<int> device_index_from_id(const QString &device_id) {
  QString text = device_id.startsWith(QLatin1String("idx_")) ? device_id.mid(4) : device_id;
  bool ok = false;
  const int index = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return index;
}

// A bare "5" gives nothing here, unlike in device_index_from_id, because only the prefixed form
// counts. "idx_12" gives 12 and "idx_x" gives nothing.
std::optional<int> prefixed_device_index(const QString &device_id) {
  if (!device_id.startsWith(QLatin1String("idx_"))) return std::nullopt;
  bool ok = false;
  const int index = device_id.mid(4).toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return index;
}

AudioDevice::AudioDevice(QString device_id_, QString name_, DeviceType device_type_, bool is_default_,
                         bool /*is_available*/, std::optional<QString> driver_name_,
                         std::optional<QString> host_api_name_, std::optional<VirtualDeviceDriver> virtual_driver_,
                         std::optional<std::set<QString>> capabilities_)
    : device_id(std::move(device_id_)),
      name(std::move(name_)),
      device_type(device_type_),
      is_default(is_default_),
      driver_name(std::move(driver_name_)),
      host_api_name(std::move(host_api_name_)),
      virtual_driver(virtual_driver_),
      capabilities(capabilities_.value_or(std::set<QString>{})) {
  // Detection runs before validation so that the virtual checks see a driver. An explicit driver,
  // even UNKNOWN_VIRTUAL, is kept, and non-virtual devices never get one here.
  if (!virtual_driver && device_type == DeviceType::VIRTUAL) virtual_driver = detect_virtual_driver(name);
  // Availability is what validation says, whatever the caller passed.
  is_available = validate().is_valid;
}

// Checks run in a fixed order and the first hit wins. "Voicemeeter Input (VB-Audio Voicemeeter
// VAIO)" is VOICEMEETER although it contains "vb-audio". "CABLE Input (VB-Audio Virtual Cable)"
// has both "cable" and "vb", so it is VB_CABLE before the broad "virtual" check is reached. An
// empty name or no hit gives UNKNOWN_VIRTUAL.
VirtualDeviceDriver AudioDevice::detect_virtual_driver(const QString &name) {
  const QString lower = name.toLower();
  if (lower.isEmpty()) return VirtualDeviceDriver::UNKNOWN_VIRTUAL;
  if (contains_any(lower, {"voicemeeter", "voice meeter", "vaio", "aux"})) return VirtualDeviceDriver::VOICEMEETER;
  if (lower.contains(QLatin1String("cable")) && lower.contains(QLatin1String("vb"))) return VirtualDeviceDriver::VB_CABLE;
  if (contains_any(lower, {"vb-audio", "vb audio"})) return VirtualDeviceDriver::VB_CABLE;
  if (contains_any(lower, {"obs", "virtual cam"})) return VirtualDeviceDriver::OBS_VIRTUAL_CAM;
  if (contains_any(lower, {"virtual", "loopback", "line"})) return VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE;
  return VirtualDeviceDriver::UNKNOWN_VIRTUAL;
}

// The lower-cased name is checked first, against a wider word list than detect_virtual_driver
// uses; the driver string is tried only if the name misses. An empty name gives false whatever the
// driver says: ("", "VB-Cable") is false while ("Speakers", "VB-Cable") is true.
bool AudioDevice::is_virtual_device_by_name(const QString &name, const QString &driver) {
  if (name.isEmpty()) return false;
  const QString lower = name.toLower();
  if (contains_any(lower, {"voicemeeter", "voice meeter", "vaio", "aux", "vb-audio", "cable", "obs", "virtual cam",
                           "virtual audio", "loopback", "line 1", "line 2"})) {
    return true;
  }
  const QString driver_lower = driver.toLower();
  return contains_any(driver_lower, {"vb-cable", "voicemeeter", "obs"});
}

// Non-virtual devices get an empty set. A virtual device gets loopback and routing, plus the
// extras of its driver. A missing driver is treated as UNKNOWN_VIRTUAL and, like
// VIRTUAL_AUDIO_CABLE, adds nothing. The result is derived from the driver and is separate from
// the stored capabilities field.
std::set<QString> AudioDevice::get_virtual_capabilities() const {
  if (!is_virtual_device()) return {};
  std::set<QString> result{QStringLiteral("loopback"), QStringLiteral("routing")};
  switch (virtual_driver.value_or(VirtualDeviceDriver::UNKNOWN_VIRTUAL)) {
    case VirtualDeviceDriver::VB_CABLE:
      result.insert({QStringLiteral("stereo"), QStringLiteral("asio_support"), QStringLiteral("low_latency")});
      break;
    case VirtualDeviceDriver::VOICEMEETER:
      result.insert({QStringLiteral("multi_channel"), QStringLiteral("compressor"), QStringLiteral("mixing"),
                     QStringLiteral("eq")});
      break;
    case VirtualDeviceDriver::OBS_VIRTUAL_CAM:
      result.insert({QStringLiteral("streaming"), QStringLiteral("recording")});
      break;
    default: break;
  }
  return result;
}

// Reports only warnings and never issues, and is_valid is true on every path, so this check cannot
// make a device invalid. The summary names the driver, e.g. "... for vb-cable driver".
ValidationResult AudioDevice::validate_virtual_device_capabilities() const {
  if (!is_virtual_device()) {
    return ValidationResult::make(true, ValidationStatus::VALID, {}, {},
                                  QStringLiteral("Not a virtual device, no virtual validation needed"));
  }
  QList<ValidationIssue> warnings;
  if (virtual_driver == VirtualDeviceDriver::UNKNOWN_VIRTUAL) {
    warnings << ValidationIssue{QStringLiteral("virtual_driver"),
                                QStringLiteral("Virtual device driver type could not be determined"),
                                QStringLiteral("UNKNOWN_VIRTUAL_DRIVER"), ValidationStatus::WARNING};
  }
  if (get_virtual_capabilities().empty()) {
    warnings << ValidationIssue{QStringLiteral("capabilities"), QStringLiteral("No virtual device capabilities detected"),
                                QStringLiteral("NO_VIRTUAL_CAPABILITIES"), ValidationStatus::WARNING};
  }
  const QString driver_text = virtual_driver ? to_string(*virtual_driver) : QStringLiteral("unknown");
  return ValidationResult::make(true, warnings.isEmpty() ? ValidationStatus::VALID : ValidationStatus::WARNING, {},
                                warnings,
                                QStringLiteral("Virtual device validation complete for %1 driver").arg(driver_text));
}

// Issues make the result invalid; warnings only move the status from VALID to WARNING. The
// constructor uses is_valid as availability, so a blank name such as "  " makes a device
// unavailable while an UNKNOWN type does not.
ValidationResult AudioDevice::validate() const {
  try {
    QList<ValidationIssue> issues;
    QList<ValidationIssue> warnings;
    if (device_id.trimmed().isEmpty()) {
      issues << ValidationIssue{QStringLiteral("device_id"), QStringLiteral("Device ID cannot be empty"),
                                QStringLiteral("EMPTY_DEVICE_ID"), ValidationStatus::INVALID};
    }
    if (name.trimmed().isEmpty()) {
      issues << ValidationIssue{QStringLiteral("name"), QStringLiteral("Device name cannot be empty"),
                                QStringLiteral("EMPTY_DEVICE_NAME"), ValidationStatus::INVALID};
    }
    // Catches a DeviceType holding a value outside INPUT..UNKNOWN, which a static_cast from an
    // integer can produce.
    const int raw_type = static_cast<int>(device_type);
    if (raw_type < static_cast<int>(DeviceType::INPUT) || raw_type > static_cast<int>(DeviceType::UNKNOWN)) {
      issues << ValidationIssue{QStringLiteral("device_type"), QStringLiteral("Device type must be a valid DeviceType enum"),
                                QStringLiteral("INVALID_DEVICE_TYPE"), ValidationStatus::INVALID};
    }
    if (device_type == DeviceType::UNKNOWN) {
      warnings << ValidationIssue{QStringLiteral("device_type"),
                                  QStringLiteral("Device type is unknown, functionality may be limited"),
                                  QStringLiteral("UNKNOWN_DEVICE_TYPE"), ValidationStatus::WARNING};
    }
    if (driver_name && driver_name->trimmed().isEmpty()) {
      warnings << ValidationIssue{QStringLiteral("driver_name"),
                                  QStringLiteral("Driver name is an empty string; leave it unset instead"),
                                  QStringLiteral("EMPTY_DRIVER_NAME"), ValidationStatus::WARNING};
    }
    if (is_default && device_type == DeviceType::UNKNOWN) {
      warnings << ValidationIssue{QStringLiteral("is_default"),
                                  QStringLiteral("Unknown device type is set as default, this may cause issues"),
                                  QStringLiteral("DEFAULT_UNKNOWN_TYPE"), ValidationStatus::WARNING};
    }
    // The virtual result is merged into this one rather than returned on its own, so its warnings
    // count toward the WARNING status.
    if (is_virtual_device()) {
      const auto virtual_result = validate_virtual_device_capabilities();
      issues << virtual_result.issues;
      warnings << virtual_result.warnings;
    }
    const bool valid = issues.isEmpty();
    const auto status = !valid ? ValidationStatus::INVALID
                               : (warnings.isEmpty() ? ValidationStatus::VALID : ValidationStatus::WARNING);
    return ValidationResult::make(valid, status, issues, warnings);
  } catch (const std::exception &e) {
    get_logger("AudioDevice")->error("Device validation failed: {}", e.what());
    return ValidationResult::make(
        false, ValidationStatus::INVALID,
        {ValidationIssue{QStringLiteral("general"), QStringLiteral("Validation error: %1").arg(e.what()),
                         QStringLiteral("VALIDATION_ERROR"), ValidationStatus::INVALID}},
        {}, QStringLiteral("Validation failed due to internal error"));
  }
}

// validation_status mirrors is_available from construction instead of validating again. The
// virtual-only keys appear only for VIRTUAL devices, and "capabilities" only when the set is
// non-empty, so consumers must treat those keys as optional. An unset driver_name becomes an empty
// string.
QVariantMap AudioDevice::get_device_info() const {
  QVariantMap info;
  info[QStringLiteral("device_id")] = device_id;
  info[QStringLiteral("name")] = name;
  info[QStringLiteral("device_type")] = to_string(device_type);
  info[QStringLiteral("is_default")] = is_default;
  info[QStringLiteral("is_available")] = is_available;
  info[QStringLiteral("driver_name")] = driver_name.value_or(QString());
  info[QStringLiteral("validation_status")] = is_available ? QStringLiteral("valid") : QStringLiteral("invalid");
  if (is_virtual_device()) {
    info[QStringLiteral("virtual_driver")] = virtual_driver ? to_string(*virtual_driver) : QString();
    info[QStringLiteral("virtual_capabilities")] = to_list(get_virtual_capabilities());
    info[QStringLiteral("is_vb_cable")] = is_vb_cable();
    info[QStringLiteral("is_voicemeeter")] = is_voicemeeter();
  }
  if (!capabilities.empty()) info[QStringLiteral("capabilities")] = to_list(capabilities);
  return info;
}

// An available default output named Speakers reads "[AVAILABLE] Speakers (output) [DEFAULT]".
QString AudioDevice::display_text() const {
  QString text = QStringLiteral("[%1] %2 (%3)")
                     .arg(is_available ? QStringLiteral("AVAILABLE") : QStringLiteral("UNAVAILABLE"), name,
                          to_string(device_type));
  if (is_default) text += QStringLiteral(" [DEFAULT]");
  return text;
}

// Maps loose type words case-insensitively: "Mic" becomes INPUT and "speakers" becomes OUTPUT,
// while a missing or unrecognised type gives UNKNOWN. A driver key that is absent or null leaves
// driver_name unset, but an empty string is kept and later draws EMPTY_DRIVER_NAME. A missing id
// or name becomes an empty string, which validation marks invalid.
AudioDevice AudioDevice::create_from_windows_api(const QVariantMap &data) {
  const QString type_text = data.value(QStringLiteral("type"), QStringLiteral("unknown")).toString().toLower();
  DeviceType type = DeviceType::UNKNOWN;
  if (type_text == QLatin1String("input") || type_text == QLatin1String("microphone") || type_text == QLatin1String("mic")) {
    type = DeviceType::INPUT;
  } else if (type_text == QLatin1String("output") || type_text == QLatin1String("speaker") ||
             type_text == QLatin1String("speakers")) {
    type = DeviceType::OUTPUT;
  } else if (type_text == QLatin1String("virtual") || type_text == QLatin1String("cable") ||
             type_text == QLatin1String("loopback")) {
    type = DeviceType::VIRTUAL;
  }
  std::optional<QString> driver;
  if (data.contains(QStringLiteral("driver")) && !data.value(QStringLiteral("driver")).isNull()) {
    driver = data.value(QStringLiteral("driver")).toString();
  }
  return AudioDevice(data.value(QStringLiteral("id")).toString(), data.value(QStringLiteral("name")).toString(), type,
                     data.value(QStringLiteral("is_default"), false).toBool(), false, driver);
}

// A device with both input and output channels is typed VIRTUAL: index 3 with 2 in and 2 out
// becomes VIRTUAL "idx_3", with its driver guessed from the name. A device with no channels stays
// UNKNOWN. An empty name becomes "Device 3", so validation passes, and is_default is always false.
AudioDevice AudioDevice::create_from_portaudio_info(int device_index, const AudioDeviceInfo &info,
                                                    const QString &host_api_name) {
  DeviceType type = DeviceType::UNKNOWN;
  if (info.max_input_channels > 0 && info.max_output_channels > 0) {
    type = DeviceType::VIRTUAL;
  } else if (info.max_input_channels > 0) {
    type = DeviceType::INPUT;
  } else if (info.max_output_channels > 0) {
    type = DeviceType::OUTPUT;
  }
  const QString name = info.name.isEmpty() ? QStringLiteral("Device %1").arg(device_index) : info.name;
  return AudioDevice(QStringLiteral("idx_%1").arg(device_index), name, type, false, false,
                     QString::fromLatin1(AUDIO_BACKEND_NAME), host_api_name);
}

// The driver may be left unset, in which case the constructor guesses it from the name.
AudioDevice AudioDevice::create_virtual_device(const QString &device_id, const QString &name,
                                               std::optional<VirtualDeviceDriver> virtual_driver, bool is_default) {
  return AudioDevice(device_id, name, DeviceType::VIRTUAL, is_default, false, std::nullopt, std::nullopt,
                     virtual_driver);
}

// Names without "cable" in any case are replaced: letter "B" gives "CABLE Input (VB-Audio Cable
// B)". The capabilities are added after construction, so they take no part in the constructor's
// validation.
AudioDevice AudioDevice::create_vb_cable_device(const QString &device_id, const QString &name,
                                                const QString &cable_letter) {
  const QString final_name = name.contains(QLatin1String("cable"), Qt::CaseInsensitive)
                                 ? name
                                 : QStringLiteral("CABLE Input (VB-Audio Cable %1)").arg(cable_letter);
  AudioDevice device = create_virtual_device(device_id, final_name, VirtualDeviceDriver::VB_CABLE);
  device.capabilities.insert({QStringLiteral("loopback"), QStringLiteral("stereo"), QStringLiteral("asio_support"),
                              QStringLiteral("low_latency")});
  return device;
}

// Names without "voicemeeter" in any case are replaced using vm_type; the default gives
// "Voicemeeter Input (VB-Audio Voicemeeter VAIO)". As with cables, the capability set is added
// after construction.
AudioDevice AudioDevice::create_voicemeeter_device(const QString &device_id, const QString &name,
                                                   const QString &vm_type) {
  const QString final_name = name.contains(QLatin1String("voicemeeter"), Qt::CaseInsensitive)
                                 ? name
                                 : QStringLiteral("Voicemeeter Input (VB-Audio Voicemeeter %1)").arg(vm_type);
  AudioDevice device = create_virtual_device(device_id, final_name, VirtualDeviceDriver::VOICEMEETER);
  device.capabilities.insert({QStringLiteral("loopback"), QStringLiteral("compressor"), QStringLiteral("eq"),
                              QStringLiteral("multi_channel"), QStringLiteral("mixing")});
  return device;
}

// Each entry is first judged by name and driver. Virtual-looking entries become VIRTUAL devices
// with a driver guessed from the name, and the map's type is ignored for them; the rest go through
// create_from_windows_api. An entry that throws a std::exception is logged with all its key/value
// pairs and skipped, so the result can be shorter than the input, in the same order.
QList<AudioDevice> AudioDevice::create_from_system_enumeration(const QList<QVariantMap> &devices) {
  QList<AudioDevice> result;
  for (const auto &data : devices) {
    try {
      const QString name = data.value(QStringLiteral("name")).toString();
      if (is_virtual_device_by_name(name, data.value(QStringLiteral("driver")).toString())) {
        result << create_virtual_device(data.value(QStringLiteral("id")).toString(), name, std::nullopt,
                                        data.value(QStringLiteral("is_default"), false).toBool());
      } else {
        result << create_from_windows_api(data);
      }
    } catch (const std::exception &e) {
      QStringList parts;
      for (auto it = data.begin(); it != data.end(); ++it) parts << it.key() + QStringLiteral(": ") + it.value().toString();
      get_logger("AudioDevice")->error("Failed to create device from system data {{{}}}: {}", parts.join(", "), e.what());
    }
  }
  return result;
}

}  // namespace ondrel
