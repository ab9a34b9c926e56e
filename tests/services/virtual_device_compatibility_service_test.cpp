// Finding virtual cables, on a Windows machine and a Linux one described by
// a fake inspector (the registry, folders and processes cannot be real here).
#include <gtest/gtest.h>

#include <set>

#include "platform/system_inspector.h"
#include "services/virtual_device_compatibility_service.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

// Registry keys that tests place in FakeInspector::keys to stand for an installation; the service
// looks them up through read_machine_registry_key.
const QString kCableUninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VB-Audio Cable");
const QString kVoicemeeterKey = QStringLiteral("SOFTWARE\\VB-Audio\\Voicemeeter");

// Answers every SystemInspector query from fields a test sets. By default there is a registry but
// no keys, no files, an empty but readable process list, no modules and no endpoint list
// (nullopt).
class FakeInspector : public SystemInspector {
 public:
  bool registry = true;
  std::map<QString, std::map<QString, QString>> keys;
  std::set<QString> unreadable_keys;
  std::set<QString> files;  // folders are the parents of these
  // nullopt stands for a list that cannot be read, which the service treats differently from an
  // empty list.
  std::optional<QStringList> processes = QStringList{};
  std::set<QString> modules;
  std::optional<std::vector<SoundServerEndpoint>> endpoints;

  bool has_registry() const override { return registry; }
  std::optional<std::map<QString, QString>> read_machine_registry_key(const QString &key) override {
    // Keys marked unreadable throw RegistryReadError before the lookup, standing in for a denied
    // read; unknown keys return nullopt.
    if (unreadable_keys.count(key)) throw RegistryReadError("Access is denied");
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  }
  // A folder counts as present when some file lies under it. The backslash is appended, so "C:\X"
  // matches "C:\X\a.sys" but not "C:\XY\a.sys".
  bool folder_exists(const QString &path) override {
    for (const auto &file : files) {
      if (file.startsWith(path + QLatin1Char('\\'))) return true;
    }
    return false;
  }
  bool file_exists(const QString &path) override { return files.count(path) > 0; }
  std::optional<QStringList> running_process_names() override { return processes; }
  bool kernel_module_loaded(const QString &name) override { return modules.count(name) > 0; }
  std::optional<std::vector<SoundServerEndpoint>> sound_server_endpoints() override { return endpoints; }
};

// The lambda reads outputs each time the service asks, so a test can set them after the service
// exists. Because it captures this, the Machine must outlive every service it creates.
struct Machine {
  std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
  std::vector<ListedOutput> outputs;
  std::unique_ptr<VirtualDeviceCompatibilityService> service() {
    return std::make_unique<VirtualDeviceCompatibilityService>(inspector, [this] { return outputs; });
  }
};

// An uninstall key with a version and a quoted uninstaller command with arguments, plus a driver
// file in that same folder, so both the key and the folder are present.
void install_vb_cable(FakeInspector &inspector) {
  inspector.keys[kCableUninstall] = {{QStringLiteral("DisplayVersion"), QStringLiteral("3.3.1.7")},
                                     {QStringLiteral("UninstallString"),
                                      QStringLiteral("\"C:\\Program Files\\VB\\CABLE\\VBCABLE_Setup.exe\" -u")}};
  inspector.files.insert(QStringLiteral("C:\\Program Files\\VB\\CABLE\\vbaudio_cable64.sys"));
}

// Of the two listed entries, the expected pick is the "Input" one, id 7, given back as the string
// "7"; with everything installed there are no issues and no installation is required.
TEST(VirtualDeviceCompatibilityTest, VbCableIsFoundFromItsUninstallKeyAndFolder) {
  Machine machine;
  install_vb_cable(*machine.inspector);
  machine.outputs = {{3, QStringLiteral("CABLE Output (VB-Audio Virtual Cable)"), 0},
                     {7, QStringLiteral("CABLE Input (VB-Audio Virtual Cable)"), 2}};
  auto service = machine.service();
  const auto info = service->detect_virtual_drivers().at(VirtualDeviceDriver::VB_CABLE);
  EXPECT_EQ(info.status, VirtualDriverStatus::INSTALLED);
  EXPECT_EQ(info.version, QStringLiteral("3.3.1.7"));
  // The folder of the uninstaller, without its quotes and arguments.
  EXPECT_EQ(info.install_path, QStringLiteral("C:\\Program Files\\VB\\CABLE"));
  EXPECT_TRUE(info.compatibility_issues.isEmpty());
  const auto device = service->auto_detect_vb_cable_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_id, QStringLiteral("7"));
  EXPECT_EQ(device->virtual_driver, VirtualDeviceDriver::VB_CABLE);
  EXPECT_FALSE(service->get_virtual_device_guidance(VirtualDeviceDriver::VB_CABLE).installation_required);
}

