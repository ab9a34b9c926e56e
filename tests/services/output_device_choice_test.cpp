/*
 * Checks how choose_output_devices turns a stored speaker choice, a stored cable choice, the
 * listed devices and an optional system default output into an OutputPlan. The plan names the
 * speakers with the reason they were picked, names the cable, and can report the stored cable as
 * missing. A table of cases runs through one parameterised test, which also checks two rules after
 * every case: the speakers are never the cable and never an input. A separate test feeds the same
 * choice from AppSettings.
 */
#include <gtest/gtest.h>

#include "services/output_device_choice.h"

namespace ondrel {
namespace {

// Ids take the "idx_<index>" form that the stored choices below refer to, so a stored id can point
// at a device that has since moved to another index.
AudioDevice output(int index, const char *name, const char *host_api = "ALSA") {
  return AudioDevice(QStringLiteral("idx_%1").arg(index), QString::fromUtf8(name), DeviceType::OUTPUT, false, true,
                     QStringLiteral("PortAudio"), QString::fromUtf8(host_api));
}
AudioDevice input(int index, const char *name) {
  return AudioDevice(QStringLiteral("idx_%1").arg(index), QString::fromUtf8(name), DeviceType::INPUT, false, true,
                     QStringLiteral("PortAudio"), QStringLiteral("ALSA"));
}
// Built as DeviceType::VIRTUAL, standing for the server's duplex devices such as "default" or
// "pulse", which are listed alongside the plain outputs.
AudioDevice duplex(int index, const char *name) {
  return AudioDevice(QStringLiteral("idx_%1").arg(index), QString::fromUtf8(name), DeviceType::VIRTUAL, false, true,
                     QStringLiteral("PortAudio"), QStringLiteral("ALSA"));
}

// The machine most cases run on: a microphone, a microphone feed sink listed
// first, the cable, the speakers, and the server's duplex default device.
QList<AudioDevice> usual_devices() {
  // The order matters: "Rig Microphone Feed" is the first output in the list, so any case that
  // falls back to FIRST_OUTPUT on this list lands on it and not on the speakers.
  return {input(0, "Rig Microphone"), output(1, "Rig Microphone Feed"), output(2, "CABLE Input (Rig Virtual Cable)"),
          output(3, "Rig Speakers"), duplex(4, "default")};
}

// Name and host API default to empty, so stored("") means nothing was stored for that role.
StoredDevice stored(const char *id, const char *name = "", const char *host_api = "") {
  return {QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(host_api)};
}

// One row of the table: the two stored choices, the device list and the system default that go in,
// then the expected speaker name and reason, the expected cable name and the expected
// cable_missing flag.
struct ChoiceCase {
  const char *label;
  StoredDevice speakers;
  StoredDevice cable;
  QList<AudioDevice> devices;
  std::optional<AudioDevice> system_default;
  // Expected device names; empty means no device.
  const char *speakers_name;
  DeviceChoiceReason speakers_reason;
  const char *cable_name;
  // Expected to be true only when a cable was stored but nothing in the list could be taken as it,
  // as in the unplugged, now-an-input and no-devices rows.
  bool cable_missing;
};

// Lets gtest print a failing row by its label instead of dumping the raw bytes of the struct.
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.label; }

class OutputDeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Checks each row's expectations, then the two rules that must hold whatever the inputs, even when
// the stored names would point the speakers at the cable.
TEST_P(OutputDeviceChoice, PicksTheExpectedDevices) {
  const ChoiceCase &c = GetParam();
  const OutputPlan plan = choose_output_devices(c.speakers, c.cable, c.devices, c.system_default);
  EXPECT_EQ(plan.speakers ? plan.speakers->name : QString(), QString::fromUtf8(c.speakers_name));
  EXPECT_EQ(plan.speakers_reason, c.speakers_reason) << to_string(plan.speakers_reason).toStdString();
  EXPECT_EQ(plan.cable ? plan.cable->name : QString(), QString::fromUtf8(c.cable_name));
  EXPECT_EQ(plan.cable_missing(), c.cable_missing);
  if (plan.speakers && plan.cable) {
    EXPECT_FALSE(same_device(*plan.speakers, *plan.cable)) << "the speakers must never be the cable";
  }
  if (plan.speakers) {
    EXPECT_NE(plan.speakers->device_type, DeviceType::INPUT);
  }
}

// The rows show the order of lookups. The bare id "3" still matches idx_3. A stale idx_1, which
// now names the feed, is found again by name and host API. Lower-case "speakers" is matched as
// part of "Rig Speakers". Speakers whose stored name only matches the cable, or that were stored
// as the cable itself, fall back to the system default. When the default is the cable, the first
// output that is not the cable is taken. With no default at all, the cable and the duplex "pulse"
// are both skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDeviceChoice,
    ::testing::Values(
        ChoiceCase{"stored id still names the stored speakers", stored("idx_3", "Rig Speakers", "ALSA"),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)", "ALSA"), usual_devices(),
                   duplex(4, "default"), "Rig Speakers", DeviceChoiceReason::STORED_ID,
                   "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"bare index form of a stored id", stored("3", "Rig Speakers"), stored(""), usual_devices(),
                   duplex(4, "default"), "Rig Speakers", DeviceChoiceReason::STORED_ID, "", false},
        ChoiceCase{"stale ids: both devices found again by name and host API", stored("idx_1", "Rig Speakers", "ALSA"),
                   stored("idx_3", "CABLE Input (Rig Virtual Cable)", "ALSA"), usual_devices(), duplex(4, "default"),
                   "Rig Speakers", DeviceChoiceReason::STORED_NAME_HOST_API, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"same name on another host API is still taken",
                   stored("idx_9", "Rig Speakers", "Windows WASAPI"), stored(""), usual_devices(),
                   duplex(4, "default"), "Rig Speakers", DeviceChoiceReason::STORED_NAME, "", false},
        ChoiceCase{"speakers stored by part of their name are found by it", stored("idx_9", "speakers"),
                   stored(""), usual_devices(), duplex(4, "default"), "Rig Speakers",
                   DeviceChoiceReason::STORED_NAME_CONTAINS, "", false},
        ChoiceCase{"a cable stored by part of its name (a hand-edited file) is found by it", stored(""),
                   stored("", "CABLE Input"), usual_devices(), duplex(4, "default"), "default",
                   DeviceChoiceReason::SYSTEM_DEFAULT, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"speakers stored by a word of the cable's name never become the cable", stored("", "Virtual Cable"),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"), usual_devices(), duplex(4, "default"),
                   "default", DeviceChoiceReason::SYSTEM_DEFAULT, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"speakers stored as the cable move to the default output",
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"), usual_devices(), duplex(4, "default"),
                   "default", DeviceChoiceReason::SYSTEM_DEFAULT, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"default output is the cable: first real output instead",
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"), usual_devices(),
                   output(2, "CABLE Input (Rig Virtual Cable)"), "Rig Microphone Feed",
                   DeviceChoiceReason::FIRST_OUTPUT, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"no stored speakers: the system default output", stored(""),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"), usual_devices(), duplex(4, "default"),
                   "default", DeviceChoiceReason::SYSTEM_DEFAULT, "CABLE Input (Rig Virtual Cable)", false},
        ChoiceCase{"nothing stored and no default: first output-only device that is no cable", stored(""), stored(""),
                   {input(0, "Mic"), output(1, "CABLE Input (VB-Audio Virtual Cable)"), duplex(2, "pulse"),
                    output(3, "Speakers (Realtek)")},
                   std::nullopt, "Speakers (Realtek)", DeviceChoiceReason::FIRST_OUTPUT, "", false},
        ChoiceCase{"stored cable unplugged: reported missing, speakers still chosen", stored(""),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"),
                   {input(0, "Rig Microphone"), output(1, "Rig Speakers"), duplex(2, "default")},
                   duplex(2, "default"), "default", DeviceChoiceReason::SYSTEM_DEFAULT, "", true},
        ChoiceCase{"a stored cable index that now names an input is not the cable", stored(""),
                   stored("idx_0", "CABLE Input (Rig Virtual Cable)"),
                   {input(0, "Rig Microphone"), output(1, "Rig Speakers")}, std::nullopt, "Rig Speakers",
                   DeviceChoiceReason::FIRST_OUTPUT, "", true},
        ChoiceCase{"only inputs: nothing plays", stored("idx_0", "Rig Microphone"), stored(""),
                   {input(0, "Rig Microphone"), input(1, "USB Mic")}, std::nullopt, "", DeviceChoiceReason::NONE, "",
                   false},
        ChoiceCase{"an input as the default output is refused", stored(""), stored(""), {input(0, "Rig Microphone")},
                   input(0, "Rig Microphone"), "", DeviceChoiceReason::NONE, "", false},
        ChoiceCase{"no devices at all", stored("idx_3", "Rig Speakers"),
                   stored("idx_2", "CABLE Input (Rig Virtual Cable)"), {}, std::nullopt, "", DeviceChoiceReason::NONE,
                   "", true}));

