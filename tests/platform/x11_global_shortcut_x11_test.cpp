// The X11 global shortcut on a private X server (Xvfb), pressed with real key
// events from xdotool (the X test extension), as a user's keyboard would.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "platform/linux/key_chord.h"
#include "platform/linux/x11_global_shortcut.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/x11_test_main.h"
#include "support/xvfb_server.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Runs xdotool against the test's X display and returns its output.
QString xdotool(const QStringList &arguments) { return test::run_xdotool(test::x11_display(), arguments); }
void press(const QString &keys) { xdotool({QStringLiteral("key"), keys}); }

// The parse result is dereferenced unchecked, so only texts that parse may be passed.
KeyChord chord(const char *text) { return *parse_key_chord(QString::fromLatin1(text)); }

// Registers |text| on |backend| and waits for the answer.
bool register_and_wait(X11GlobalShortcut &backend, const char *text, QString *failure = nullptr,
                       bool *taken = nullptr) {
  // The spies are created before registering, so an answer sent during register_shortcut itself is
  // caught. The wait is capped at 5 s. On failure the reason and the taken flag are copied out
  // when pointers are given. A timeout returns false and leaves both outputs untouched.
  QSignalSpy registered(&backend, &GlobalShortcutBackend::registered);
  QSignalSpy failed(&backend, &GlobalShortcutBackend::registration_failed);
  backend.register_shortcut(chord(text), QStringLiteral("test"));
  test::process_events_until([&] { return !registered.isEmpty() || !failed.isEmpty(); }, 5s);
  if (!failed.isEmpty()) {
    if (failure) *failure = failed.first().at(0).toString();
    if (taken) *taken = failed.first().at(1).toBool();
  }
  return !registered.isEmpty();
}

// Lock keys are pressed a second time to turn them off again. The combination must then fire with
// Caps Lock on and with Num Lock on, so the grab has to cover those states, while Ctrl+Space alone
// must not fire.
TEST(X11GlobalShortcut, EachPressOfTheCombinationReachesTheProgramWhateverTheLockKeys) {
  REQUIRE_X_SERVER();
  X11GlobalShortcut backend(test::x11_display());
  ASSERT_TRUE(backend.is_connected());
  ASSERT_TRUE(register_and_wait(backend, "Ctrl+Alt+Space"));
  QSignalSpy activated(&backend, &GlobalShortcutBackend::activated);

  press(QStringLiteral("ctrl+alt+space"));
  EXPECT_TRUE(test::process_events_until([&] { return activated.size() == 1; }, 5s));
  press(QStringLiteral("ctrl+space"));  // a part of the combination is not the combination
  press(QStringLiteral("Caps_Lock"));
  press(QStringLiteral("ctrl+alt+space"));
  press(QStringLiteral("Caps_Lock"));
  press(QStringLiteral("Num_Lock"));
  press(QStringLiteral("ctrl+alt+space"));
  press(QStringLiteral("Num_Lock"));
  EXPECT_TRUE(test::process_events_until([&] { return activated.size() == 3; }, 5s)) << activated.size();
  // After three activations, a further 200 ms of event processing checks that no extra activation
  // arrives.
  test::process_events_until([] { return false; }, 200ms);
  EXPECT_EQ(activated.size(), 3);

  // Once let go, the combination no longer reaches the program.
  backend.unregister_shortcut();
  // After unregister_shortcut, a press followed by 300 ms of waiting must leave the count at
  // three.
  press(QStringLiteral("ctrl+alt+space"));
  test::process_events_until([] { return false; }, 300ms);
  EXPECT_EQ(activated.size(), 3);
}

