#include "models/stored_device_lookup.h"

namespace ondrel {

namespace {

QString bare_index(const QString &id) {
  const QString trimmed = id.trimmed();
  return trimmed.startsWith(QLatin1String("idx_")) ? trimmed.mid(4) : trimmed;
}

}  // namespace

bool same_device_id(const QString &a, const QString &b) {
  return !a.trimmed().isEmpty() && bare_index(a) == bare_index(b);
}

std::optional<AudioDevice> find_stored_device(const QList<AudioDevice> &listed, const QString &stored_id,
                                              const QString &stored_name, const QString &stored_host_api) {
  if (stored_name.isEmpty()) {
    for (const auto &device : listed) {
      if (same_device_id(device.device_id, stored_id)) return device;
    }
    return std::nullopt;
  }
  std::optional<AudioDevice> by_name;
  for (const auto &device : listed) {
    if (device.name != stored_name) continue;
    // A list that does not say which host API a device is on cannot rule it out.
    const QString listed_host_api = device.host_api_name.value_or(QString());
    if (!stored_host_api.isEmpty() && !listed_host_api.isEmpty() && listed_host_api != stored_host_api) continue;
    // Two endpoints of one name: the one that kept its index is the stored one.
    if (same_device_id(device.device_id, stored_id)) return device;
    if (!by_name) by_name = device;
  }
  return by_name;
}

}  // namespace ondrel
