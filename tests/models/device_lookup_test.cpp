// Finding a stored device again among the devices listed now: the one lookup
// every role uses.
#include <gtest/gtest.h>

#include "models/device_lookup.h"

namespace ondrel {
namespace {

// A device as the library would list it: available, with the identifier "idx_<index>" and the
// given host API.
AudioDevice listed(int index, const char *name, DeviceType type, const char *host_api = "ALSA") {
  return AudioDevice(QStringLiteral("idx_%1").arg(index), QString::fromUtf8(name), type, false, true,
                     QStringLiteral("PortAudio"), QString::fromUtf8(host_api));
}

// A Windows machine: the same endpoints under two host APIs (WASAPI cuts names at 31 characters).
QList<AudioDevice> windows_devices() {
  // Indices 1 and 3 are one pair of speakers, and 2 and 4 are one cable, each listed once under
  // MME and once under WASAPI. Index 5 is the cable's input side.
  return {listed(0, "Microphone (USB Audio)", DeviceType::INPUT, "MME"),
          listed(1, "Speakers (Realtek High Definition Audio)", DeviceType::OUTPUT, "MME"),
          listed(2, "CABLE Input (VB-Audio Virtual Cable)", DeviceType::OUTPUT, "MME"),
          listed(3, "Speakers (Realtek High Defin", DeviceType::OUTPUT, "Windows WASAPI"),
          listed(4, "CABLE Input (VB-Audio Virtual C", DeviceType::OUTPUT, "Windows WASAPI"),
          listed(5, "CABLE Output (VB-Audio Virtual Cable)", DeviceType::INPUT, "MME")};
}

// One lookup: which role asks, what was stored (identifier, name, host API), the identifier
// expected back, and the strategy expected to have found it.
struct LookupCase {
  const char *label;
  DeviceRole role;
  const char *id, *name, *host_api;
  const char *expected_id;  // empty: not found
  LookupStrategy strategy;
};

// Lets gtest print the case label for a failing parameter instead of a dump of the struct's bytes.
void PrintTo(const LookupCase &c, std::ostream *os) { *os << c.label; }

class DeviceLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DeviceLookup, FindsTheStoredDeviceByTheFirstStrategyThatHolds) {
  const LookupCase &c = GetParam();
  const DeviceMatch match =
      find_stored_device(windows_devices(),
                         StoredDevice{QString::fromUtf8(c.id), QString::fromUtf8(c.name), QString::fromUtf8(c.host_api)},
                         c.role);
  // No match is compared as an empty identifier, which matches the empty expected_id in the table.
  EXPECT_EQ(match.device ? match.device->device_id : QString(), QString::fromUtf8(c.expected_id));
  EXPECT_EQ(match.strategy, c.strategy) << to_string(match.strategy).toStdString();
  // Whichever strategy finds a device, it must carry the direction the role needs.
  if (match.device) EXPECT_TRUE(carries(*match.device, direction_of(c.role))) << "never a device of the other direction";
}

// The strategies run in the order identifier with name, name with host API, exact name, then a
// name that contains or is contained in the other. For example, "idx_1" is the speakers, so its
// stored cable name disagrees and name with MME finds idx_2. The cut cable name is listed only at
// idx_4, so the exact name wins even though MME was stored. Empty stored names still match on the
// identifier, and a stored name that differs makes the identifier alone not enough. The MONITOR
// case with "CABLE Input" finds nothing, although idx_2 and idx_4 are outputs whose names contain
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLookup,
    ::testing::Values(
        LookupCase{"the identifier, while its name agrees", DeviceRole::MONITOR, "idx_3",
                   "Speakers (Realtek High Defin", "Windows WASAPI", "idx_3", LookupStrategy::ID_AND_NAME},
        LookupCase{"the bare index form of the identifier", DeviceRole::VIRTUAL_MIC, "2",
                   "CABLE Input (VB-Audio Virtual Cable)", "", "idx_2", LookupStrategy::ID_AND_NAME},
        LookupCase{"a stale index names another device: the name decides", DeviceRole::VIRTUAL_MIC, "idx_1",
                   "CABLE Input (VB-Audio Virtual Cable)", "MME", "idx_2", LookupStrategy::NAME_AND_HOST_API},
        LookupCase{"a host API that changed: the name alone", DeviceRole::VIRTUAL_MIC, "idx_9",
                   "CABLE Input (VB-Audio Virtual Cable)", "Windows DirectSound", "idx_2", LookupStrategy::NAME},
        LookupCase{"a name kept by two host APIs: the stored one's", DeviceRole::MONITOR, "idx_9",
                   "Speakers (Realtek High Defin", "Windows WASAPI", "idx_3", LookupStrategy::NAME_AND_HOST_API},
        LookupCase{"a shortened name, typed by hand", DeviceRole::VIRTUAL_MIC, "", "CABLE Input", "", "idx_2",
                   LookupStrategy::NAME_CONTAINS},
        LookupCase{"a cut name stored from one host API, found by name on it",
                   DeviceRole::VIRTUAL_MIC, "idx_7", "CABLE Input (VB-Audio Virtual C", "MME", "idx_4",
                   LookupStrategy::NAME},
        LookupCase{"a longer stored name, listed cut", DeviceRole::MONITOR, "idx_8",
                   "Speakers (Realtek High Definition Audio) 2", "", "idx_1", LookupStrategy::NAME_CONTAINS},
        LookupCase{"another case", DeviceRole::MICROPHONE, "", "microphone (usb audio)", "", "idx_0",
                   LookupStrategy::NAME_CONTAINS},
        LookupCase{"an input is never the cable", DeviceRole::VIRTUAL_MIC, "idx_5",
                   "CABLE Output (VB-Audio Virtual Cable)", "MME", "", LookupStrategy::NONE},
        LookupCase{"an output is never the microphone", DeviceRole::MICROPHONE, "idx_2",
                   "CABLE Input (VB-Audio Virtual Cable)", "", "", LookupStrategy::NONE},
        LookupCase{"the speakers are never found as the cable by part of a name", DeviceRole::MONITOR, "",
                   "CABLE Input", "", "", LookupStrategy::NONE},
        LookupCase{"a device stored by identifier alone", DeviceRole::MONITOR, "idx_1", "", "", "idx_1",
                   LookupStrategy::ID_AND_NAME},
        LookupCase{"nothing like it listed", DeviceRole::MONITOR, "idx_1", "Headphones (Bluetooth)", "", "",
                   LookupStrategy::NONE}));

// A default-constructed AppSettings is read per role. A cable name with no identifier still counts
// as set and is found by part of its name. The microphone is found by its identifier, and the
// monitor has nothing stored.
TEST(DeviceLookup, StoredDevicesAreReadPerRoleFromTheSettings) {
  AppSettings settings;
  settings.virtual_microphone_device_name = QStringLiteral("CABLE Input");
  settings.mic_input_device_id = QStringLiteral("idx_0");
  const StoredDevice cable = StoredDevice::of(settings, DeviceRole::VIRTUAL_MIC);
  EXPECT_TRUE(cable.is_set()) << "a name alone is a choice (a hand-edited settings file)";
  EXPECT_EQ(find_stored_device(windows_devices(), cable, DeviceRole::VIRTUAL_MIC).device->device_id,
            QStringLiteral("idx_2"));
  EXPECT_EQ(find_stored_device(windows_devices(), StoredDevice::of(settings, DeviceRole::MICROPHONE),
                               DeviceRole::MICROPHONE)
                .device->name,
            QStringLiteral("Microphone (USB Audio)"));
  EXPECT_FALSE(StoredDevice::of(settings, DeviceRole::MONITOR).is_set());
}

}  // namespace
}  // namespace ondrel
