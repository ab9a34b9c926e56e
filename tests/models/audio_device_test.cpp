/*
 * Tests AudioDevice: picking a virtual driver from a device name, availability and warnings that
 * come from validation, the named factories, building devices from library records and from system
 * enumeration maps, and reading an index out of an identifier. Virtual devices are made with
 * create_virtual_device or from channel counts, and then checked through validate or
 * validate_virtual_device_capabilities. Identifiers take the form "idx_<n>" or a bare number, and
 * the two helpers differ in which forms they accept.
 */
#include <gtest/gtest.h>

#include "models/audio_device.h"

namespace ondrel {
namespace {

struct DriverCase {
  const char *name;
  VirtualDeviceDriver expected;
};

// Runs the same check once for each name in the list below.
class VirtualDriverDetection : public ::testing::TestWithParam<DriverCase> {};

// The first name also contains "VB-Audio" but expects VOICEMEETER, and "CABLE Output" counts as
// VB_CABLE just like "CABLE Input". A name that matches no rule, including an empty one, gives
// UNKNOWN_VIRTUAL.
TEST_P(VirtualDriverDetection, FirstMatchingRuleDecides) {
  const auto &c = GetParam();
  const auto device = AudioDevice::create_virtual_device(QStringLiteral("idx_1"), QString::fromUtf8(c.name));
  EXPECT_EQ(device.virtual_driver, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, VirtualDriverDetection,
    ::testing::Values(DriverCase{"Voicemeeter Input (VB-Audio Voicemeeter VAIO)", VirtualDeviceDriver::VOICEMEETER},
                      DriverCase{"CABLE Input (VB-Audio Virtual Cable)", VirtualDeviceDriver::VB_CABLE},
                      DriverCase{"CABLE Output (VB-Audio Virtual Cable)", VirtualDeviceDriver::VB_CABLE},
                      DriverCase{"Headset AUX port", VirtualDeviceDriver::VOICEMEETER},
                      DriverCase{"Line 1 (Virtual Audio Cable)", VirtualDeviceDriver::VIRTUAL_AUDIO_CABLE},
                      DriverCase{"OBS Audio", VirtualDeviceDriver::OBS_VIRTUAL_CAM},
                      DriverCase{"VB Audio Thing", VirtualDeviceDriver::VB_CABLE},
                      DriverCase{"Rig Speakers", VirtualDeviceDriver::UNKNOWN_VIRTUAL},
                      DriverCase{"", VirtualDeviceDriver::UNKNOWN_VIRTUAL}));

// Availability comes from validation rather than from the constructor's flags. A blank name or an
// empty identifier makes a device unavailable even when true was passed. An UNKNOWN type passed
// false still ends up available, with two warnings in a fixed order.
TEST(AudioDevice, AvailabilityComesFromValidationWhateverTheCallerPassed) {
  const AudioDevice blank_name(QStringLiteral("idx_1"), QStringLiteral("  "), DeviceType::OUTPUT, false, true);
  EXPECT_FALSE(blank_name.is_available);
  EXPECT_EQ(blank_name.validate().issues.front().code, QStringLiteral("EMPTY_DEVICE_NAME"));
  const AudioDevice blank_id(QStringLiteral(""), QStringLiteral("Speakers"), DeviceType::OUTPUT, false, true);
  EXPECT_FALSE(blank_id.is_available);
  const AudioDevice unknown(QStringLiteral("idx_2"), QStringLiteral("Thing"), DeviceType::UNKNOWN, true, false);
  EXPECT_TRUE(unknown.is_available);
  const auto result = unknown.validate();
  EXPECT_EQ(result.status, ValidationStatus::WARNING);
  QStringList codes;
  for (const auto &w : result.warnings) codes << w.code;
  EXPECT_EQ(codes, (QStringList{QStringLiteral("UNKNOWN_DEVICE_TYPE"), QStringLiteral("DEFAULT_UNKNOWN_TYPE")}));
}

// A virtual device with an unrecognised name still gets loopback and routing, and passes
// validation with exactly one warning. A device that is not virtual skips the virtual checks and
// gets its own summary.
TEST(AudioDevice, VirtualDevicesAlwaysHaveBaseCapabilitiesAndWarnOnlyAboutAnUnknownDriver) {
  const auto device = AudioDevice::create_virtual_device(QStringLiteral("idx_3"), QStringLiteral("Mystery"));
  EXPECT_TRUE(device.get_virtual_capabilities().count(QStringLiteral("loopback")));
  EXPECT_TRUE(device.get_virtual_capabilities().count(QStringLiteral("routing")));
  const auto result = device.validate();
  EXPECT_TRUE(result.is_valid);
  ASSERT_EQ(result.warnings.size(), 1);
  EXPECT_EQ(result.warnings.front().code, QStringLiteral("UNKNOWN_VIRTUAL_DRIVER"));
  EXPECT_EQ(device.validate_virtual_device_capabilities().summary,
            QStringLiteral("Virtual device validation complete for unknown-virtual driver"));
  const AudioDevice plain(QStringLiteral("1"), QStringLiteral("Speakers"), DeviceType::OUTPUT);
  EXPECT_EQ(plain.validate_virtual_device_capabilities().summary,
            QStringLiteral("Not a virtual device, no virtual validation needed"));
}

// The cable factory keeps a name that already looks like a cable and swaps any other name for the
// Cable A name, adding asio_support. The Voicemeeter factory replaces "Other" with its fixed name.
TEST(AudioDevice, CableAndVoicemeeterFactoriesKeepOrReplaceTheName) {
  EXPECT_EQ(AudioDevice::create_vb_cable_device(QStringLiteral("1"), QStringLiteral("CABLE-B Input (VB-Audio Cable B)")).name,
            QStringLiteral("CABLE-B Input (VB-Audio Cable B)"));
  const auto renamed = AudioDevice::create_vb_cable_device(QStringLiteral("1"), QStringLiteral("My Device"));
  EXPECT_EQ(renamed.name, QStringLiteral("CABLE Input (VB-Audio Cable A)"));
  EXPECT_TRUE(renamed.capabilities.count(QStringLiteral("asio_support")));
  EXPECT_EQ(AudioDevice::create_voicemeeter_device(QStringLiteral("2"), QStringLiteral("Other")).name,
            QStringLiteral("Voicemeeter Input (VB-Audio Voicemeeter VAIO)"));
}

// The type follows the channel counts, not the name: every case uses the cable name, yet only 2 in
// and 2 out gives VIRTUAL (with driver VB_CABLE), and 0 and 0 gives UNKNOWN. Index 7 becomes
// "idx_7", and a record with no name becomes "Device 4".
TEST(AudioDevice, LibraryRecordsBecomeDevicesByChannelCounts) {
  struct Case {
    int inputs;
    int outputs;
    DeviceType expected;
  };
  for (const auto &c : {Case{2, 2, DeviceType::VIRTUAL}, Case{1, 0, DeviceType::INPUT}, Case{0, 2, DeviceType::OUTPUT},
                        Case{0, 0, DeviceType::UNKNOWN}}) {
    AudioDeviceInfo info;
    info.name = QStringLiteral("CABLE Output (VB-Audio Virtual Cable)");
    info.max_input_channels = c.inputs;
    info.max_output_channels = c.outputs;
    const auto device = AudioDevice::create_from_portaudio_info(7, info, QStringLiteral("ALSA"));
    EXPECT_EQ(device.device_type, c.expected);
    EXPECT_EQ(device.device_id, QStringLiteral("idx_7"));
    EXPECT_EQ(device.host_api_name, QStringLiteral("ALSA"));
    if (c.expected == DeviceType::VIRTUAL) EXPECT_EQ(device.virtual_driver, VirtualDeviceDriver::VB_CABLE);
  }
  AudioDeviceInfo unnamed;
  EXPECT_EQ(AudioDevice::create_from_portaudio_info(4, unnamed, {}).name, QStringLiteral("Device 4"));
}

// device_index_from_id reads both "idx_3" and "3", but not a name. prefixed_device_index only
// reads the "idx_" form.
TEST(AudioDevice, BothIdentifierFormsGiveTheSameIndex) {
  EXPECT_EQ(device_index_from_id(QStringLiteral("idx_3")), 3);
  EXPECT_EQ(device_index_from_id(QStringLiteral("3")), 3);
  EXPECT_EQ(device_index_from_id(QStringLiteral("speakers")), std::nullopt);
  EXPECT_EQ(prefixed_device_index(QStringLiteral("3")), std::nullopt);
  EXPECT_EQ(prefixed_device_index(QStringLiteral("idx_12")), 12);
}

// A map with no type is classified from its cable name as VIRTUAL, "Speaker" maps to OUTPUT and
// "microphone" maps to INPUT, and the devices come back in the order given.
TEST(AudioDevice, SystemEnumerationClassifiesByNameAndKeepsOrder) {
  const QList<QVariantMap> maps{
      {{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("name"), QStringLiteral("CABLE Input (VB-Audio Virtual Cable)")}},
      {{QStringLiteral("id"), QStringLiteral("b")}, {QStringLiteral("name"), QStringLiteral("Speakers")}, {QStringLiteral("type"), QStringLiteral("Speaker")}},
      {{QStringLiteral("id"), QStringLiteral("c")}, {QStringLiteral("name"), QStringLiteral("Mic")}, {QStringLiteral("type"), QStringLiteral("microphone")}}};
  const auto devices = AudioDevice::create_from_system_enumeration(maps);
  ASSERT_EQ(devices.size(), 3);
  EXPECT_EQ(devices[0].device_type, DeviceType::VIRTUAL);
  EXPECT_EQ(devices[1].device_type, DeviceType::OUTPUT);
  EXPECT_EQ(devices[2].device_type, DeviceType::INPUT);
  EXPECT_EQ(devices[0].display_text(), QStringLiteral("[AVAILABLE] CABLE Input (VB-Audio Virtual Cable) (virtual)"));
}

}  // namespace
}  // namespace ondrel
