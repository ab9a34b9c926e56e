#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "models/app_settings.h"
#include "models/audio_device.h"

namespace ondrel {

// One output as the settings remember it. An identifier carries a device
// index that is only valid for the device list that produced it, so the name
// and host API are kept to find the device again after the list changed.
struct StoredOutputDevice {
  QString id;
  QString name;
  QString host_api;

  bool is_set() const { return !id.trimmed().isEmpty(); }
  static StoredOutputDevice speakers_from(const AppSettings &settings);
  static StoredOutputDevice cable_from(const AppSettings &settings);
};

// How a device of the plan was found (for the log and the tests).
enum class DeviceChoiceReason {
  NONE,                 // nothing suitable
  STORED_ID,            // the stored identifier still names the stored device
  STORED_NAME_HOST_API, // found again by its name on the stored host API
  STORED_NAME,          // found again by its name on another host API
  SYSTEM_DEFAULT,       // the system's default output
  FIRST_OUTPUT,         // the first output-only device that is not the cable
};
QString to_string(DeviceChoiceReason reason);

// Where one sentence is played.
struct OutputPlan {
  std::optional<AudioDevice> speakers;
  std::optional<AudioDevice> cable;
  DeviceChoiceReason speakers_reason = DeviceChoiceReason::NONE;
  DeviceChoiceReason cable_reason = DeviceChoiceReason::NONE;
  // A cable is configured; when |cable| is empty it could not be found.
  bool cable_configured = false;
  // The stored speakers were not used (missing, or they were the cable).
  bool speakers_replaced = false;

  bool cable_missing() const { return cable_configured && !cable; }
};

// Decides which devices speak, from the stored choices and the devices that
// exist now; touches no sound server. Only output-capable devices are
// considered. The cable is the stored cable, found by identifier, then name
// and host API, then name. The speakers are the stored speakers found the same
// way, else the system default output, else the first output-only device;
// they are never the cable.
OutputPlan choose_output_devices(const StoredOutputDevice &speakers, const StoredOutputDevice &cable,
                                 const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output);

// The same, straight from the settings record.
OutputPlan choose_output_devices(const AppSettings &settings, const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output);

// Whether two records name the same device index ("idx_5" and "5" do).
bool same_device(const AudioDevice &a, const AudioDevice &b);

}  // namespace ondrel
