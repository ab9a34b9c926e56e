// The main window on a real X server without a window manager (Xvfb), driven by real pointer
// and keyboard input from xdotool through the X test extension. Qt runs on its xcb platform
// here, so every event below comes from the X server, as it does for a user.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <QAccessible>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "app/error_display.h"
#include "app/ondrel_application.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/x11_test_main.h"
#include "ui/components/critical_error_dialog.h"
#include "ui/components/custom_title_bar.h"
#include "ui/components/emotion_selector.h"
#include "ui/main_window.h"
#include "utils/exception_handler.h"

using namespace std::chrono_literals;

// Readable geometry in failure messages.
std::ostream &operator<<(std::ostream &out, const QPoint &point) { return out << point.x() << ',' << point.y(); }
std::ostream &operator<<(std::ostream &out, const QRect &rect) {
  return out << rect.topLeft() << ' ' << rect.width() << 'x' << rect.height();
}

namespace ondrel {

// A handler that fails the way a programming error would, with a frame of its own to find in
// the logged trace (outside the anonymous namespace, so the trace can name it).
[[gnu::noinline]] void failing_speech_handler(const QString &text) {
  throw std::runtime_error("speech handler broke on '" + text.toStdString() + "'");
}

namespace {

// --- real input -------------------------------------------------------------------------

void pump(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs xdotool; input it sends goes through the X server to whichever window is under the
// pointer or holds the keyboard focus.
void xdotool(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " failed: "
                  << process.readAllStandardError().toStdString();
  }
}

// Moves the pointer and waits until the X server has it there.
void pointer_to(const QPoint &global) {
  xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
  if (!test::process_events_until([&] { return QCursor::pos() == global; }, 5s)) {
    ADD_FAILURE() << "pointer did not reach " << global.x() << "," << global.y();
  }
  pump(20ms);
}

void button_down(int button = 1) {
  xdotool({QStringLiteral("mousedown"), QString::number(button)});
  pump(30ms);
}

void button_up(int button = 1) {
  xdotool({QStringLiteral("mouseup"), QString::number(button)});
  pump(30ms);
}

void click_at(const QPoint &global, int button = 1) {
  pointer_to(global);
  xdotool({QStringLiteral("click"), QString::number(button)});
  pump(30ms);
}

void click_on(QWidget *widget) { click_at(widget->mapToGlobal(widget->rect().center())); }

void double_click_at(const QPoint &global) {
  pointer_to(global);
  xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
           QStringLiteral("80"), QStringLiteral("1")});
  pump(30ms);
}

// Presses at |from|, moves in a few steps to |to| with the button held, releases.
void drag(const QPoint &from, const QPoint &to, int button = 1) {
  pointer_to(from);
  button_down(button);
  constexpr int kSteps = 4;
  for (int step = 1; step <= kSteps; ++step) pointer_to(from + (to - from) * step / kSteps);
  button_up(button);
}

void key(const QString &keys) {
  xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30"), keys});
  pump(30ms);
}

void type_text(const QString &text) {
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
  pump(30ms);
}

// The window's geometry as the X server has it (no window manager: no frame, root coordinates).
QRect x_geometry(WId window) {
  QProcess process;
  process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
  process.waitForFinished(5000);
  const QString info = QString::fromLocal8Bit(process.readAllStandardOutput());
  const auto field = [&](const char *name) {
    const QRegularExpression pattern(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
    const auto match = pattern.match(info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
  };
  return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QCoro::Task<bool> wait_until(std::function<bool()> done, std::chrono::milliseconds timeout = 10s) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) co_return false;
    co_await QCoro::sleepFor(10ms);
  }
  co_return true;
}

// --- fixture ----------------------------------------------------------------------------

