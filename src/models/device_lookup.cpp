/*
 * Finds a remembered device choice again in a freshly listed set of devices. StoredDevice::of
 * reads the identifier, name and host API for a role from the settings, and find_stored_device
 * turns the role into a direction. find_device_by_metadata then tries looser and looser matches,
 * using carries and same_device_id to filter the candidates.
 */
#include "models/device_lookup.h"

namespace ondrel {

namespace {

// Trims first, so " idx_5 " and "5" both reduce to "5".
QString bare_index(const QString &id) {
  const QString trimmed = id.trimmed();
  return trimmed.startsWith(QLatin1String("idx_")) ? trimmed.mid(4) : trimmed;
}

}  // namespace

QString to_string(LookupStrategy strategy) {
  switch (strategy) {
    case LookupStrategy::NONE: return QStringLiteral("not found");
    case LookupStrategy::ID_AND_NAME: return QStringLiteral("identifier and name");
    case LookupStrategy::NAME_AND_HOST_API: return QStringLiteral("name and host API");
    case LookupStrategy::NAME: return QStringLiteral("name");
    case LookupStrategy::NAME_CONTAINS: return QStringLiteral("part of its name");
  }
  return QStringLiteral("not found");
}

// Only the microphone is read as input; the monitor and the virtual microphone both count as
// outputs.
DeviceDirection direction_of(DeviceRole role) {
  return role == DeviceRole::MICROPHONE ? DeviceDirection::INPUT : DeviceDirection::OUTPUT;
}

// Unset settings fields become empty strings, so a role never chosen gives a StoredDevice whose
// is_set() is false.
StoredDevice StoredDevice::of(const AppSettings &settings, DeviceRole role) {
  switch (role) {
    case DeviceRole::MONITOR:
      return {settings.monitor_device_id.value_or(QString()), settings.monitor_device_name.value_or(QString()),
              settings.monitor_device_host_api.value_or(QString())};
    case DeviceRole::VIRTUAL_MIC:
      return {settings.virtual_microphone_device_id.value_or(QString()),
              settings.virtual_microphone_device_name.value_or(QString()),
              settings.virtual_microphone_device_host_api.value_or(QString())};
    case DeviceRole::MICROPHONE:
      return {settings.mic_input_device_id.value_or(QString()), settings.mic_input_device_name.value_or(QString()),
              settings.mic_input_device_host_api.value_or(QString())};
  }
  return {};
}

DeviceMatch find_stored_device(const QList<AudioDevice> &listed, const StoredDevice &stored, DeviceRole role) {
  return find_device_by_metadata(listed, stored.id, stored.name, stored.host_api, direction_of(role),
                                 role == DeviceRole::MONITOR);
}

// Only the first identifier must be non-empty, so an empty a never matches, even against an empty
// b.
bool same_device_id(const QString &a, const QString &b) {
  return !a.trimmed().isEmpty() && bare_index(a) == bare_index(b);
}

// A VIRTUAL device passes for either direction; an UNKNOWN device passes for neither.
bool carries(const AudioDevice &device, DeviceDirection direction) {
  if (device.device_type == DeviceType::VIRTUAL) return true;
  return device.device_type == (direction == DeviceDirection::INPUT ? DeviceType::INPUT : DeviceType::OUTPUT);
}

DeviceMatch find_device_by_metadata(const QList<AudioDevice> &listed, const QString &device_id,
                                    const QString &device_name, const QString &host_api_name,
                                    DeviceDirection direction, bool real_endpoints_only) {
  const QString name = device_name.trimmed();
  if (!device_id.trimmed().isEmpty()) {
    for (const auto &device : listed) {
      // The first device carrying the stored index decides. If its name differs, the loop stops
      // and the name steps take over; later devices are not tried by index.
      if (!carries(device, direction) || !same_device_id(device.device_id, device_id)) continue;
      if (name.isEmpty() || device.name == name) return {device, LookupStrategy::ID_AND_NAME};
      break;  // the index names another device now
    }
  }
  // Without a name nothing else can be matched, so a miss on the identifier ends the search.
  if (name.isEmpty()) return {};
  if (!host_api_name.isEmpty()) {
    for (const auto &device : listed) {
      if (carries(device, direction) && device.name == name && device.host_api_name.value_or(QString()) == host_api_name)
        return {device, LookupStrategy::NAME_AND_HOST_API};
    }
  }
  for (const auto &device : listed) {
    if (carries(device, direction) && device.name == name) return {device, LookupStrategy::NAME};
  }
  // Both sides are lower-cased and the test runs both ways, so a stored "Speakers (Realtek Audio)"
  // also finds a listed "Speakers". The first such device in list order wins.
  const QString wanted = name.toLower();
  for (const auto &device : listed) {
    if (!carries(device, direction) || device.name.isEmpty()) continue;
    if (real_endpoints_only && (device.is_virtual_device() || AudioDevice::is_virtual_device_by_name(device.name)))
      continue;
    const QString lower = device.name.toLower();
    if (lower.contains(wanted) || wanted.contains(lower)) return {device, LookupStrategy::NAME_CONTAINS};
  }
  return {};
}

}  // namespace ondrel
