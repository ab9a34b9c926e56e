/*
 * Sends real keyboard and mouse input through the xdotool program and captures the root window
 * with the import tool. After each action it pumps the Qt event loop, so the application handles
 * the events the X server delivers. The wrappers ignore whether xdotool succeeded.
 */
#include "support/x11_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>

namespace ondrel::test {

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
  // The pointer is moved and events are pumped before the press, so the window under the pointer
  // sees it first.
  xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  x11_pump(std::chrono::milliseconds(30));
  xdotool({QStringLiteral("click"), QStringLiteral("1")});
  x11_pump(std::chrono::milliseconds(60));
}

// Clicks the centre of the widget, mapped to screen coordinates.
void x11_click_on(QWidget *widget) { x11_click(widget->mapToGlobal(widget->rect().center())); }

bool x11_screenshot(const QString &path) {
  QProcess import;
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
  // Only the exit code is checked here, not the exit status.
  return import.waitForFinished(20000) && import.exitCode() == 0;
}

}  // namespace ondrel::test