// Both the key and the folder give INSTALLED; either one alone gives PARTIALLY_INSTALLED with an
// "incomplete" issue, and nothing gives NOT_INSTALLED. An unreadable key counts as absent, not as
// an error. The folder here is under Program Files (x86), which also counts.
TEST(VirtualDeviceCompatibilityTest, StatusFollowsWhatRegistryAndFoldersShow) {
  struct Case {
    const char *what;
    bool key;
    bool folder;
    bool key_unreadable;
    VirtualDriverStatus status;
    QString first_issue;
  };
  const Case cases[] = {
      {"key and folder", true, true, false, VirtualDriverStatus::INSTALLED, {}},
      {"key without folder", true, false, false, VirtualDriverStatus::PARTIALLY_INSTALLED,
       QStringLiteral("VB-Audio Cable installation appears incomplete")},
      {"folder without key", false, true, false, VirtualDriverStatus::PARTIALLY_INSTALLED,
       QStringLiteral("VB-Audio Cable installation appears incomplete")},
      {"unreadable key, folder", false, true, true, VirtualDriverStatus::PARTIALLY_INSTALLED,
       QStringLiteral("VB-Audio Cable installation appears incomplete")},
      {"nothing", false, false, false, VirtualDriverStatus::NOT_INSTALLED, {}},
  };
  for (const auto &c : cases) {
    Machine machine;
    if (c.key) machine.inspector->keys[kCableUninstall] = {};
    if (c.key_unreadable) machine.inspector->unreadable_keys.insert(kCableUninstall);
    if (c.folder) machine.inspector->files.insert(QStringLiteral("C:\\Program Files (x86)\\VB\\CABLE\\vbaudio_cable64.sys"));
    machine.outputs = {{7, QStringLiteral("CABLE Input (VB-Audio Virtual Cable)"), 2}};
    auto service = machine.service();
    const auto info = service->detect_virtual_drivers().at(VirtualDeviceDriver::VB_CABLE);
    EXPECT_EQ(info.status, c.status) << c.what;
    // value(0) gives an empty string when there are no issues, which matches the {} expected in
    // those cases.
    EXPECT_EQ(info.compatibility_issues.value(0), c.first_issue) << c.what;
    // Only a complete installation is routed into automatically.
    EXPECT_EQ(service->auto_detect_vb_cable_device().has_value(), c.status == VirtualDriverStatus::INSTALLED) << c.what;
  }
}

// The second driver's device counts as available only while a matching process runs, matched
// without regard to case. An unreadable process list leaves it available rather than refused. A
// plain output device is never reported as available virtual hardware. While the process is
// missing, check_compatibility_issues reports exactly one issue.
TEST(VirtualDeviceCompatibilityTest, VoicemeeterDevicesCountOnlyWhileVoicemeeterRuns) {
  Machine machine;
  machine.inspector->keys[kVoicemeeterKey] = {};
  machine.inspector->files.insert(QStringLiteral("C:\\Program Files\\VB\\Voicemeeter\\voicemeeter8x64.exe"));
  const AudioDevice vaio = AudioDevice::create_voicemeeter_device(QStringLiteral("idx_4"), QStringLiteral("VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)"));
  const AudioDevice speakers(QStringLiteral("idx_1"), QStringLiteral("Speakers"), DeviceType::OUTPUT);
  struct Case {
    const char *what;
    std::optional<QStringList> processes;
    bool available;
  };
  const Case cases[] = {
      {"not running", QStringList{QStringLiteral("explorer.exe")}, false},
      {"running, any case", QStringList{QStringLiteral("VoiceMeeter8x64.EXE")}, true},
      {"process list unreadable", std::nullopt, true},
  };
  for (const auto &c : cases) {
    // One Machine is reused and only the process list changes; a new service is built for each
    // case so no detection result carries over.
    machine.inspector->processes = c.processes;
    auto service = machine.service();
    const auto availability = service->validate_virtual_device_availability({vaio, speakers});
    EXPECT_EQ(availability.at(QStringLiteral("idx_4")), c.available) << c.what;
    EXPECT_FALSE(availability.at(QStringLiteral("idx_1"))) << c.what;  // not virtual
    const auto issues = service->check_compatibility_issues();
    EXPECT_EQ(issues.size(), c.available ? 0 : 1) << c.what;
  }
}

// With the cable installed, user guidance gives 4 lines, and the last points at the page of the
// one driver still missing. Guidance for OBS_VIRTUAL_CAM asks for installation with one manual
// step.
TEST(VirtualDeviceCompatibilityTest, GuidanceAndFallbackLinesPointAtWhatIsMissing) {
  Machine machine;
  install_vb_cable(*machine.inspector);
  auto service = machine.service();
  const QStringList lines = service->apply_fallback_strategy(FallbackStrategy::USER_GUIDANCE);
  EXPECT_EQ(lines.size(), 4);  // VB-Cable is there: only Voicemeeter's page
  EXPECT_EQ(lines.last(), QStringLiteral("Voicemeeter: https://vb-audio.com/Voicemeeter/"));
  const auto guidance = service->get_virtual_device_guidance(VirtualDeviceDriver::OBS_VIRTUAL_CAM);
  EXPECT_TRUE(guidance.installation_required);
  EXPECT_EQ(guidance.installation_steps, QStringList{QStringLiteral("Manual installation required")});
}

