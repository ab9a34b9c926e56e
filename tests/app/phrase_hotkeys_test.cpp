// The phrase hotkeys with the real window (offscreen) and backends that stand
// in for the desktop: nine combinations, one a phrase; one held by another
// program is reported while the others still speak.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/phrase_hotkeys.h"
#include "services/quick_speak_service.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

namespace ondrel {
namespace {

// Answers a registration as told, and presses its combination on request.
class ScriptedBackend : public GlobalShortcutBackend {
 public:
  ScriptedBackend(bool taken, int *unregistrations) : taken_(taken), unregistrations_(unregistrations) {}
  QString backend_name() const override { return QStringLiteral("scripted"); }
  void register_shortcut(const KeyChord &chord, const QString &) override {
    chord_ = chord.display_text();
    if (taken_) Q_EMIT registration_failed(QStringLiteral("held elsewhere"), true);
    else Q_EMIT registered(chord_);
  }
  void unregister_shortcut() override { ++*unregistrations_; }
  bool bring_to_front(uint64_t) override { return false; }
  bool give_focus_back() override { return false; }
  void press() { Q_EMIT activated(); }

  QString chord_;

 private:
  bool taken_;
  int *unregistrations_;
};

TEST(PhraseHotkeys, NineCombinationsSpeakTheirPhrasesAndATakenOneIsReported) {
  test::TempAppRoot root;
  MainWindow window(nullptr, std::make_shared<AppSettings>(), nullptr);
  QSignalSpy spoken(&window, &MainWindow::text_generate_requested);
  std::vector<ScriptedBackend *> backends;
  int unregistrations = 0;
  PhraseHotkeys hotkeys(&window, [&backends, &unregistrations]() -> std::unique_ptr<GlobalShortcutBackend> {
    // The third is taken.
    auto backend = std::make_unique<ScriptedBackend>(backends.size() == 2, &unregistrations);
    backends.push_back(backend.get());
    return backend;
  });
  QSignalSpy settled(&hotkeys, &PhraseHotkeys::settled);
  hotkeys.set_enabled(true);
  ASSERT_EQ(backends.size(), 9u);
  EXPECT_EQ(settled.count(), 1);
  EXPECT_EQ(backends[0]->chord_, QStringLiteral("Ctrl+Alt+1"));
  EXPECT_EQ(backends[8]->chord_, QStringLiteral("Ctrl+Alt+9"));
  EXPECT_EQ(hotkeys.active_combinations().size(), 8);
  ASSERT_EQ(hotkeys.failures().size(), 1);
  EXPECT_EQ(hotkeys.failures()[0], QStringLiteral("Ctrl+Alt+3 is already taken by another program"));

  window.text_input()->setPlainText(QStringLiteral("a draft the user is writing"));
  backends[1]->press();
  ASSERT_EQ(spoken.count(), 1);
  const auto phrases = window.quick_speak_service()->get_entries();
  EXPECT_EQ(spoken.at(0).at(0).toString(), phrases[1].text);
  EXPECT_EQ(window.text_input()->toPlainText(), QStringLiteral("a draft the user is writing")) << "left alone";

  // A combination without a phrase speaks nothing.
  QList<QuickSpeakEntry> two{phrases[0], phrases[1]};
  ASSERT_TRUE(window.quick_speak_service()->save_entries(two));
  backends[5]->press();
  EXPECT_EQ(spoken.count(), 1);

  hotkeys.set_enabled(false);
  EXPECT_EQ(unregistrations, 9) << "every combination is given back";
  EXPECT_TRUE(hotkeys.active_combinations().isEmpty());
  window.set_force_quit(true);
  window.close();
}

}  // namespace
}  // namespace ondrel
