#include "support/x11_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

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
  if (pid_ < 0) {
    ::close(fds[0]);
    error = QStringLiteral("fork failed");
    return false;
  }
  // Xvfb writes the display number it chose once it accepts connections.
  std::string number;
  pollfd poll_fd{fds[0], POLLIN, 0};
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
    stop();
    return false;
  }
  display_ = QLatin1Char(':') + trimmed;
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

QString start_x11_session(XvfbServer &server) {
  QString error;
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    error = QStringLiteral("xdotool is not installed (scripts/bootstrap.sh installs it)");
  } else if (server.start(error)) {
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return {};
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return error;
}

namespace {

bool xdotool(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

void x11_pump(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void x11_key(const QString &keys) {
  xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), keys});
  x11_pump(std::chrono::milliseconds(60));
}

void x11_type(const QString &text) {
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
  x11_pump(std::chrono::milliseconds(60));
}

void x11_click(const QPoint &global) {
  xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  x11_pump(std::chrono::milliseconds(30));
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  x11_pump(std::chrono::milliseconds(60));
}

void x11_click_on(QWidget *widget) { x11_click(widget->mapToGlobal(widget->rect().center())); }

bool x11_screenshot(const QString &path) {
  QProcess import;
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
  return import.waitForFinished(20000) && import.exitCode() == 0;
}

}  // namespace ondrel::test
