/*
 * Drives the program under test and helper windows on the test's X server. Window queries run
 * xdotool against x11_display(). The fixture copies the built binary into a temporary root, starts
 * it with an xcb environment and collects its merged output into output_. start_other_program
 * opens an xmessage window, found again by its title, and TearDown ends both processes.
 */
#include "support/program_on_display.h"

#include "test_paths.h"

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "support/async_test.h"
#include "support/x11_test_main.h"
#include "support/xvfb_server.h"

using namespace std::chrono_literals;

namespace ondrel::test {

QString find_visible_window(const QString &title) {
  QString found;
  process_events_until(
      [&] {
        // The title is anchored with ^ and $ so that xdotool's pattern matches it whole; only the
        // first id in the output is kept when several windows match.
        found = run_xdotool(x11_display(),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QLatin1Char('^') + title + QLatin1Char('$')},
                            true)
                    .section(QLatin1Char('\n'), 0, 0);
        return !found.isEmpty();
      },
      20s);
  return found;
}

QString focused_window() { return run_xdotool(x11_display(), {QStringLiteral("getwindowfocus")}, true); }

QString top_window() {
  // X lists the windows bottom first.
  const QStringList bottom_first = run_xdotool(x11_display(),
                                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--maxdepth"), QStringLiteral("1"),
                                                QStringLiteral("--name"), QStringLiteral(".*")},
                                               true)
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return bottom_first.isEmpty() ? QString() : bottom_first.last();
}

void ProgramOnDisplayTest::prepare_program_folder() {
  // ASSERT_TRUE only returns from this function, so the caller's SetUp keeps going unless it
  // checks HasFatalFailure.
  ASSERT_TRUE(root_.isValid());
  QDir().mkpath(path("_internal"));
  QDir().mkpath(path("config"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_BIN_DIR "/ondrel"), path("ondrel")));
}

void ProgramOnDisplayTest::TearDown() {
  for (QProcess *process : {&program_, &other_}) {
    if (process->state() == QProcess::NotRunning) continue;
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    if (!process->waitForFinished(15000)) process->kill();
  }
}

QString ProgramOnDisplayTest::path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }

QProcessEnvironment ProgramOnDisplayTest::display_environment() const {
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), x11_display());
  // xcb makes Qt draw through X11 on the DISPLAY set just above, whatever platform the inherited
  // environment asks for.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  return environment;
}

void ProgramOnDisplayTest::start(const QString &program) {
  const QString file = program.isEmpty() ? path("ondrel") : program;
  program_.setProcessEnvironment(display_environment());
  program_.setProcessChannelMode(QProcess::MergedChannels);
  // The working directory is the binary's own folder, so relative paths it opens resolve there.
  program_.setWorkingDirectory(QFileInfo(file).path());
  program_.start(file, {});
  ASSERT_TRUE(program_.waitForStarted(10000));
}

bool ProgramOnDisplayTest::wait_for_output(const QByteArray &text, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  // output_ keeps everything read so far across calls, so text that appeared before this call is
  // found at once.
  while (!output_.contains(text)) {
    // Checked before each read: the loop gives up on timeout or once the program is no longer
    // running, and it wakes at least every 200 ms.
    if (timer.elapsed() > timeout.count() || program_.state() == QProcess::NotRunning) return false;
    program_.waitForReadyRead(200);
    output_ += program_.readAll();
  }
  return true;
}

QString ProgramOnDisplayTest::start_other_program(const QString &title, const QString &geometry, const QString &text) {
  other_.setProcessEnvironment(display_environment());
  other_.start(QStringLiteral("xmessage"),
               {QStringLiteral("-geometry"), geometry, QStringLiteral("-title"), title, text});
  if (!other_.waitForStarted()) return {};
  // Empty when xmessage could not start; otherwise the lookup waits up to 20 s for the window.
  return find_visible_window(title);
}

}  // namespace ondrel::test
