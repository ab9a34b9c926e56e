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
