#include "services/output_device_choice.h"

namespace ondrel {

namespace {

bool can_play(const AudioDevice &device) {
  return device.device_type == DeviceType::OUTPUT || device.device_type == DeviceType::VIRTUAL;
}

struct Found {
  std::optional<AudioDevice> device;
  DeviceChoiceReason reason = DeviceChoiceReason::NONE;
};

// Exact matches only: a name that merely contains another (a speaker set
// named like the cable, an input of the same card) is a different endpoint.
Found find_stored(const StoredOutputDevice &stored, const QList<AudioDevice> &devices) {
  if (!stored.is_set()) return {};
  const auto stored_index = device_index_from_id(stored.id.trimmed());
  for (const auto &device : devices) {
    if (!can_play(device) || !stored_index || device_index_from_id(device.device_id) != stored_index) continue;
    if (stored.name.isEmpty() || device.name == stored.name) return {device, DeviceChoiceReason::STORED_ID};
  }
  if (stored.name.isEmpty()) return {};
  if (!stored.host_api.isEmpty()) {
    for (const auto &device : devices) {
      if (can_play(device) && device.name == stored.name && device.host_api_name.value_or(QString()) == stored.host_api)
        return {device, DeviceChoiceReason::STORED_NAME_HOST_API};
    }
  }
  for (const auto &device : devices) {
    if (can_play(device) && device.name == stored.name) return {device, DeviceChoiceReason::STORED_NAME};
  }
  return {};
}

bool is_cable(const AudioDevice &device, const std::optional<AudioDevice> &cable) {
  return cable && (same_device(device, *cable) || device.name == cable->name);
}

}  // namespace

StoredOutputDevice StoredOutputDevice::speakers_from(const AppSettings &settings) {
  return {settings.monitor_device_id.value_or(QString()), settings.monitor_device_name.value_or(QString()),
          settings.monitor_device_host_api.value_or(QString())};
}

StoredOutputDevice StoredOutputDevice::cable_from(const AppSettings &settings) {
  return {settings.virtual_microphone_device_id.value_or(QString()),
          settings.virtual_microphone_device_name.value_or(QString()),
          settings.virtual_microphone_device_host_api.value_or(QString())};
}

QString to_string(DeviceChoiceReason reason) {
  switch (reason) {
    case DeviceChoiceReason::NONE: return QStringLiteral("none");
    case DeviceChoiceReason::STORED_ID: return QStringLiteral("stored device");
    case DeviceChoiceReason::STORED_NAME_HOST_API: return QStringLiteral("stored device, found by name and host API");
    case DeviceChoiceReason::STORED_NAME: return QStringLiteral("stored device, found by name");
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

OutputPlan choose_output_devices(const StoredOutputDevice &speakers, const StoredOutputDevice &cable,
                                 const QList<AudioDevice> &devices,
                                 const std::optional<AudioDevice> &system_default_output) {
  OutputPlan plan;
  plan.cable_configured = cable.is_set();
  const Found found_cable = find_stored(cable, devices);
  plan.cable = found_cable.device;
  plan.cable_reason = found_cable.reason;

  const Found found_speakers = find_stored(speakers, devices);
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
  return choose_output_devices(StoredOutputDevice::speakers_from(settings), StoredOutputDevice::cable_from(settings),
                               devices, system_default_output);
}

}  // namespace ondrel
