#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "models/device_notification.h"

namespace ondrel {

// Which way a stored device carries sound.
enum class DeviceDirection { INPUT, OUTPUT };

DeviceDirection direction_of(DeviceRole role);

// One stored device choice, as the settings remember it. An identifier carries
// a device index that is only valid for the device list that produced it, so
// the name and host API are kept to find the device again.
struct StoredDevice {
  QString id;
  QString name;
  QString host_api;

  bool is_set() const { return !id.trimmed().isEmpty() || !name.trimmed().isEmpty(); }
  static StoredDevice of(const AppSettings &settings, DeviceRole role);
};

// How a stored device was found again among the devices listed now.
enum class LookupStrategy {
  NONE,
  ID_AND_NAME,        // the stored index still names the stored device
  NAME_AND_HOST_API,  // the same name on the stored host API
  NAME,               // the same name on another host API
  NAME_CONTAINS,      // one name contains the other, in any case (a shortened or extended name)
};
QString to_string(LookupStrategy strategy);

struct DeviceMatch {
  std::optional<AudioDevice> device;
  LookupStrategy strategy = LookupStrategy::NONE;
};

// The one lookup of a stored device (identifier, name, host API) among the
// devices listed now, used for every role. An index only means something
// within the list that produced it, so the stored identifier is trusted only
// when the name there agrees (or none was stored); then the exact name on the
// stored host API, the exact name, and last a name that contains the stored
// one or is contained in it, ignoring case ("CABLE Input" finds "CABLE Input
// (VB-Audio Virtual Cable)"). Only devices that can carry sound in
// |direction| are considered; with |real_endpoints_only| the last, loosest
// step never lands on a virtual device (the speakers must not become a cable
// because their names share a word).
DeviceMatch find_device_by_metadata(const QList<AudioDevice> &listed, const QString &device_id,
                                    const QString &device_name, const QString &host_api_name,
                                    DeviceDirection direction, bool real_endpoints_only = false);

// The stored device of |role| among the devices listed now: the lookup
// above, for the role's direction; the speakers are never found as a
// virtual device by part of their name.
DeviceMatch find_stored_device(const QList<AudioDevice> &listed, const StoredDevice &stored, DeviceRole role);

// Whether a listed device can carry sound in |direction|.
bool carries(const AudioDevice &device, DeviceDirection direction);

// "idx_5" and "5" name the same index.
bool same_device_id(const QString &a, const QString &b);

}  // namespace ondrel
