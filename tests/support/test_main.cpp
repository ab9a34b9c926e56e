#include <gtest/gtest.h>

#include "app/ondrel_application.h"

// Every test binary runs with the program's own (offscreen) application object so coroutines,
// queued calls and widgets work as they do in the program.
int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  ondrel::OndrelApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
