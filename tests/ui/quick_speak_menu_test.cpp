/*
 * Drives QuickSpeakMenu against a QuickSpeakService that stores its phrases in a temporary config
 * folder. It checks how saved phrases become numbered, shortened items with tool tips, and what
 * the menu shows when there are no phrases or no store. It also checks how clicks and keys turn
 * into the phrase_selected and open_settings_requested signals. The fixture builds the store, a
 * shown host window with a button, the menu and two spies on those signals. Each test saves
 * phrases with use_phrases and then calls open, and an opening reads the store afresh. Entries are
 * written as {text, label, id}.
 */
#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include "services/quick_speak_service.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/quick_speak_menu.h"

namespace ondrel {
namespace {

// One code point that QString holds as two UTF-16 units, so the caption limit below is checked
// with toUcs4(), in code points rather than QString::size().
const QString kEmoji = QString::fromUtf8("\U0001F44B");

class QuickSpeakMenuTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not this list's order: root_ before store_, host_
  // before menu_, and menu_ before both spies. menu_ has host_ as its Qt parent but is declared
  // after it, so it is destroyed first and detaches itself; host_ never deletes it.
  QuickSpeakMenuTest()
      : store_(root_.file(QStringLiteral("config"))),
        menu_(&store_, &host_),
        selected_(&menu_, &QuickSpeakMenu::phrase_selected),
        settings_(&menu_, &QuickSpeakMenu::open_settings_requested) {
    host_.resize(200, 100);
    // The button belongs to host_; show_at_button places the menu relative to it.
    button_ = new QPushButton(QStringLiteral("QS"), &host_);
    host_.show();
    // Waits until the host is on screen, so the button has a real global position before any test
    // maps it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }

  // ASSERT_TRUE inside a void helper only returns from the helper; the test itself keeps running
  // after a failed save.
  void use_phrases(const QList<QuickSpeakEntry> &entries) { ASSERT_TRUE(store_.save_entries(entries)); }
  void open(bool highlight_first = false) {
    // highlight_first asks the menu to make its first choosable item active, as when it is opened
    // from the keyboard.
    menu_.show_at_button(button_, highlight_first);
    // Key clicks and activeAction checks need the menu actually shown, hence the wait for
    // exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu_));
  }
  QStringList item_texts() const {
    QStringList texts;
    // Separators become "---" so a whole menu, items and separators, compares as one string list.
    for (auto *action : menu_.actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
  }

  test::TempAppRoot root_;
  QuickSpeakService store_;
  QWidget host_;
  QPushButton *button_ = nullptr;
  QuickSpeakMenu menu_;
  QSignalSpy selected_;
  QSignalSpy settings_;
};

TEST_F(QuickSpeakMenuTest, CaptionsNumbersAndToolTips) {
  const QString fifty(50, QLatin1Char('a'));
  const QString fifty_one = QString(51, QLatin1Char('b'));
  const QString two_hundred = QString(200, QLatin1Char('c'));
  const QString long_label = QString(60, QLatin1Char('L'));
  // Each case holds the entry, the expected caption and the expected tool tip, which is empty when
  // the item should have none. In these cases a set label wins over the text, and text is trimmed.
  // Captions over 50 characters become 47 plus "...", so 51 'b' show as 47 'b' and "...", 50 in
  // all. '&' is doubled so Qt shows it rather than taking it as a shortcut. The full text becomes
  // the tool tip whenever it exceeds 50 characters, even under a label.
  const struct {
    QuickSpeakEntry entry;
    QString caption;  // without the number
    QString tool_tip;
  } cases[] = {
      {{fifty, "", "1"}, fifty, ""},
      {{fifty_one, "", "2"}, QString(47, QLatin1Char('b')) + "...", fifty_one},
      {{two_hundred, "Greeting", "3"}, "Greeting", two_hundred},
      {{"Short", long_label, "4"}, QString(47, QLatin1Char('L')) + "...", ""},
      {{"Rock & roll", "", "5"}, "Rock && roll", ""},
      {{"  Padded  ", "", "6"}, "Padded", ""},
      {{kEmoji.repeated(51), "", "7"}, kEmoji.repeated(47) + "...", kEmoji.repeated(51)},
      {{"Eighth", "", "8"}, "Eighth", ""},
      {{"Ninth", "", "9"}, "Ninth", ""},
      {{"Tenth has no key", "", "10"}, "Tenth has no key", ""},
  };
  QList<QuickSpeakEntry> entries;
  for (const auto &c : cases) entries << c.entry;
  use_phrases(entries);
  open();

  const auto phrases = menu_.phrase_actions();
  ASSERT_EQ(phrases.size(), 10);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Only the first nine items get "&1" to "&9" and two spaces before the caption; the tenth
    // shows its caption alone. For example, i = 0 expects "&1  " followed by fifty 'a'.
    const QString expected = i < 9 ? QStringLiteral("&%1  %2").arg(i + 1).arg(cases[i].caption) : cases[i].caption;
    EXPECT_EQ(phrases.at(i)->text(), expected);
    // A caption never passes 50 characters, counted as the user sees them.
    EXPECT_LE(QuickSpeakMenu::caption_for(cases[i].entry).toUcs4().size(), 50);
    // Without a tool tip of its own, Qt shows the item's text; that is no tool tip of ours.
    if (cases[i].tool_tip.isEmpty()) {
      EXPECT_EQ(phrases.at(i)->toolTip(), phrases.at(i)->iconText());
    } else {
      EXPECT_EQ(phrases.at(i)->toolTip(), cases[i].tool_tip);
    }
  }
  // After the ten phrases come one separator and the settings item.
  EXPECT_EQ(item_texts().mid(10), (QStringList{"---", "Configure Phrases..."}));
  // QMenu shows item tool tips only when this is switched on.
  EXPECT_TRUE(menu_.toolTipsVisible());
  EXPECT_EQ(menu_.title(), QStringLiteral("Quick Speak"));

  // Choosing a phrase hands over its whole text, untrimmed.
  phrases.at(5)->trigger();
  ASSERT_EQ(selected_.count(), 1);
  EXPECT_EQ(selected_.at(0).at(0).toString(), QStringLiteral("  Padded  "));
  // The settings item is the menu's last action.
  menu_.actions().last()->trigger();
  EXPECT_EQ(settings_.count(), 1);
}

// With an empty phrase list the menu shows a disabled placeholder, a separator and a settings item
// worded differently from the normal menu. Highlighting the first choosable item skips the
// disabled placeholder and lands on the settings item. Return there emits open_settings_requested
// and closes the menu.
TEST_F(QuickSpeakMenuTest, AnEmptyProfileLeadsToTheSettings) {
  use_phrases({});
  open(/*highlight_first=*/true);
  EXPECT_EQ(item_texts(), (QStringList{"No phrases configured", "---", "Configure Phrases in Settings..."}));
  EXPECT_FALSE(menu_.actions().first()->isEnabled());
  EXPECT_TRUE(menu_.phrase_actions().isEmpty());
  // From the keyboard the first item that can be chosen is highlighted.
  EXPECT_EQ(menu_.activeAction(), menu_.actions().last());
  QTest::keyClick(&menu_, Qt::Key_Return);
  EXPECT_EQ(settings_.count(), 1);
  EXPECT_FALSE(menu_.isVisible());
}

TEST_F(QuickSpeakMenuTest, WithoutAStoreTheMenuStillOpensAndLeadsToTheSettings) {
  // A null store still yields a menu; its placeholder reports a load error and its settings item
  // keeps the normal wording.
  QuickSpeakMenu orphan(nullptr, &host_);
  orphan.show_at_button(button_);
  QStringList texts;
  // Same listing as item_texts(), which only reads menu_.
  for (auto *action : orphan.actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
  EXPECT_EQ(texts, (QStringList{"Error loading phrases", "---", "Configure Phrases..."}));
  EXPECT_FALSE(orphan.actions().first()->isEnabled());
  orphan.close();
}

TEST_F(QuickSpeakMenuTest, EveryOpeningReadsThePhrasesFromDisk) {
  use_phrases({{"Hello there", "", "a"}});
  open();
  EXPECT_EQ(item_texts().first(), QStringLiteral("&1  Hello there"));
  menu_.close();

  // The settings page edits through its own store; the menu shows it at the next opening.
  QuickSpeakService other(root_.file(QStringLiteral("config")));
  // A second store on the same config folder must load the file before editing it; update_entry
  // takes id, new text and new label.
  other.load_entries();
  ASSERT_TRUE(other.update_entry(QStringLiteral("a"), QStringLiteral("Hello there"), QStringLiteral("Hi")));
  other.add_entry(QStringLiteral("Second"));
  open();
  // The label "Hi" now replaces the text as caption, and the appended phrase takes number 2.
  EXPECT_EQ(item_texts().mid(0, 2), (QStringList{"&1  Hi", "&2  Second"}));
  // The menu button's position: the menu opens under it.
  EXPECT_EQ(menu_.pos(), button_->mapToGlobal(QPoint(0, button_->height())));
}

TEST_F(QuickSpeakMenuTest, KeysChooseHighlightedAndNumberedPhrases) {
  use_phrases({{"First", "", "1"}, {"Second phrase", "Two", "2"}, {"Third", "", "3"}});
  // highlighted indexes menu_.actions(), so 0 to 2 are the three phrases. Return acts on the
  // highlighted item and does nothing with none highlighted. A digit picks that numbered phrase
  // even over a highlight. A digit without a phrase keeps the menu open. Escape closes without
  // choosing. Keypad variants behave like the main keys.
  const struct {
    const char *name;
    int highlighted;  // index into actions(), -1 for none
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString spoken;  // empty: nothing chosen
    bool stays_open;
  } cases[] = {
      {"Enter on a highlighted phrase", 2, Qt::Key_Return, Qt::NoModifier, "Third", false},
      {"keypad Enter", 0, Qt::Key_Enter, Qt::KeypadModifier, "First", false},
      {"Enter with nothing highlighted", -1, Qt::Key_Return, Qt::NoModifier, "", true},
      {"key 2", -1, Qt::Key_2, Qt::NoModifier, "Second phrase", false},
      {"keypad 3 over a highlighted phrase", 0, Qt::Key_3, Qt::KeypadModifier, "Third", false},
      {"key 4 without a fourth phrase", -1, Qt::Key_4, Qt::NoModifier, "", true},
      {"Escape", 0, Qt::Key_Escape, Qt::NoModifier, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The spy is shared across cases, so it is emptied before each one.
    selected_.clear();
    open();
    if (c.highlighted >= 0) menu_.setActiveAction(menu_.actions().at(c.highlighted));
    QTest::keyClick(&menu_, c.key, c.modifiers);
    if (c.spoken.isEmpty()) {
      EXPECT_EQ(selected_.count(), 0);
    } else {
      ASSERT_EQ(selected_.count(), 1);
      EXPECT_EQ(selected_.at(0).at(0).toString(), c.spoken);
    }
    EXPECT_EQ(menu_.isVisible(), c.stays_open);
    // Closing lets the next case open the menu afresh.
    menu_.close();
  }
  // No case reaches the settings item.
  EXPECT_EQ(settings_.count(), 0);
}

TEST_F(QuickSpeakMenuTest, EnterOnADisabledItemKeepsTheMenuOpen) {
  // Windows highlights disabled items (Fusion skips them), so there Enter can land on one.
  std::unique_ptr<QStyle> windows_style(QStyleFactory::create(QStringLiteral("Windows")));
  ASSERT_NE(windows_style, nullptr);
  // setStyle does not take ownership; windows_style keeps the style alive, and the style is reset
  // before the pointer frees it at the end of the test, as menu_ outlives this scope.
  menu_.setStyle(windows_style.get());
  use_phrases({});
  open();
  menu_.setActiveAction(menu_.actions().first());  // "No phrases configured"
  ASSERT_NE(menu_.activeAction(), nullptr);
  ASSERT_FALSE(menu_.activeAction()->isEnabled());
  QTest::keyClick(&menu_, Qt::Key_Return);
  // Neither Return on the disabled placeholder nor key 1 without phrases may close the menu or
  // emit anything.
  QTest::keyClick(&menu_, Qt::Key_1);
  EXPECT_TRUE(menu_.isVisible());
  EXPECT_EQ(settings_.count(), 0);
  EXPECT_EQ(selected_.count(), 0);
  menu_.close();
  menu_.setStyle(nullptr);
}

}  // namespace
}  // namespace ondrel
