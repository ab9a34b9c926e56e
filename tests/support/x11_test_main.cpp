/*
 * Shared main() logic for the X11 test executables. It parses the gtest flags first, then starts a
 * private Xvfb, but only when tests are not just being listed and every required tool is
 * installed. The display, or the reason there is none, goes into file-level globals that
 * x11_display() and x11_unavailable() return. It then picks the Qt platform and runs all tests
 * inside an application object.
 */
#include "support/x11_test_main.h"

#include <memory>

#include <QApplication>
#include <QStandardPaths>

#include "app/ondrel_application.h"
#include "support/xvfb_server.h"

namespace ondrel::test {

namespace {

QString g_unavailable;
QString g_display;

// Why |tools| cannot all run here; empty when they can.
QString missing_tool(const QStringList &tools) {
  for (const QString &tool : tools) {
    if (QStandardPaths::findExecutable(tool).isEmpty())
      return QStringLiteral("%1 is not installed (scripts/bootstrap.sh installs it)").arg(tool);
  }
  return {};
}

}  // namespace

const QString &x11_unavailable() { return g_unavailable; }
const QString &x11_display() { return g_display; }

int run_x11_tests(int argc, char **argv, const X11TestOptions &options) {
  ::testing::InitGoogleTest(&argc, argv);
  XvfbServer server;
  // Listing the tests needs no display.
  if (!::testing::GTEST_FLAG(list_tests)) {
    g_unavailable = missing_tool(options.required_tools);
    // On failure, server.start writes its own reason into g_unavailable.
    if (g_unavailable.isEmpty() && server.start(g_unavailable)) g_display = server.display();
  }
  if (options.draw_on_x_server && !g_display.isEmpty()) {
    qputenv("DISPLAY", g_display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    // Without a display, or when only programs the tests start use it, this process renders
    // offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int result = 0;
  {
    // The application lives in this block so it is destroyed before server, whose destructor stops
    // Xvfb.
    std::unique_ptr<QApplication> app = options.plain_application
                                            ? std::make_unique<QApplication>(argc, argv)
                                            : std::make_unique<OndrelApplication>(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;  // the application is gone before its X server
}

}  // namespace ondrel::test
