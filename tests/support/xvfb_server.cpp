/*
 * Starts and stops a private Xvfb process and runs xdotool against a given display. start forks
 * and execs Xvfb with -displayfd pointing at a pipe, so Xvfb picks a free display number and
 * writes it there. The parent reads up to a newline, waiting at most 15 s between reads, and
 * stores the number as ":N". stop sends SIGTERM and reaps the child, and the destructor calls it.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace ondrel::test {

bool XvfbServer::start(QString &error) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) {
    error = QStringLiteral("Xvfb is not installed (scripts/bootstrap.sh installs it)");
    return false;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    error = QStringLiteral("pipe failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  const std::string path = xvfb.toStdString();
  const std::string fd_text = std::to_string(fds[1]);
  pid_ = ::fork();
  // In the child, standard output and error go to /dev/null, and exit code 127 marks a failed
  // exec.
  if (pid_ == 0) {
    ::close(fds[0]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execl(path.c_str(), "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
            "-noreset", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end before this check, so the read below sees end of file once the
  // child exits or closes its copy.
  if (pid_ < 0) {
    ::close(fds[0]);
    error = QStringLiteral("fork failed");
    return false;
  }
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  pollfd poll_fd{fds[0], POLLIN, 0};
  // Reads until a newline arrives; 15 s of silence, a poll error or end of file stops it early.
  while (number.find('\n') == std::string::npos && ::poll(&poll_fd, 1, 15000) > 0) {
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const QString trimmed = QString::fromStdString(number).trimmed();
  if (trimmed.isEmpty()) {
    error = QStringLiteral("Xvfb did not report a display number");
    // The Xvfb child is terminated and reaped so that no server is left running.
    stop();
    return false;
  }
  // E.g. a reported "99\n" becomes ":99".
  display_ = QLatin1Char(':') + trimmed;
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Resetting pid_ makes a second stop, such as the destructor's, do nothing.
    pid_ = -1;
  }
}

QString run_xdotool(const QString &display, const QStringList &arguments, bool may_fail) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("xdotool"), arguments);
  const bool finished = process.waitForFinished(15000);
  // With may_fail, output is returned even after a nonzero exit, and a timeout gives an empty
  // string without any failure.
  if (may_fail) return finished ? QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed() : QString();
  if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " failed: "
                  << process.readAllStandardError().toStdString();
  }
  return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

}  // namespace ondrel::test
