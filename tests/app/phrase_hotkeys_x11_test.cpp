// The whole program on a private X server (Xvfb) and in the sound rig: with
// phrase hotkeys on and another program's window holding the keyboard,
// Ctrl+Alt+1 speaks the first Quick Speak phrase on the speakers and on the
// virtual cable, and the other program keeps the focus.
#include "test_paths.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/quick_speak_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/program_on_display.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/x11_test_main.h"
#include "support/xvfb_server.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString xdotool(const QStringList &arguments) { return test::run_xdotool(test::x11_display(), arguments); }
class PhraseHotkeysProgramTest : public test::ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    ASSERT_NO_FATAL_FAILURE(prepare_program_folder());
    // The hotkeys are off unless the user turns them on.
    test::write_file(path("config/settings.json"), QByteArray("{\"phrase_hotkeys_enabled\": true}"));
  }
};

TEST_F(PhraseHotkeysProgramTest, CtrlAltOneSpeaksTheFirstPhraseOnBothOutputsWhileAGameHasTheFocus) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_output("Phrase hotkeys: 9 of 9 registered", 60s)) << output_.toStdString();
  ASSERT_TRUE(wait_for_output("Ondrel application initialized successfully", 60s)) << output_.toStdString();

  const QString game = start_other_program(QStringLiteral("the_game"), QStringLiteral("600x400+0+0"),
                                           QStringLiteral("a game has the keyboard"));
  ASSERT_FALSE(game.isEmpty());
  xdotool({QStringLiteral("windowraise"), game});
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), game});
  ASSERT_TRUE(test::process_events_until([&] { return test::focused_window() == game; }, 10s));

  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+1")});
  ASSERT_TRUE(wait_for_output("Phrase hotkey 1 pressed", 20s)) << output_.toStdString();
  const QString first_phrase = QuickSpeakService::default_entries().first().text;
  EXPECT_TRUE(wait_for_output("Generating speech for: " + first_phrase.left(50).toUtf8(), 10s)) << output_.toStdString();
  EXPECT_TRUE(wait_for_output("Playing audio on speakers and virtual microphone", 60s)) << output_.toStdString();
  EXPECT_TRUE(wait_for_output("Audio playback completed", 60s)) << output_.toStdString();
  test::process_events_until([&] { return test::spoken_seconds(speakers) > 0.3 && test::spoken_seconds(cable) > 0.3; },
                             15s);
  EXPECT_GT(test::spoken_seconds(speakers), 0.3);
  EXPECT_GT(test::spoken_seconds(cable), 0.3);
  speakers.stop();
  cable.stop();
  EXPECT_EQ(test::focused_window(), game) << "the game keeps the keyboard";
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.required_tools = {QStringLiteral("xdotool"), QStringLiteral("xmessage")};
  options.draw_on_x_server = false;  // only the program it starts uses the X server
  return ondrel::test::run_x11_tests(argc, argv, options);
}
