#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

namespace ondrel::test {

// How an X11 test executable (*_x11_test) sets itself up around its private X server.
struct X11TestOptions {
  // Programs the tests run against the X server besides Xvfb itself; a missing one counts
  // as a missing X server.
  QStringList required_tools{QStringLiteral("xdotool")};
  // Whether this process's own windows go to the private X server (Qt on xcb, DISPLAY set).
  // False when only the programs the tests start use it: this process stays offscreen.
  bool draw_on_x_server = true;
  // A plain QApplication in place of the program's own, for tests below the app layer.
  bool plain_application = false;
};

// Why the private X server is not there; empty when it is (and while tests are only listed).
const QString &x11_unavailable();
// The private X server's display (":N"); empty when it is not there.
const QString &x11_display();

// The whole main() of an X11 test executable: starts Xvfb (unless tests are only listed),
// points Qt at it or keeps it offscreen, runs the tests inside an application object, and
// stops the X server only after that application is gone.
int run_x11_tests(int argc, char **argv, const X11TestOptions &options = {});

}  // namespace ondrel::test

// A test that needs the X server skips without it, but fails under CI (CI set), where a
// missing X server is a broken machine rather than a developer's choice.
#define REQUIRE_X_SERVER()                                                                             \
  do {                                                                                                 \
    if (!::ondrel::test::x11_unavailable().isEmpty()) {                                                \
      if (qEnvironmentVariableIsSet("CI")) FAIL() << ::ondrel::test::x11_unavailable().toStdString(); \
      GTEST_SKIP() << ::ondrel::test::x11_unavailable().toStdString();                                 \
    }                                                                                                  \
  } while (false)