// Each backend opens its own display connection, so the second one competes with the first as a
// separate X client. Its refused grab must come back with taken set and a message that names the
// chord.
TEST(X11GlobalShortcut, ACombinationAnotherProgramHoldsIsReportedAsTaken) {
  REQUIRE_X_SERVER();
  X11GlobalShortcut first(test::x11_display());
  X11GlobalShortcut second(test::x11_display());  // its own connection: another client of the X server
  ASSERT_TRUE(register_and_wait(first, "Ctrl+Alt+Space"));

  QString failure;
  bool taken = false;
  EXPECT_FALSE(register_and_wait(second, "Ctrl+Alt+Space", &failure, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(failure, QStringLiteral("another program already uses Ctrl+Alt+Space"));
  // The refused grab left nothing half-grabbed: the holder still gets the key.
  QSignalSpy activated(&first, &GlobalShortcutBackend::activated);
  // The first holder must still receive the press after the second one's attempt failed.
  press(QStringLiteral("ctrl+alt+space"));
  EXPECT_TRUE(test::process_events_until([&] { return activated.size() == 1; }, 5s));

  // Another combination is free, and this one is free again once its holder lets it go.
  EXPECT_TRUE(register_and_wait(second, "Ctrl+Alt+F9"));
  // Once the first backend lets go, the same chord must register on the second.
  first.unregister_shortcut();
  EXPECT_TRUE(register_and_wait(second, "Ctrl+Alt+Space"));
}

TEST(X11GlobalShortcut, BringsAWindowToTheFrontAndGivesTheFocusBackToTheOneThatHadIt) {
  REQUIRE_X_SERVER();
  // Another program's window, with the keyboard focus.
  QProcess other;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), test::x11_display());
  other.setProcessEnvironment(environment);
  other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("300x120+100+100"),
                                           QStringLiteral("-title"), QStringLiteral("other_program"),
                                           QStringLiteral("another program")});
  ASSERT_TRUE(other.waitForStarted());
  // search --sync waits until the xmessage window exists. The first output line is its window id,
  // given in decimal.
  const QString other_window =
      xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^other_program$")})
          .section('\n', 0, 0);
  ASSERT_FALSE(other_window.isEmpty());

  QWidget ours;
  ours.setGeometry(150, 150, 300, 120);
  ours.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));
  // Focus moves to the other program, and the test waits until Qt no longer sees its own window as
  // active.
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), other_window});
  ASSERT_TRUE(test::process_events_until([&] { return !ours.isActiveWindow(); }, 5s));

  X11GlobalShortcut backend(test::x11_display());
  ASSERT_TRUE(register_and_wait(backend, "Ctrl+Alt+Space"));
  // focused_window() must report the other program's window, in the same decimal form xdotool
  // prints.
  EXPECT_EQ(QString::number(backend.focused_window()), other_window);
  QSignalSpy activated(&backend, &GlobalShortcutBackend::activated);
  press(QStringLiteral("ctrl+alt+space"));
  ASSERT_TRUE(test::process_events_until([&] { return !activated.isEmpty(); }, 5s));

  // bring_to_front must make the widget active both in Qt and in the X server's focus.
  ASSERT_TRUE(backend.bring_to_front(ours.winId()));
  EXPECT_TRUE(test::process_events_until([&] { return ours.isActiveWindow(); }, 5s));
  EXPECT_EQ(xdotool({QStringLiteral("getwindowfocus")}), QString::number(ours.winId()));

  press(QStringLiteral("ctrl+alt+space"));
  ASSERT_TRUE(test::process_events_until([&] { return activated.size() == 2; }, 5s));
  // give_focus_back returns the focus to the other window and then forgets it, so a second call
  // returns false.
  EXPECT_TRUE(backend.give_focus_back());
  EXPECT_TRUE(test::process_events_until([&] { return !ours.isActiveWindow(); }, 5s));
  EXPECT_EQ(xdotool({QStringLiteral("getwindowfocus")}), other_window);
  // Nothing is remembered twice.
  EXPECT_FALSE(backend.give_focus_back());

  // xmessage is killed and reaped so it does not outlive the test.
  other.kill();
  other.waitForFinished();
}

}  // namespace
}  // namespace ondrel

// The tests are run through run_x11_tests, which requires xdotool and xwininfo as tools and starts
// a plain application.
int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.required_tools = {QStringLiteral("xdotool"), QStringLiteral("xwininfo")};
  options.plain_application = true;  // the shortcut needs nothing of the program's own
  return ondrel::test::run_x11_tests(argc, argv, options);
}
