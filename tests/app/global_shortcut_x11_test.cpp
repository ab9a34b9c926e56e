// The whole program on a private X server (Xvfb) and in the sound rig: with
// another program's window focused, the global shortcut brings Ondrel's window
// up with the text field focused, a typed sentence and Enter are spoken on the
// rig's speakers, and the shortcut again hands the focus back. Keys come from
// xdotool through the X server, as from a keyboard.
#include "test_paths.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

class GlobalShortcutProgramTest : public test::ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    ASSERT_NO_FATAL_FAILURE(prepare_program_folder());
  }

  // Starts Ondrel (from the test's folder, or a copy in |folder|) and waits until it is ready and has its shortcut.
  void start_program(const QString &folder = {}) {
    QString program = path("ondrel");
    if (!folder.isEmpty()) {
      QDir().mkpath(QDir(folder).filePath("_internal"));
      program = QDir(folder).filePath("ondrel");
      ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_BIN_DIR "/ondrel"), program));
    }
    ASSERT_NO_FATAL_FAILURE(start(program));
    ASSERT_TRUE(wait_for_output("Ctrl+Alt+Space brings Ondrel to the front", 60s)) << output_.toStdString();
    ASSERT_TRUE(wait_for_output("Ondrel application initialized successfully", 60s)) << output_.toStdString();
  }

  // Another program's window, holding the keyboard focus.
  QString start_other_program() {
    return test::ProgramOnDisplayTest::start_other_program(
        QStringLiteral("game_or_call"), QStringLiteral("500x300+0+0"), QStringLiteral("another program has the keyboard"));
  }

  bool wait_for_focus(const QString &window) {
    return test::process_events_until([&] { return test::focused_window() == window; }, 10s);
  }
};

TEST_F(GlobalShortcutProgramTest, BringsTheWindowUpToTypeAndSpeakAndHandsTheFocusBack) {
  start_program();
  const QString ondrel_window = test::find_visible_window(QStringLiteral("Ondrel"));
  ASSERT_FALSE(ondrel_window.isEmpty()) << output_.toStdString();

  // The other program lies over Ondrel's window and has the keyboard.
  const QString other_window = start_other_program();
  ASSERT_FALSE(other_window.isEmpty());
  xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), other_window, QStringLiteral("0"), QStringLiteral("0")});
  xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), other_window, QStringLiteral("1280"), QStringLiteral("800")});
  xdotool({QStringLiteral("windowraise"), other_window});
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), other_window});
  ASSERT_TRUE(wait_for_focus(other_window));
  ASSERT_EQ(test::top_window(), other_window);

  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());

  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
  EXPECT_TRUE(wait_for_focus(ondrel_window)) << test::focused_window().toStdString();
  EXPECT_EQ(test::top_window(), ondrel_window);

  // Typing goes straight into the text field; Enter speaks.
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
           QStringLiteral("Hello from anywhere on the desktop.")});
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  EXPECT_TRUE(wait_for_output("Audio playback completed", 60s)) << output_.toStdString();
  test::process_events_until([&] { return test::spoken_seconds(speakers) > 1.0; }, 15s);
  EXPECT_GT(test::spoken_seconds(speakers), 1.0);
  speakers.stop();
  EXPECT_TRUE(output_.contains("Hello from anywhere on the desktop.")) << output_.toStdString();

  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")});
  EXPECT_TRUE(wait_for_focus(other_window)) << test::focused_window().toStdString();
  EXPECT_TRUE(wait_for_output("focus handed back to the previous window", 10s)) << output_.toStdString();
}

TEST_F(GlobalShortcutProgramTest, ACombinationAnotherProgramHoldsIsReported) {
  // Another program holds the combination first (another Ondrel, in a folder of its own).
  QTemporaryDir holder_root;
  start_program(holder_root.path());

  // The second one is told, and says so in its log and window.
  QProcess second;
  second.setProcessEnvironment(display_environment());
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.setWorkingDirectory(root_.path());
  second.start(path("ondrel"), {});
  ASSERT_TRUE(second.waitForStarted(10000));
  QByteArray second_output;
  const QByteArray expected =
      "Global shortcut Ctrl+Alt+Space is already taken by another program. Choose another one in the settings";
  QElapsedTimer timer;
  timer.start();
  // The window's notification is logged after the controller's own line: wait for it.
  while (!second_output.contains("Notification 'Global shortcut'") && timer.elapsed() < 60000 &&
         second.state() != QProcess::NotRunning) {
    second.waitForReadyRead(200);
    second_output += second.readAll();
  }
  EXPECT_TRUE(second_output.contains(expected)) << second_output.toStdString();
  EXPECT_TRUE(second_output.contains("Notification 'Global shortcut'")) << second_output.toStdString();
  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  EXPECT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0);
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.required_tools = {QStringLiteral("xdotool"), QStringLiteral("xwininfo")};
  options.draw_on_x_server = false;  // only the program it starts uses the X server
  return ondrel::test::run_x11_tests(argc, argv, options);
}
