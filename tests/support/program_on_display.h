#pragma once

#include <chrono>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ondrel::test {

// The visible window titled exactly |title|, looked for until it shows up (empty after 20 s).
QString find_visible_window(const QString &title);
// The window that holds the keyboard focus.
QString focused_window();
// The visible top-level window above all others.
QString top_window();

// Ondrel run as a user runs it, on the test's X server: a copy of the program
// in a temporary folder of its own (the copy's portable data root), its output
// collected, and another program's window to take the keyboard from it.
class ProgramOnDisplayTest : public ::testing::Test {
 protected:
  // Call from SetUp: the folder, with the program's copy in it.
  void prepare_program_folder();
  // The program and the other window, if still running, are ended.
  void TearDown() override;

  QString path(const QString &relative) const;
  // The environment of a program drawn on the test's X server.
  QProcessEnvironment display_environment() const;
  // Starts |program| (the copy in the test's folder when empty) in its own folder.
  void start(const QString &program = {});
  // Waits until the program's output holds |text|; false when it ended or the time ran out.
  bool wait_for_output(const QByteArray &text, std::chrono::milliseconds timeout);
  // Another program's window titled |title|, placed by |geometry| ("WxH+X+Y");
  // its window id, empty when it did not show.
  QString start_other_program(const QString &title, const QString &geometry, const QString &text);

  QTemporaryDir root_;
  QProcess program_;
  QProcess other_;
  QByteArray output_;
};

}  // namespace ondrel::test
