#include <gtest/gtest.h>

#include <QApplication>

// Every test binary runs with a real (offscreen) QApplication so coroutines,
// queued calls and widgets work as they do in the program.
int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