// Builds a sound-server endpoint; an empty kind marks a device that is not virtual.
SoundServerEndpoint endpoint(const char *name, const char *description, const char *kind, bool is_default = false) {
  SoundServerEndpoint e;
  e.server_name = QString::fromLatin1(name);
  e.description = QString::fromLatin1(description);
  e.virtual_kind = QString::fromLatin1(kind);
  e.is_default = is_default;
  return e;
}

// Without a registry, the cable driver is always NOT_INSTALLED, and the pick comes from names,
// endpoints and modules. The cases show the order: the program's own cable first, even when listed
// after a "CABLE Input" entry; then that name; then a null sink that is not the default output;
// then a "Loopback" card, but only when snd_aloop is loaded. A default null sink counts as the
// speakers.
TEST(VirtualDeviceCompatibilityTest, OnLinuxTheCableIsChosenFromTheSoundServersOwnVirtualEndpoints) {
  struct Case {
    const char *what;
    std::vector<ListedOutput> outputs;
    std::vector<SoundServerEndpoint> endpoints;
    bool loopback;
    std::optional<QString> chosen;
  };
  const std::vector<ListedOutput> usual{{0, QStringLiteral("default"), 2}, {1, QStringLiteral("Built-in Audio"), 2}};
  // Appends the extra outputs to the two ordinary entries every case shares.
  auto with = [&usual](std::initializer_list<ListedOutput> more) {
    auto outputs = usual;
    outputs.insert(outputs.end(), more);
    return outputs;
  };
  const std::vector<Case> cases{
      {"own cable first", with({{2, QStringLiteral("CABLE Input (Rig)"), 2}, {3, QStringLiteral("Ondrel Virtual Cable"), 1}}),
       {endpoint("ondrel_virtual_cable", "Ondrel Virtual Cable", "null_sink")}, false, QStringLiteral("3")},
      {"VB-Cable's name", with({{2, QStringLiteral("CABLE Input (Rig)"), 2}}), {}, false, QStringLiteral("2")},
      {"a null sink", with({{2, QStringLiteral("Chat Cable"), 2}}), {endpoint("chat", "Chat Cable", "null_sink")}, false,
       QStringLiteral("2")},
      {"a null sink that is the default output is the speakers", with({{2, QStringLiteral("Chat Cable"), 2}}),
       {endpoint("chat", "Chat Cable", "null_sink", true)}, false, std::nullopt},
      {"the loopback card", with({{2, QStringLiteral("Loopback: PCM (hw:2,0)"), 2}}), {}, true, QStringLiteral("2")},
      {"loopback named device without the module", with({{2, QStringLiteral("Loopback: PCM (hw:2,0)"), 2}}), {}, false,
       std::nullopt},
      {"nothing virtual", usual, {endpoint("alsa_output.pci", "Built-in Audio", "")}, false, std::nullopt},
  };
  for (const auto &c : cases) {
    Machine machine;
    machine.inspector->registry = false;
    machine.inspector->endpoints = c.endpoints;
    if (c.loopback) machine.inspector->modules.insert(QStringLiteral("snd_aloop"));
    machine.outputs = c.outputs;
    auto service = machine.service();
    const auto device = service->auto_detect_vb_cable_device();
    // Comparing as optional<QString> puts both "none chosen" and "wrong id" into the failure
    // message.
    EXPECT_EQ(device ? std::optional<QString>(device->device_id) : std::nullopt, c.chosen) << c.what;
    if (device) EXPECT_EQ(device->device_type, DeviceType::VIRTUAL) << c.what;
    const auto drivers = service->detect_virtual_drivers();
    EXPECT_EQ(drivers.at(VirtualDeviceDriver::VB_CABLE).status, VirtualDriverStatus::NOT_INSTALLED) << c.what;
  }
}

// start runs a detection, and the health check fails until the CurrentVersion key exists. Results
// are cached: after the uninstall key is removed, a plain detection still says INSTALLED, and only
// a forced one sees the change. The folder is still there, so that forced detection says
// PARTIALLY_INSTALLED. stop leaves the service STOPPED.
TEST(VirtualDeviceCompatibilityTest, StartDetectsAndStopForgets) {
  Machine machine;
  install_vb_cable(*machine.inspector);
  auto service = machine.service();
  ASSERT_TRUE(test::run(service->start()));
  EXPECT_TRUE(test::run(service->health_check()).first == false);  // the fake has no CurrentVersion key
  machine.inspector->keys[QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion")] = {};
  EXPECT_TRUE(test::run(service->health_check()).first);
  // Cached until forced: a removal is seen only by a new detection.
  machine.inspector->keys.erase(kCableUninstall);
  EXPECT_EQ(service->detect_virtual_drivers().at(VirtualDeviceDriver::VB_CABLE).status, VirtualDriverStatus::INSTALLED);
  EXPECT_EQ(service->detect_virtual_drivers(true).at(VirtualDeviceDriver::VB_CABLE).status,
            VirtualDriverStatus::PARTIALLY_INSTALLED);
  ASSERT_TRUE(test::run(service->stop()));
  EXPECT_EQ(service->status(), ServiceStatus::STOPPED);
}

}  // namespace
}  // namespace ondrel
