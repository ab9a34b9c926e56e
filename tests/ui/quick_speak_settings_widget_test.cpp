/*
 * Tests QuickSpeakSettingsWidget, a table with buttons over a QuickSpeakService kept in a
 * temporary config folder. It lists the current profile's phrases, adds, edits and deletes them
 * through input and message dialogs, and creates, switches and deletes profiles. Dialogs are
 * answered in order by a test::DialogScript. Clicks are queued with a zero-delay timer so the
 * modal dialogs they open can be answered while events run. changed_ counts entries_changed,
 * showing which operations the widget reports as a change. The store is loaded before the widget
 * exists, so each test starts on "default" with fifteen phrases.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "services/quick_speak_service.h"
#include "support/async_test.h"
#include "support/dialog_script.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/read_only_folder.h"
#include "support/temp_root.h"
#include "ui/components/quick_speak_settings_widget.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class QuickSpeakSettingsWidgetTest : public ::testing::Test {
 protected:
  // root_ is declared first because store_ uses its folder. The widget and spy are created only
  // after load_entries has filled the store. Members are destroyed in reverse order, so the spy
  // goes before the widget it watches.
  QuickSpeakSettingsWidgetTest() : store_(root_.file(QStringLiteral("config"))) {
    store_.load_entries();
    widget_ = std::make_unique<QuickSpeakSettingsWidget>(&store_);
    changed_ = std::make_unique<QSignalSpy>(widget_.get(), &QuickSpeakSettingsWidget::entries_changed);
    widget_->resize(500, 400);
    widget_->show();
  }

  QPushButton *button(const char *name) const {
    // Buttons are looked up by object name; an unknown name returns nullptr.
    return widget_->findChild<QPushButton *>(QString::fromLatin1(name));
  }
  QStringList column(int col) const {
    QStringList cells;
    // Reads every row of one column; each cell is expected to hold an item.
    for (int row = 0; row < widget_->table()->rowCount(); ++row) cells << widget_->table()->item(row, col)->text();
    return cells;
  }
  QStringList combo_items() const {
    QStringList items;
    for (int i = 0; i < widget_->profile_combo()->count(); ++i) items << widget_->profile_combo()->itemText(i);
    return items;
  }
  // Selecting through the table's selection model is what enables or disables Edit and Delete.
  void select_row(int row) { widget_->table()->selectRow(row); }
  // Clicks |name| while |script| answers the dialogs it opens; fails on unanswered or extra dialogs.
  void click_with(const char *name, test::DialogScript &script) {
    // A direct click() would block inside the first modal dialog before the script could answer
    // it. Queuing the click lets process_events_until run the event loop while the dialogs appear.
    QTimer::singleShot(0, button(name), &QPushButton::click);
    // Waits up to five seconds for every scripted answer to be used; on a timeout the dialogs seen
    // so far are printed.
    ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s)) << script.seen().join(" | ").toStdString();
    // A short extra wait lets the click handler finish after the last dialog closes, so a dialog
    // opened afterwards shows up as unexpected.
    QTest::qWait(20);
    EXPECT_TRUE(script.unexpected().isEmpty()) << script.unexpected().join(" | ").toStdString();
  }

  test::TempAppRoot root_;
  QuickSpeakService store_;
  std::unique_ptr<QuickSpeakSettingsWidget> widget_;
  std::unique_ptr<QSignalSpy> changed_;
};

TEST_F(QuickSpeakSettingsWidgetTest, ShowsTheCurrentProfile) {
  EXPECT_EQ(combo_items(), QStringList{QStringLiteral("default")});
  EXPECT_EQ(widget_->profile_combo()->currentText(), QStringLiteral("default"));
  EXPECT_FALSE(button("delete_profile_button")->isEnabled()) << "only the default profile";
  ASSERT_EQ(widget_->table()->rowCount(), 15);
  EXPECT_EQ(widget_->table()->horizontalHeaderItem(0)->text(), QStringLiteral("Label"));
  EXPECT_EQ(widget_->table()->horizontalHeaderItem(1)->text(), QStringLiteral("Text"));
  EXPECT_EQ(column(0).at(1), QStringLiteral("Thanks"));
  EXPECT_EQ(column(1).at(1), QStringLiteral("Thank you very much!"));
  // Each label cell carries the entry's id in Qt::UserRole; row 1 holds id "2".
  EXPECT_EQ(widget_->table()->item(1, 0)->data(Qt::UserRole).toString(), QStringLiteral("2"));
  EXPECT_TRUE(widget_->table()->alternatingRowColors());
  EXPECT_EQ(widget_->table()->selectionBehavior(), QAbstractItemView::SelectRows);

  // Edit and Delete follow the selection.
  EXPECT_FALSE(button("edit_entry_button")->isEnabled());
  EXPECT_FALSE(button("delete_entry_button")->isEnabled());
  select_row(3);
  EXPECT_TRUE(button("edit_entry_button")->isEnabled());
  EXPECT_TRUE(button("delete_entry_button")->isEnabled());
  widget_->table()->clearSelection();
  EXPECT_FALSE(button("edit_entry_button")->isEnabled());
}

TEST_F(QuickSpeakSettingsWidgetTest, AddingAPhrase) {
  {
    test::DialogScript script;
    // The first answer is the text and the second the label; both are trimmed before the new row
    // shows them.
    script.type(QStringLiteral("  See you tomorrow  ")).type(QStringLiteral("  Later "));
    click_with("add_entry_button", script);
    EXPECT_EQ(script.seen(), (QStringList{"Add Quick Speak Entry: Enter text to speak:",
                                          "Add Quick Speak Entry: Enter label (optional):"}));
  }
  ASSERT_EQ(widget_->table()->rowCount(), 16);
  EXPECT_EQ(column(0).last(), QStringLiteral("Later"));
  EXPECT_EQ(column(1).last(), QStringLiteral("See you tomorrow"));
  EXPECT_EQ(changed_->count(), 1);

  // Blank text, or cancelling either question, adds nothing and says nothing.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    test::DialogScript script;
    // Variant 0 gives blank text, variant 1 cancels the text question, and variant 2 cancels the
    // label question after a valid text.
    if (variant == 0) script.type(QStringLiteral("   "));
    if (variant == 1) script.cancel();
    if (variant == 2) script.type(QStringLiteral("Text")).cancel();
    click_with("add_entry_button", script);
  }
  EXPECT_EQ(widget_->table()->rowCount(), 16);
  EXPECT_EQ(changed_->count(), 1);
  // The store also still holds 16 entries, so nothing was written.
  EXPECT_EQ(store_.get_entries().size(), 16);
}

TEST_F(QuickSpeakSettingsWidgetTest, EditingAPhrase) {
  select_row(1);
  QString prefilled_text, prefilled_label;
  {
    test::DialogScript script;
    // replace stores what the dialog was prefilled with into the given string, then answers with
    // the new value. An empty label clears the label.
    script.replace(&prefilled_text, QStringLiteral(" Many thanks! ")).replace(&prefilled_label, QString());
    click_with("edit_entry_button", script);
  }
  EXPECT_EQ(prefilled_text, QStringLiteral("Thank you very much!"));
  EXPECT_EQ(prefilled_label, QStringLiteral("Thanks"));
  // The text is trimmed and the label removed, both in the table and in the stored entry.
  EXPECT_EQ(column(0).at(1), QString()) << "no label";
  EXPECT_EQ(column(1).at(1), QStringLiteral("Many thanks!"));
  EXPECT_EQ(store_.get_entry_by_id(QStringLiteral("2"))->label, QString());
  EXPECT_EQ(changed_->count(), 1);

  // Cancelling the label question leaves the phrase as it was.
  select_row(2);
  {
    test::DialogScript script;
    script.type(QStringLiteral("Changed")).cancel();
    click_with("edit_entry_button", script);
  }
  // Row 2 is id "3"; its text is still the original because the edit stopped at the label
  // question.
  EXPECT_EQ(store_.get_entry_by_id(QStringLiteral("3"))->text, QStringLiteral("It was nice talking to you. Have a great day!"));
  EXPECT_EQ(changed_->count(), 1);

  // A blank text is refused with the reason, and the phrase stays.
  select_row(2);
  {
    test::DialogScript script;
    // Both questions are asked before the text is checked; the store's refusal then appears in an
    // error box that Ok dismisses.
    script.type(QStringLiteral("  ")).type(QStringLiteral("Goodbye")).press(QMessageBox::Ok);
    click_with("edit_entry_button", script);
    EXPECT_EQ(script.seen().last(), QStringLiteral("Edit Error: Failed to edit entry: Quick Speak entry text cannot be empty"));
  }
  EXPECT_EQ(store_.get_entries().size(), 15);
  EXPECT_EQ(changed_->count(), 1);

  // A phrase with line breaks keeps them while it is edited.
  store_.update_entry(QStringLiteral("4"), QStringLiteral("Line one\nline two"), QStringLiteral("Two lines"));
  widget_->refresh_entries();
  select_row(3);
  {
    test::DialogScript script;
    script.replace(&prefilled_text, QStringLiteral("Line one\nline three")).type(QStringLiteral("Two lines"));
    click_with("edit_entry_button", script);
  }
  EXPECT_EQ(prefilled_text, QStringLiteral("Line one\nline two"));
  EXPECT_EQ(store_.get_entry_by_id(QStringLiteral("4"))->text, QStringLiteral("Line one\nline three"));
}

TEST_F(QuickSpeakSettingsWidgetTest, DeletingAPhraseAsksFirst) {
  select_row(0);
  {
    test::DialogScript script;
    // No leaves the table as it was; the question quotes the row's label, "Greeting".
    script.press(QMessageBox::No);
    click_with("delete_entry_button", script);
    EXPECT_EQ(script.seen(), QStringList{"Delete Entry: Delete Quick Speak entry:\n\nGreeting?"});
  }
  EXPECT_EQ(widget_->table()->rowCount(), 15);
  select_row(0);
  {
    test::DialogScript script;
    script.press(QMessageBox::Yes);
    click_with("delete_entry_button", script);
  }
  EXPECT_EQ(widget_->table()->rowCount(), 14);
  // After the first row goes, the former second row, "Thanks", moves to the top.
  EXPECT_EQ(column(0).first(), QStringLiteral("Thanks"));
  EXPECT_EQ(changed_->count(), 1);
}

TEST_F(QuickSpeakSettingsWidgetTest, AFailedWriteIsShownAndNothingChanges) {
  // With the profiles folder held by test::ReadOnlyFolder, the add and delete below both fail to
  // save.
  test::ReadOnlyFolder read_only(store_.profiles_directory());
  {
    test::DialogScript script;
    // An empty label answer leaves the optional label blank; Ok dismisses the error box.
    script.type(QStringLiteral("New phrase")).type(QString()).press(QMessageBox::Ok);
    click_with("add_entry_button", script);
    // Exactly three dialogs: the text question, the label question and the error.
    ASSERT_EQ(script.seen().size(), 3);
    EXPECT_TRUE(script.seen().last().startsWith(
        QStringLiteral("Add Error: Failed to add entry: Could not save the Quick Speak phrases: cannot write")))
        << script.seen().last().toStdString();
  }
  select_row(0);
  {
    test::DialogScript script;
    // Yes confirms the deletion, then Ok dismisses the save error.
    script.press(QMessageBox::Yes).press(QMessageBox::Ok);
    click_with("delete_entry_button", script);
    EXPECT_TRUE(script.seen().last().startsWith(QStringLiteral("Delete Error: Failed to delete entry: Could not save")));
  }
  // Failed saves change neither the table nor the change count.
  EXPECT_EQ(widget_->table()->rowCount(), 15);
  EXPECT_EQ(changed_->count(), 0);
}

TEST_F(QuickSpeakSettingsWidgetTest, ProfilesAreCreatedSwitchedAndDeleted) {
  {
    test::DialogScript script;
    // The name is cleaned before use: dropping ':' and '?' and trimming turns " Work: Team? " into
    // "Work Team".
    script.type(QStringLiteral(" Work: Team? "));
    click_with("new_profile_button", script);
    EXPECT_EQ(script.seen(), QStringList{"New Quick Speak Profile: Enter profile name:"});
  }
  EXPECT_EQ(store_.get_current_profile(), QStringLiteral("Work Team"));
  EXPECT_EQ(combo_items(), (QStringList{"Work Team", "default"}));
  EXPECT_EQ(widget_->profile_combo()->currentText(), QStringLiteral("Work Team"));
  // A new profile starts empty and becomes current at once; creating it counts as one change.
  EXPECT_EQ(widget_->table()->rowCount(), 0);
  EXPECT_TRUE(button("delete_profile_button")->isEnabled());
  EXPECT_EQ(changed_->count(), 1);

  // The same name again is refused.
  {
    test::DialogScript script;
    // Ok dismisses the error that refuses the existing name.
    script.type(QStringLiteral("Work Team")).press(QMessageBox::Ok);
    click_with("new_profile_button", script);
    EXPECT_TRUE(script.seen().last().startsWith(
        QStringLiteral("Create Profile Error: Failed to create profile 'Work Team'. It may already exist.")));
  }

  // Choosing in the combo switches.
  widget_->profile_combo()->setCurrentText(QStringLiteral("default"));
  // Setting the combo's text switches the store immediately, and the switch counts as the second
  // change.
  EXPECT_EQ(store_.get_current_profile(), QStringLiteral("default"));
  EXPECT_EQ(widget_->table()->rowCount(), 15);
  EXPECT_FALSE(button("delete_profile_button")->isEnabled());
  EXPECT_EQ(changed_->count(), 2);

  // Deleting the current profile goes back to "default" first.
  widget_->profile_combo()->setCurrentText(QStringLiteral("Work Team"));
  {
    test::DialogScript script;
    script.press(QMessageBox::Yes);
    // Deletion is confirmed once; the store ends on "default", which is the only profile left in
    // the combo.
    click_with("delete_profile_button", script);
    EXPECT_EQ(script.seen(), QStringList{"Delete Profile: Are you sure you want to delete profile 'Work Team'?"});
  }
  EXPECT_EQ(store_.get_current_profile(), QStringLiteral("default"));
  EXPECT_EQ(combo_items(), QStringList{QStringLiteral("default")});
  EXPECT_EQ(widget_->table()->rowCount(), 15);
}

TEST_F(QuickSpeakSettingsWidgetTest, RefusedProfileActions) {
  // "default" cannot go, even if the button was enabled by a race.
  button("delete_profile_button")->setEnabled(true);
  {
    test::DialogScript script;
    script.press(QMessageBox::Ok);
    click_with("delete_profile_button", script);
    EXPECT_EQ(script.seen(), QStringList{"Cannot Delete: Cannot delete the default profile."});
  }
  // A switch that fails leaves the combo on the profile that is still current.
  ASSERT_TRUE(store_.create_profile(QStringLiteral("Games")));
  widget_->refresh_entries();
  QFile::remove(store_.profiles_directory() + QStringLiteral("/Games.csv"));
  QDir().mkpath(store_.profiles_directory() + QStringLiteral("/Games.csv"));  // a folder: not readable as a profile
  {
    test::DialogScript script;
    script.press(QMessageBox::Ok);
    // The combo change is queued so the error box the failed switch opens can be answered while
    // events run.
    QTimer::singleShot(0, widget_.get(), [this] { widget_->profile_combo()->setCurrentText(QStringLiteral("Games")); });
    ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s));
    EXPECT_TRUE(script.seen().last().startsWith(QStringLiteral("Profile Switch Error: Failed to switch to profile: Games")));
  }
  // After the failure the combo is put back on the profile that is still current, and no change is
  // reported.
  EXPECT_EQ(widget_->profile_combo()->currentText(), QStringLiteral("default"));
  EXPECT_EQ(store_.get_current_profile(), QStringLiteral("default"));
  EXPECT_EQ(changed_->count(), 0);
}

TEST_F(QuickSpeakSettingsWidgetTest, ADamagedProfileIsReportedOnce) {
  test::write_file(store_.current_profile_path(), "id,label,text\r\n1,,Kept\r\n2,,\"never closed\r\n");
  test::DialogScript script;
  script.press(QMessageBox::Ok);
  // Refreshing reloads from disk; the store keeps a copy of the damaged file and loads the rows it
  // could read.
  widget_->refresh_entries();
  ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s));
  ASSERT_FALSE(store_.kept_copy().isEmpty());
  // The copy lies next to the profile file, named after it with ".damaged_" appended.
  EXPECT_TRUE(store_.kept_copy().startsWith(store_.current_profile_path() + QStringLiteral(".damaged_")));
  EXPECT_EQ(script.seen(), QStringList{QStringLiteral(
                               "Load Error: Failed to load Quick Speak entries: the quoted field opened on line 3 is "
                               "never closed\n\nThe original file was kept as %1")
                                           .arg(store_.kept_copy())});
  // Only the readable row survives in the table.
  EXPECT_EQ(column(1), QStringList{QStringLiteral("Kept")});
  widget_->refresh_entries();
  // The short wait gives a second report time to appear; seen() must stay at one dialog.
  QTest::qWait(50);
  EXPECT_EQ(script.seen().size(), 1) << "the same fault is not reported again";
}

}  // namespace
}  // namespace ondrel