const QRect kStartGeometry(300, 200, 400, 220);

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    window_ = std::make_unique<MainWindow>();
    window_->show_and_raise();
    window_->setGeometry(kStartGeometry);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(wait_for_geometry(kStartGeometry)) << x_geometry(window_->winId());
  }

  void TearDown() override {
    if (!window_) return;
    window_->set_force_quit(true);
    window_->close();
    window_.reset();
    pump(20ms);
  }

  // Waits until Qt and the X server both have the window at |expected|.
  bool wait_for_geometry(const QRect &expected) {
    return test::process_events_until(
        [&] { return window_->geometry() == expected && x_geometry(window_->winId()) == expected; }, 5s);
  }

  void reset_geometry() {
    window_->setGeometry(kStartGeometry);
    ASSERT_TRUE(wait_for_geometry(kStartGeometry));
  }

  QWidget *child(const QString &name) const { return window_->findChild<QWidget *>(name); }
  QPoint title_point() const { return window_->title_bar()->mapToGlobal(QPoint(120, 14)); }

  test::TempAppRoot root_;
  std::unique_ptr<MainWindow> window_;
};

// --- window chrome ----------------------------------------------------------------------

TEST_F(DesktopTest, DraggingTheTitleBarMovesTheWindow) {
  drag(title_point(), title_point() + QPoint(150, 90));
  EXPECT_TRUE(wait_for_geometry(QRect(450, 290, 400, 220))) << window_->geometry() << x_geometry(window_->winId());

  // Back up and to the left, until the pointer is near the screen's top: the window follows
  // it, partly off the screen.
  drag(title_point(), title_point() - QPoint(400, 300));
  EXPECT_TRUE(wait_for_geometry(QRect(50, -10, 400, 220))) << window_->geometry();

  // Another button drags nothing.
  reset_geometry();
  drag(title_point(), title_point() + QPoint(60, 60), 3);
  pump(100ms);
  EXPECT_EQ(x_geometry(window_->winId()), kStartGeometry);
}

TEST_F(DesktopTest, EachGripResizesOnlyItsSides) {
  // The window starts at 300,200 400x220; limits are 320x200 and 600x300.
  const struct {
    const char *grip;
    QPoint delta;
    QRect expected;
  } cases[] = {
      {"side_grip_left", {-50, 30}, QRect(250, 200, 450, 220)},
      {"side_grip_right", {60, -30}, QRect(300, 200, 460, 220)},
      {"side_grip_top", {20, -40}, QRect(300, 160, 400, 260)},
      {"side_grip_bottom", {-20, 50}, QRect(300, 200, 400, 270)},
      {"corner_grip_top_left", {30, 10}, QRect(330, 210, 370, 210)},
      {"corner_grip_top_right", {40, -30}, QRect(300, 170, 440, 250)},
      {"corner_grip_bottom_left", {-60, 40}, QRect(240, 200, 460, 260)},
      {"corner_grip_bottom_right", {-30, -15}, QRect(300, 200, 370, 205)},
      // Past the minimum: the moving side stops at 320 x 200, the opposite side stays.
      {"side_grip_left", {150, 0}, QRect(380, 200, 320, 220)},
      {"side_grip_top", {0, 100}, QRect(300, 220, 400, 200)},
      {"corner_grip_bottom_left", {200, -100}, QRect(380, 200, 320, 200)},
      // Past the maximum: 600 x 300 at most.
      {"side_grip_right", {400, 0}, QRect(300, 200, 600, 220)},
      {"corner_grip_top_left", {-300, -150}, QRect(100, 120, 600, 300)},
      {"corner_grip_bottom_right", {450, 350}, QRect(300, 200, 600, 300)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.grip);
    reset_geometry();
    auto *grip = child(QString::fromLatin1(c.grip));
    ASSERT_NE(grip, nullptr);
    const QPoint start = grip->mapToGlobal(grip->rect().center());
    drag(start, start + c.delta);
    EXPECT_TRUE(wait_for_geometry(c.expected))
        << "by " << c.delta << ": Qt " << window_->geometry() << ", X " << x_geometry(window_->winId());
    // The grips follow the new edges.
    const QRect inside = window_->rect();
    EXPECT_EQ(child(QStringLiteral("corner_grip_bottom_right"))->geometry().bottomRight(), inside.bottomRight());
  }
}

