// What the global shortcut does to the real window (offscreen), with a backend
// that stands in for the desktop: raising and focusing, handing the focus
// back, and telling the user when the combination cannot be had.
#include <gtest/gtest.h>

#include <QTest>

#include "app/global_shortcut_controller.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Records what the controller asks of the desktop; answers registrations as told.
class ScriptedBackend : public GlobalShortcutBackend {
 public:
  // A backend that only records calls and never touches the desktop.
  QString backend_name() const override { return QStringLiteral("scripted"); }
  // It answers inside the call, so the controller's state is already final when apply() returns. A
  // refusal passes true, which the taken case in the test expects.
  void register_shortcut(const KeyChord &chord, const QString &) override {
    registered_chords.push_back(chord);
    if (refuse_as_taken) Q_EMIT registration_failed(QStringLiteral("held elsewhere"), true);
    else Q_EMIT registered(chord.display_text());
  }
  void unregister_shortcut() override { ++unregistrations; }
  // It always reports success and records the window it was asked to raise.
  bool bring_to_front(uint64_t window_id) override {
    fronted_windows.push_back(window_id);
    return true;
  }
  bool give_focus_back() override {
    ++focus_returns;
    return true;
  }

  bool refuse_as_taken = false;
  std::vector<KeyChord> registered_chords;
  std::vector<uint64_t> fronted_windows;
  int unregistrations = 0;
  int focus_returns = 0;
};

// The controller gets the real window and owns the backend. backend_ is a raw pointer kept for
// inspection and is valid only while controller_ lives.
class GlobalShortcutControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<ScriptedBackend>();
    // The pointer is taken before the unique_ptr is moved into the controller.
    backend_ = backend.get();
    controller_ = std::make_unique<GlobalShortcutController>(&window_, std::move(backend));
  }
  void TearDown() override {
    window_.set_force_quit(true);
    window_.close();
  }

  // Members are destroyed in reverse order, so controller_ goes before window_, and root_ outlives
  // both.
  test::TempAppRoot root_;
  MainWindow window_;
  ScriptedBackend *backend_ = nullptr;
  std::unique_ptr<GlobalShortcutController> controller_;
};

TEST_F(GlobalShortcutControllerTest, PressedElsewhereItRaisesTheWindowWithTheTextFieldFocused) {
  controller_->apply(QStringLiteral("Ctrl+Alt+Space"));
  ASSERT_EQ(backend_->registered_chords.size(), 1u);
  // The backend receives the portal form of the chord, in upper-case modifiers and a lower-case
  // key, while the status text keeps the typed form.
  EXPECT_EQ(backend_->registered_chords[0].portal_trigger(), QStringLiteral("CTRL+ALT+space"));
  EXPECT_EQ(controller_->state(), GlobalShortcutController::State::ACTIVE);
  EXPECT_EQ(controller_->status_text(), QStringLiteral("Ctrl+Alt+Space brings Ondrel to the front"));

  // Minimizing first makes the activation prove that it restores the window, not merely raises it.
  window_.showMinimized();
  ASSERT_TRUE(test::process_events_until([&] { return window_.isMinimized(); }, 5s));
  Q_EMIT backend_->activated();
  EXPECT_TRUE(window_.isVisible());
  EXPECT_FALSE(window_.isMinimized());
  ASSERT_EQ(backend_->fronted_windows.size(), 1u);
  EXPECT_EQ(backend_->fronted_windows[0], static_cast<uint64_t>(window_.winId()));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  EXPECT_TRUE(window_.text_input()->hasFocus());
  EXPECT_EQ(backend_->focus_returns, 0);

  // Pressed again while the window has the focus: the focus goes back.
  Q_EMIT backend_->activated();
  // A second press while the window is active calls give_focus_back and raises nothing more.
  EXPECT_EQ(backend_->focus_returns, 1);
  EXPECT_EQ(backend_->fronted_windows.size(), 1u);
}

TEST_F(GlobalShortcutControllerTest, ACombinationThatCannotBeHadIsReportedInTheWindow) {
  const struct {
    const char *shortcut;
    bool taken;
    const char *message;
  } cases[] = {
      {"Ctrl+Alt+Space", true,
       "Global shortcut Ctrl+Alt+Space is already taken by another program. Choose another one in the settings"},
      {"Ctrl+Alt+Spacebar", false, "Global shortcut Ctrl+Alt+Spacebar is not available: 'Ctrl+Alt+Spacebar' is not a "
                                   "usable key combination: 'Spacebar' is not a key name"},
  };
  window_.show();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shortcut);
    backend_->refuse_as_taken = c.taken;
    controller_->apply(QString::fromLatin1(c.shortcut));
    EXPECT_EQ(controller_->state(), GlobalShortcutController::State::FAILED);
    EXPECT_EQ(controller_->status_text(), QString::fromLatin1(c.message));
    // The window's status repeats the controller's message with the prefix "Warning: ".
    EXPECT_EQ(window_.status_text(), QStringLiteral("Warning: ") + QString::fromLatin1(c.message));
  }
  // Asked again (the other program may have let go): it is tried again, not dropped.
  backend_->refuse_as_taken = false;
  // Counting the attempts before the retry shows that apply() registers again after a failure
  // instead of skipping an already-failed combination.
  const size_t attempts = backend_->registered_chords.size();
  controller_->apply(QStringLiteral("Ctrl+Alt+Space"));
  EXPECT_EQ(backend_->registered_chords.size(), attempts + 1);
  EXPECT_EQ(controller_->state(), GlobalShortcutController::State::ACTIVE);

  // An empty combination turns the shortcut off and unregisters exactly once.
  controller_->apply(QString());
  EXPECT_EQ(controller_->state(), GlobalShortcutController::State::OFF);
  EXPECT_EQ(backend_->unregistrations, 1);
}

TEST(GlobalShortcutSettings, DefaultsToCtrlAltSpaceAndIsKeptInTheSettingsFile) {
  const auto settings = AppSettings::create();
  EXPECT_EQ(settings.global_shortcut, QStringLiteral("Ctrl+Alt+Space"));
  auto stored = settings.to_dict();
  // The default survives to_dict and from_dict under the key "global_shortcut", and a changed
  // value comes back unchanged.
  EXPECT_EQ(stored["global_shortcut"], "Ctrl+Alt+Space");
  stored["global_shortcut"] = "Meta+F9";
  EXPECT_EQ(AppSettings::from_dict(stored).global_shortcut, QStringLiteral("Meta+F9"));
}

}  // namespace
}  // namespace ondrel
