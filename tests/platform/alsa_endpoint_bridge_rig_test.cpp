// The Linux bridge publishes the sound server's endpoints in the program's own
// runtime folder and leaves the user's ALSA files alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/alsa_endpoint_bridge.h"
#include "platform/linux/pulse_endpoint_lister.h"
#include "support/rig_recorder.h"

namespace ondrel {
namespace {

// Each description is passed through alsa_device_name and compared with its cleaned form.
// Parentheses and hyphens survive, while colons, double quotes, backslashes, apostrophes and outer
// spaces go, so "HDMI: Monitor \"LG\"" becomes "HDMI Monitor LG".
TEST(AlsaEndpointBridge, DeviceNamesDropWhatAlsaWouldReadAsSyntax) {
  struct Case {
    const char *description;
    const char *expected;
  };
  for (const auto &c : {Case{"CABLE Input (VB-Audio Virtual Cable)", "CABLE Input (VB-Audio Virtual Cable)"},
                        Case{"HDMI: Monitor \"LG\"", "HDMI Monitor LG"}, Case{"back\\slash's", "backslashs"},
                        Case{"  Spaced  ", "Spaced"}}) {
    EXPECT_EQ(AlsaEndpointBridge::alsa_device_name(QString::fromUtf8(c.description)), QString::fromUtf8(c.expected));
  }
}

// HOME points at an empty temporary folder while expose_endpoints runs, so any file written into
// the user's home would appear there.
TEST(AlsaEndpointBridgeRig, EndpointsArePublishedInTheProgramsOwnFolderOnly) {
  ONDREL_REQUIRE_RIG();
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  AlsaEndpointBridge bridge;
  const auto exposed = bridge.expose_endpoints();
  // HOME is restored straight after the call, before any assertion below can end the test early
  // and leave it changed.
  qputenv("HOME", old_home);

  QStringList names;
  for (const auto &endpoint : exposed) names << endpoint.description;
  // Outputs first, in name order; the remapped microphone is the one input (monitors are left out).
  EXPECT_EQ(names, (QStringList{QStringLiteral("CABLE Input (Rig Virtual Cable)"), QStringLiteral("Rig Microphone Feed"),
                                QStringLiteral("Rig Speakers"), QStringLiteral("Rig Microphone")}));
  // The definitions file must open for reading. It must hold an asym PCM per endpoint, whose
  // playback half goes to the pulse device rig_speakers and whose capture half goes to
  // rig_microphone.
  QFile definitions(bridge.definitions_path());
  ASSERT_TRUE(definitions.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(definitions.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("pcm.\"Rig Speakers\" {\n  type asym\n  playback.pcm {\n    type pulse\n    "
                                           "device \"rig_speakers\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("capture.pcm {\n    type pulse\n    device \"rig_microphone\"")));
  // The definitions file may not lie anywhere under the temporary home.
  EXPECT_FALSE(bridge.definitions_path().startsWith(home.path()));
  // The user's own ALSA files are never written (the sound-server client library may keep its cookie there).
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".asoundrc"))));
  EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".config/alsa/asoundrc"))));
  // Beyond the two usual paths, no plain or hidden entry in the home may have "asound" in its
  // name.
  EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .filter(QStringLiteral("asound")).isEmpty());
  // ALSA_CONFIG_PATH must end with the definitions path, so ALSA finds the file through the
  // environment rather than through the user's files.
  EXPECT_TRUE(qgetenv("ALSA_CONFIG_PATH").endsWith(bridge.definitions_path().toLocal8Bit()));
}

// PULSE_SERVER is aimed at a socket path that does not exist. list_pulse_endpoints(2000) must then
// return no value, and it must return within 2.5 s, which leaves half a second over the 2000 it
// was given.
TEST(AlsaEndpointBridgeRig, NoSoundServerMeansNoEndpointsRatherThanAHang) {
  ONDREL_REQUIRE_RIG();
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/ondrel-no-server");
  const auto started = std::chrono::steady_clock::now();
  const auto endpoints = list_pulse_endpoints(2000);
  qputenv("PULSE_SERVER", server);
  EXPECT_FALSE(endpoints.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace ondrel