TEST_F(DesktopTest, DoubleClickOnTheTitleBarMaximisesAndRestores) {
  auto *bar = window_->title_bar();
  const QRect screen_area = window_->screen()->availableGeometry();
  double_click_at(title_point());
  // Nothing else on this display would enlarge a frameless window: the title bar does, to
  // the whole free area (the compact 600 x 300 limit is for the normal window).
  EXPECT_TRUE(wait_for_geometry(screen_area)) << x_geometry(window_->winId());
  EXPECT_TRUE(bar->is_maximized());
  EXPECT_EQ(bar->maximize_button()->text(), QString::fromUtf8("\u2750"));
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Restore"));

  double_click_at(title_point());
  EXPECT_TRUE(wait_for_geometry(kStartGeometry)) << x_geometry(window_->winId());
  EXPECT_FALSE(bar->is_maximized());
  EXPECT_EQ(bar->maximize_button()->text(), QString::fromUtf8("\u25A1"));
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Maximize"));
}

TEST_F(DesktopTest, TitleBarButtonsByMouse) {
  auto *bar = window_->title_bar();
  const QRect screen_area = window_->screen()->availableGeometry();

  click_on(bar->maximize_button());
  EXPECT_TRUE(wait_for_geometry(screen_area));
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Restore"));
  click_on(bar->maximize_button());
  EXPECT_TRUE(wait_for_geometry(kStartGeometry));
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Maximize"));

  // No tray on this display: minimise asks the window system for a normal minimise.
  ASSERT_EQ(window_->tray_icon(), nullptr);
  click_on(bar->minimize_button());
  EXPECT_TRUE(test::process_events_until([&] { return window_->isMinimized(); }, 5s));
  window_->showNormal();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

  // Close asks first; "No" is the default, so Enter keeps the window.
  const auto question = [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); };
  // The question runs its own event loop inside the click, so it is answered from a coroutine
  // that runs in that loop; one that cannot answer dismisses it so the test ends.
  bool answered_no = false;
  auto answer_by_keyboard = [&]() -> QCoro::Task<void> {
    const bool took_keyboard = co_await wait_until([&] { return question() && question()->isActiveWindow(); });
    QPointer<QMessageBox> asked = question();
    if (!took_keyboard) {
      if (asked) asked->reject();
      co_return;
    }
    key(QStringLiteral("Return"));
    answered_no = co_await wait_until([&] { return !asked || !asked->isVisible(); });
  };
  auto keyboard_task = answer_by_keyboard();
  click_on(bar->close_button());
  ASSERT_TRUE(test::process_events_until([&] { return answered_no; }, 15s)) << "the question never took the keyboard";
  pump(50ms);
  EXPECT_TRUE(window_->isVisible());
  // ...and the keyboard comes back to it: Esc clears the text.
  EXPECT_TRUE(test::process_events_until([&] { return window_->isActiveWindow(); }, 5s));
  window_->text_input()->setPlainText(QStringLiteral("kept"));
  key(QStringLiteral("Escape"));
  EXPECT_TRUE(test::process_events_until([&] { return window_->text_input()->toPlainText().isEmpty(); }, 5s));

  // "Yes" by mouse closes it.
  QApplication::setQuitOnLastWindowClosed(false);
  bool answered_yes = false;
  auto answer_by_mouse = [&]() -> QCoro::Task<void> {
    if (!co_await wait_until([&] { return question() && question()->isVisible(); })) co_return;
    QPointer<QMessageBox> box = question();
    if (!co_await wait_until([&] { return box && box->windowHandle() && box->windowHandle()->isExposed(); })) {
      if (box) box->reject();
      co_return;
    }
    click_on(box->button(QMessageBox::Yes));
    answered_yes = true;
  };
  auto mouse_task = answer_by_mouse();
  click_on(bar->close_button());
  ASSERT_TRUE(test::process_events_until([&] { return answered_yes && !window_->isVisible(); }, 15s));
  QApplication::setQuitOnLastWindowClosed(true);
}

// --- speaking and emotions --------------------------------------------------------------

