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
#include "support/x11_test_main.h"
#include "support/xvfb_server.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString xdotool(const QStringList &arguments, bool allow_failure = false) {
  return test::run_xdotool(test::x11_display(), arguments, allow_failure);
}

// The visible window titled exactly |title|, looked for until it shows up.
QString find_window(const QString &title) {
  QString found;
  test::process_events_until(
      [&] {
        found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QLatin1Char('^') + title + QLatin1Char('$')},
                        true)
                    .section(QLatin1Char('\n'), 0, 0);
        return !found.isEmpty();
      },
      20s);
  return found;
}

// The visible top-level window on top of all others (X lists them bottom first).
QString top_window() {
  const QStringList bottom_first = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--name"),
                                            QStringLiteral(".*")},
                                           true)
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return bottom_first.isEmpty() ? QString() : bottom_first.last();
}

class SingleInstanceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ASSERT_TRUE(root_.isValid());
    QDir().mkpath(path("_internal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_BIN_DIR "/ondrel"), path("ondrel")));
  }
  void TearDown() override {
    for (QProcess *process : {&first_, &other_}) {
      if (process->state() == QProcess::NotRunning) continue;
      ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
      if (!process->waitForFinished(15000)) process->kill();
    }
  }

  QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }

  QProcessEnvironment display_environment() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), test::x11_display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
  }

  bool wait_for_output(const QByteArray &text, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!output_.contains(text)) {
      if (timer.elapsed() > timeout.count() || first_.state() == QProcess::NotRunning) return false;
      first_.waitForReadyRead(200);
      output_ += first_.readAll();
    }
    return true;
  }

  QTemporaryDir root_;
  QProcess first_;
  QProcess other_;
  QByteArray output_;
};

TEST_F(SingleInstanceDesktopTest, ASecondStartBringsTheRunningWindowToTheFront) {
  first_.setProcessEnvironment(display_environment());
  first_.setProcessChannelMode(QProcess::MergedChannels);
  first_.setWorkingDirectory(root_.path());
  first_.start(path("ondrel"), {});
  ASSERT_TRUE(first_.waitForStarted(10000));
  ASSERT_TRUE(wait_for_output("Ondrel application initialized successfully", 60s)) << output_.toStdString();
  const QString ondrel_window = find_window(QStringLiteral("Ondrel"));
  ASSERT_FALSE(ondrel_window.isEmpty()) << output_.toStdString();

  // Another program lies over the whole screen and has the keyboard.
  other_.setProcessEnvironment(display_environment());
  other_.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("1280x800+0+0"),
                                            QStringLiteral("-title"), QStringLiteral("covering"),
                                            QStringLiteral("another program has the keyboard")});
  ASSERT_TRUE(other_.waitForStarted());
  const QString other_window = find_window(QStringLiteral("covering"));
  ASSERT_FALSE(other_window.isEmpty());
  xdotool({QStringLiteral("windowraise"), other_window});
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), other_window});
  ASSERT_TRUE(test::process_events_until([&] { return top_window() == other_window; }, 10s));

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
  EXPECT_TRUE(test::process_events_until([&] { return top_window() == ondrel_window; }, 10s)) << top_window().toStdString();
  EXPECT_TRUE(test::process_events_until(
      [&] { return xdotool({QStringLiteral("getwindowfocus")}, true) == ondrel_window; }, 10s));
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
