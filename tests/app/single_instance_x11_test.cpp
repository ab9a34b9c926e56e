// One program per data folder, on a private X server (Xvfb): with another
// program's window over Ondrel's and holding the keyboard, starting Ondrel a
// second time on the same folder runs no second copy; the running window
// comes to the front instead.
#include "test_paths.h"

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/async_test.h"
#include "support/program_on_display.h"
#include "support/x11_test_main.h"
#include "support/xvfb_server.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString xdotool(const QStringList &arguments, bool allow_failure = false) {
  return test::run_xdotool(test::x11_display(), arguments, allow_failure);
}

class SingleInstanceDesktopTest : public test::ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ASSERT_NO_FATAL_FAILURE(prepare_program_folder());
  }
};

TEST_F(SingleInstanceDesktopTest, ASecondStartBringsTheRunningWindowToTheFront) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_output("Ondrel application initialized successfully", 60s)) << output_.toStdString();
  const QString ondrel_window = test::find_visible_window(QStringLiteral("Ondrel"));
  ASSERT_FALSE(ondrel_window.isEmpty()) << output_.toStdString();

  // Another program lies over the whole screen and has the keyboard.
  const QString other_window = start_other_program(QStringLiteral("covering"), QStringLiteral("1280x800+0+0"),
                                                   QStringLiteral("another program has the keyboard"));
  ASSERT_FALSE(other_window.isEmpty());
  xdotool({QStringLiteral("windowraise"), other_window});
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), other_window});
  ASSERT_TRUE(test::process_events_until([&] { return test::top_window() == other_window; }, 10s));

  // Started again from another folder, as a desktop launcher would.
  QTemporaryDir elsewhere;
  QProcess second;
  second.setProcessEnvironment(display_environment());
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.setWorkingDirectory(elsewhere.path());
  second.start(path("ondrel"), {});
  ASSERT_TRUE(second.waitForFinished(15000)) << "the second start ran beside the first";
  const QByteArray second_output = second.readAll();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second_output.contains("already running")) << second_output.toStdString();

  EXPECT_TRUE(wait_for_output("handed over to this window", 10s)) << output_.toStdString();
  EXPECT_TRUE(test::process_events_until([&] { return test::top_window() == ondrel_window; }, 10s))
      << test::top_window().toStdString();
  EXPECT_TRUE(test::process_events_until([&] { return test::focused_window() == ondrel_window; }, 10s));
  // What the screen shows, for a person to look at.
  QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), test::x11_display(), QStringLiteral("-window"),
                                               QStringLiteral("root"),
                                               QDir(QDir::tempPath()).filePath(QStringLiteral("ondrel_second_start.png"))});
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.required_tools = {QStringLiteral("xdotool"), QStringLiteral("xmessage")};
  options.draw_on_x_server = false;  // only the programs it starts use the X server
  return ondrel::test::run_x11_tests(argc, argv, options);
}
