#include "services/output_device_choice.h"

namespace ondrel {

namespace {

bool can_play(const AudioDevice &device) { return carries(device, DeviceDirection::OUTPUT); }

struct Found {
  std::optional<AudioDevice> device;
  DeviceChoiceReason reason = DeviceChoiceReason::NONE;
};

Found find_stored(const StoredDevice &stored, DeviceRole role, const QList<AudioDevice> &devices) {
  if (!stored.is_set()) return {};
  const DeviceMatch match = find_stored_device(devices, stored, role);
  switch (match.strategy) {
    case LookupStrategy::NONE: return {};
    case LookupStrategy::ID_AND_NAME: return {match.device, DeviceChoiceReason::STORED_ID};
    case LookupStrategy::NAME_AND_HOST_API: return {match.device, DeviceChoiceReason::STORED_NAME_HOST_API};
    case LookupStrategy::NAME: return {match.device, DeviceChoiceReason::STORED_NAME};
    case LookupStrategy::NAME_CONTAINS: return {match.device, DeviceChoiceReason::STORED_NAME_CONTAINS};
  }
  return {};
}

bool is_cable(const AudioDevice &device, const std::optional<AudioDevice> &cable) {
  return cable && (same_device(device, *cable) || device.name == cable->name);
}

}  // namespace

QString to_string(DeviceChoiceReason reason) {
  switch (reason) {
    case DeviceChoiceReason::NONE: return QStringLiteral("none");
    case DeviceChoiceReason::STORED_ID: return QStringLiteral("stored device");
    case DeviceChoiceReason::STORED_NAME_HOST_API: return QStringLiteral("stored device, found by name and host API");
    case DeviceChoiceReason::STORED_NAME: return QStringLiteral("stored device, found by name");
    case DeviceChoiceReason::STORED_NAME_CONTAINS: return QStringLiteral("stored device, found by part of its name");
    case DeviceChoiceReason::SYSTEM_DEFAULT: return QStringLiteral("system default output");
    case DeviceChoiceReason::FIRST_OUTPUT: return QStringLiteral("first output device");
  }
  return QStringLiteral("none");
}

bool same_device(const AudioDevice &a, const AudioDevice &b) {
  const auto index_a = device_index_from_id(a.device_id);
  const auto index_b = device_index_from_id(b.device_id);
  if (index_a && index_b) return *index_a == *index_b;
  return a.device_id == b.device_id;
}

OutputPlan choose_output_devices(const StoredDevice &speakers, const StoredDevice &cable,
                                 const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output) {
  OutputPlan plan;
  plan.cable_configured = cable.is_set();
  const Found found_cable = find_stored(cable, DeviceRole::VIRTUAL_MIC, devices);
  plan.cable = found_cable.device;
  plan.cable_reason = found_cable.reason;

  const Found found_speakers = find_stored(speakers, DeviceRole::MONITOR, devices);
  if (found_speakers.device && !is_cable(*found_speakers.device, plan.cable)) {
    plan.speakers = found_speakers.device;
    plan.speakers_reason = found_speakers.reason;
    return plan;
  }
  plan.speakers_replaced = speakers.is_set();
  if (system_default_output && can_play(*system_default_output) && !is_cable(*system_default_output, plan.cable)) {
    // The default as listed now, when it is listed (its record carries the host API).
    plan.speakers = system_default_output;
    for (const auto &device : devices) {
      if (same_device(device, *system_default_output)) plan.speakers = device;
    }
    plan.speakers_reason = DeviceChoiceReason::SYSTEM_DEFAULT;
    return plan;
  }
  // No default: a real output endpoint, never the cable, and preferably not
  // another virtual endpoint.
  std::optional<AudioDevice> first_virtual_looking;
  for (const auto &device : devices) {
    if (device.device_type != DeviceType::OUTPUT || is_cable(device, plan.cable)) continue;
    if (AudioDevice::is_virtual_device_by_name(device.name)) {
      if (!first_virtual_looking) first_virtual_looking = device;
      continue;
    }
    plan.speakers = device;
    plan.speakers_reason = DeviceChoiceReason::FIRST_OUTPUT;
    return plan;
  }
  if (first_virtual_looking) {
    plan.speakers = first_virtual_looking;
    plan.speakers_reason = DeviceChoiceReason::FIRST_OUTPUT;
  }
  return plan;
}

OutputPlan choose_output_devices(const AppSettings &settings, const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output) {
  return choose_output_devices(StoredDevice::of(settings, DeviceRole::MONITOR), StoredDevice::of(settings, DeviceRole::VIRTUAL_MIC),
                               devices, system_default_output);
}

}  // namespace ondrel