// Takes the stored choices from AppSettings rather than StoredDevice values.
TEST(OutputDeviceChoice, ReadsTheStoredChoicesFromTheSettings) {
  AppSettings settings;
  // No idx_7 exists among usual_devices (indices 0 to 4), so the speakers can only be found by
  // name. Because no host API is stored, the reason expected is STORED_NAME and not
  // STORED_NAME_HOST_API.
  settings.monitor_device_id = QStringLiteral("idx_7");
  settings.monitor_device_name = QStringLiteral("Rig Speakers");
  settings.virtual_microphone_device_id = QStringLiteral("idx_2");
  settings.virtual_microphone_device_name = QStringLiteral("CABLE Input (Rig Virtual Cable)");
  const OutputPlan plan = choose_output_devices(settings, usual_devices(), duplex(4, "default"));
  ASSERT_TRUE(plan.speakers && plan.cable);
  EXPECT_EQ(plan.speakers->device_id, QStringLiteral("idx_3"));
  EXPECT_EQ(plan.speakers_reason, DeviceChoiceReason::STORED_NAME);
  EXPECT_EQ(plan.cable->device_id, QStringLiteral("idx_2"));
  // Finding the stored speakers again by name, under a new id, is expected to leave
  // speakers_replaced false.
  EXPECT_FALSE(plan.speakers_replaced);
}

}  // namespace
}  // namespace ondrel