TEST_F(DesktopTest, FunctionKeysAndClicksSelectEmotions) {
  auto *selector = window_->emotion_selector();
  click_on(window_->text_input());
  const struct {
    const char *input;  // a key name, or an emotion button to click
    QString expected;
  } steps[] = {
      {"F2", QStringLiteral("happy")},          {"F5", QStringLiteral("flirtatious")},
      {"emotion_button_sad", QStringLiteral("sad")}, {"F1", QStringLiteral("neutral")},
      {"emotion_button_angry", QStringLiteral("angry")}, {"F3", QStringLiteral("sad")},
      {"F4", QStringLiteral("angry")},
  };
  for (const auto &step : steps) {
    const QString input = QString::fromLatin1(step.input);
    SCOPED_TRACE(step.input);
    if (input.startsWith(QLatin1Char('F'))) {
      key(input);
    } else {
      click_on(child(input));
    }
    EXPECT_TRUE(test::process_events_until([&] { return selector->get_current_preset().id == step.expected; }, 5s))
        << "current: " << selector->get_current_preset().id.toStdString();
    EXPECT_TRUE(selector->get_preset_button(selector->get_current_preset())->isChecked());
    EXPECT_TRUE(window_->status_text().startsWith(QStringLiteral("Emotion: "))) << window_->status_text().toStdString();
  }

  // A voice saved with neutral and sad only: F5 and F2 offer nothing (F5 used to name
  // Flirtatious in the window while the voice spoke neutral); F3 still picks sad.
  window_->update_voice_emotions({QStringLiteral("neutral"), QStringLiteral("sad")}, QStringLiteral("Nova"));
  ASSERT_EQ(selector->get_current_preset().id, QStringLiteral("neutral"));
  for (const char *absent : {"F5", "F2"}) {
    key(QString::fromLatin1(absent));
    pump(150ms);
    EXPECT_EQ(selector->get_current_preset().id, QStringLiteral("neutral")) << absent;
    EXPECT_NE(window_->status_text(), QStringLiteral("Emotion: Flirtatious"));
  }
  key(QStringLiteral("F3"));
  EXPECT_TRUE(test::process_events_until([&] { return selector->get_current_preset().id == QStringLiteral("sad"); }, 5s));
  key(QStringLiteral("F4"));
  pump(150ms);
  EXPECT_EQ(selector->get_current_preset().id, QStringLiteral("sad"));

  // A voice without emotion control: neither keys nor clicks change anything.
  window_->set_emotion_enabled(true);
  window_->set_emotion_preset(*EmotionPreset::from_id(QStringLiteral("angry")));
  window_->set_emotion_enabled(false);
  key(QStringLiteral("F2"));
  click_on(child(QStringLiteral("emotion_button_happy")));
  pump(100ms);
  EXPECT_EQ(selector->get_current_preset().id, QStringLiteral("angry"));
}

TEST_F(DesktopTest, TypingASentenceAndEnterSpeaksItTrimmed) {
  QSignalSpy spoken(window_.get(), &MainWindow::text_generate_requested);
  click_on(window_->text_input());
  ASSERT_TRUE(test::process_events_until([&] { return window_->text_input()->hasFocus(); }, 5s));
  type_text(QStringLiteral("   Hello from a real keyboard, friend.  "));
  ASSERT_TRUE(test::process_events_until(
      [&] { return window_->text_input()->toPlainText() == QStringLiteral("   Hello from a real keyboard, friend.  "); },
      10s))
      << window_->text_input()->toPlainText().toStdString();
  EXPECT_EQ(spoken.count(), 0);

  // Ctrl+Enter is left to the text field: nothing is spoken.
  key(QStringLiteral("ctrl+Return"));
  pump(100ms);
  EXPECT_EQ(spoken.count(), 0);
  EXPECT_TRUE(window_->text_input()->toPlainText().contains(QStringLiteral("friend.")));

  key(QStringLiteral("Return"));
  ASSERT_TRUE(test::process_events_until([&] { return spoken.count() == 1; }, 5s));
  EXPECT_EQ(spoken.at(0).at(0).toString(), QStringLiteral("Hello from a real keyboard, friend."));
  EXPECT_TRUE(window_->text_input()->toPlainText().isEmpty());
  EXPECT_TRUE(window_->text_input()->hasFocus());
  EXPECT_EQ(window_->status_text(), QStringLiteral("Generating speech..."));

  // Blank text: refused, nothing spoken; the keypad's Enter behaves like Return.
  type_text(QStringLiteral("    "));
  key(QStringLiteral("KP_Enter"));
  pump(100ms);
  EXPECT_EQ(spoken.count(), 1);
  EXPECT_EQ(window_->status_text(), QStringLiteral("Please enter text to generate speech"));
  EXPECT_EQ(window_->text_input()->toPlainText(), QStringLiteral("    "));
}

