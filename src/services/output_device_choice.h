#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "models/device_lookup.h"

namespace ondrel {

// How a device of the plan was found (for the log and the tests).
enum class DeviceChoiceReason {
  NONE,                 // nothing suitable
  STORED_ID,            // the stored identifier still names the stored device
  STORED_NAME_HOST_API, // found again by its name on the stored host API
  STORED_NAME,          // found again by its name on another host API
  STORED_NAME_CONTAINS, // found again by part of its name (a shortened or longer name)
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
// considered. The cable is the stored cable, found by the one device lookup
// (identifier, name and host API, name, part of the name). The speakers are
// the stored speakers found the same way, else the system default output,
// else the first output-only device; they are never the cable.
OutputPlan choose_output_devices(const StoredDevice &speakers, const StoredDevice &cable,
                                 const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output);

// The same, straight from the settings record.
OutputPlan choose_output_devices(const AppSettings &settings, const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output);

// Whether two records name the same device index ("idx_5" and "5" do).
bool same_device(const AudioDevice &a, const AudioDevice &b);

}  // namespace ondrel