TEST_F(DesktopTest, TabRunsThroughTheControlsInOrder) {
  window_->set_replay_enabled(true);  // a disabled button is skipped
  click_on(window_->text_input());
  const QStringList expected{"text_input",           "quick_speak_button",   "generate_button",
                             "replay_button",        "clear_button",         "settings_button",
                             "emotion_button_neutral", "emotion_button_happy", "emotion_button_sad",
                             "emotion_button_angry", "emotion_button_flirtatious"};
  QStringList visited;
  for (int i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(test::process_events_until([&] { return QApplication::focusWidget() != nullptr; }, 5s));
    visited << QApplication::focusWidget()->objectName();
    const QWidget *before = QApplication::focusWidget();
    key(QStringLiteral("Tab"));
    test::process_events_until([&] { return QApplication::focusWidget() != before; }, 2s);
  }
  EXPECT_EQ(visited, expected);

  // Shift+Tab walks back, and Space on a focused emotion button selects it.
  key(QStringLiteral("shift+Tab"));
  key(QStringLiteral("shift+Tab"));
  ASSERT_TRUE(test::process_events_until(
      [&] { return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "emotion_button_angry"; },
      5s));
  key(QStringLiteral("space"));
  EXPECT_TRUE(test::process_events_until(
      [&] { return window_->emotion_selector()->get_current_preset().id == QStringLiteral("angry"); }, 5s));
}

TEST_F(DesktopTest, EveryControlHasAnAccessibleName) {
  // What an assistive tool sees: the accessibility tree of the shown window.
  QStringList unnamed;
  int controls = 0;
  std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
    if (!node || node->state().invisible) return;
    switch (node->role()) {
      case QAccessible::PushButton:
      case QAccessible::CheckBox:
      case QAccessible::EditableText:
      case QAccessible::Slider:
      case QAccessible::ScrollBar:
        ++controls;
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
          unnamed << (node->object() ? node->object()->objectName() : QStringLiteral("?"));
        }
        break;
      default: break;
    }
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(window_.get()));
  EXPECT_GE(controls, 15);  // five actions, five emotions, custom, three title-bar buttons, text
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();

  auto *text = QAccessible::queryAccessibleInterface(window_->text_input());
  EXPECT_EQ(text->text(QAccessible::Name), QStringLiteral("Text to speak"));
  EXPECT_EQ(text->text(QAccessible::Description), QStringLiteral("Enter the text you want to convert to speech"));
  auto *happy = QAccessible::queryAccessibleInterface(child(QStringLiteral("emotion_button_happy")));
  EXPECT_EQ(happy->text(QAccessible::Name), QStringLiteral("Happy emotion"));
}

// --- the error dialog -------------------------------------------------------------------

TEST_F(DesktopTest, ExceptionInAHandlerIsLoggedShownAndTheProgramGoesOn) {
  test::LogCapture log;
  auto &handler = get_exception_handler();
  struct HandlerGuard {
    GlobalExceptionHandler &handler;
    ~HandlerGuard() {
      handler.set_error_callback(nullptr);
      handler.set_critical_callback(nullptr);
      handler.uninstall();
    }
  } guard{handler};
  handler.install();
  connect_exception_display(window_.get());
  // The controller's replay handler fails; the window hands the request on without catching.
  int replays = 0;
  QObject::connect(window_.get(), &MainWindow::replay_last_requested, window_.get(), [&] {
    if (++replays == 1) failing_speech_handler(QStringLiteral("replay"));
  });
  window_->set_replay_enabled(true);
  QSignalSpy spoken(window_.get(), &MainWindow::text_generate_requested);

  struct {
    bool shown = false;
    bool details_opened = false;
    QString details;
    int result = -1;
    bool done = false;
  } run;
  const auto dialog = [&] { return window_->findChild<CriticalErrorDialog *>(); };
  // The dialog runs its own event loop inside the key press that failed, so it is driven from
  // a coroutine that runs in that loop; one that cannot finish dismisses it so the test ends.
  auto drive_dialog = [&]() -> QCoro::Task<void> {
    if (!co_await wait_until(
            [&] { return dialog() && dialog()->windowHandle() && dialog()->windowHandle()->isExposed(); }, 15s)) {
      if (dialog()) dialog()->reject();
      run.done = true;
      co_return;
    }
    QPointer<CriticalErrorDialog> shown = dialog();
    run.shown = true;
    QObject::connect(shown, &QDialog::finished, [&](int result) { run.result = result; });
    // "Show Details" by mouse.
    click_on(shown->details_button());
    run.details_opened = co_await wait_until(
        [&] { return shown && shown->details_pane()->isVisible() && shown->details_button()->text() == "Hide Details"; });
    if (shown) run.details = shown->details_pane()->toPlainText();
    // "Continue" by keyboard: it is the default button.
    if (co_await wait_until([&] { return shown && shown->isActiveWindow(); })) key(QStringLiteral("Return"));
    if (!co_await wait_until([&] { return !shown || !shown->isVisible(); }, 5s) && shown) shown->reject();
    run.done = true;
  };
  auto driver = drive_dialog();

  click_on(window_->findChild<QPushButton *>(QStringLiteral("replay_button")));
  ASSERT_TRUE(test::process_events_until([&] { return run.done; }, 30s))
      << "shown " << run.shown << ", details " << run.details_opened;
  EXPECT_TRUE(run.details_opened);
  EXPECT_EQ(run.result, QDialog::Accepted);
  EXPECT_TRUE(run.details.startsWith(QStringLiteral("std::runtime_error: speech handler broke on 'replay'")))
      << run.details.toStdString();
  EXPECT_TRUE(run.details.contains(QStringLiteral("failing_speech_handler"))) << run.details.toStdString();

  const QString logged = log.text();
  EXPECT_TRUE(logged.contains(QStringLiteral("Uncaught exception at "))) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("Type: std::runtime_error"))) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("Value: speech handler broke on 'replay'"))) << logged.toStdString();
  const auto traceback = logged.indexOf(QStringLiteral("Traceback:"));
  ASSERT_GE(traceback, 0) << logged.toStdString();
  EXPECT_GT(logged.indexOf(QStringLiteral("failing_speech_handler"), traceback), traceback) << logged.toStdString();

  // The program goes on: the window takes the keyboard again and answers both devices.
  ASSERT_TRUE(test::process_events_until([&] { return window_->isActiveWindow(); }, 5s))
      << "the window did not get the keyboard back";
  click_on(window_->findChild<QPushButton *>(QStringLiteral("replay_button")));
  EXPECT_TRUE(test::process_events_until([&] { return replays == 2; }, 10s));
  click_on(window_->text_input());
  type_text(QStringLiteral("Still here"));
  key(QStringLiteral("Return"));
  EXPECT_TRUE(test::process_events_until([&] { return spoken.count() == 1; }, 10s));
  EXPECT_EQ(spoken.value(0).value(0).toString(), QStringLiteral("Still here"));
  EXPECT_EQ(dialog(), nullptr);  // the dialog is gone, not hidden
}

// --- what the screen shows --------------------------------------------------------------

TEST_F(DesktopTest, TheScreenShowsTheWindowWhereItIs) {
  pump(300ms);
  const QString shot = QDir(QDir::tempPath()).filePath(QStringLiteral("ondrel_x11_window.png"));
  QProcess import;
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
  ASSERT_TRUE(import.waitForFinished(20000));
  ASSERT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
  const QImage screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(screen.isNull());
  const QImage drawn = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(drawn.size(), kStartGeometry.size());

  // The screen holds, at the window's place, what the window draws (the text cursor blinks).
  int differing = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb a = drawn.pixel(x, y);
      const QRgb b = screen.pixel(kStartGeometry.x() + x, kStartGeometry.y() + y);
      if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 30) {
        ++differing;
      }
    }
  }
  EXPECT_LT(differing, drawn.width() * drawn.height() / 100) << "see " << shot.toStdString();
  // Outside it, the bare root window.
  EXPECT_NE(screen.pixel(kStartGeometry.center()), screen.pixel(50, 700));
  EXPECT_EQ(screen.pixel(50, 700), screen.pixel(1200, 50));
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) {
  ondrel::test::X11TestOptions options;
  options.required_tools = {QStringLiteral("xdotool"), QStringLiteral("xwininfo")};
  return ondrel::test::run_x11_tests(argc, argv, options);
}
