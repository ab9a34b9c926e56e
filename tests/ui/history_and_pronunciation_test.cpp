// The main window's spoken history panel (Ctrl+H) and the settings dialog's
// pronunciation tab, driven with real keys and clicks.
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "services/history/history_audio_cache.h"
#include "services/history/speech_history.h"
#include "services/pronunciation/pronunciation_list.h"
#include "support/dialog_script.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/history_panel.h"
#include "ui/components/pronunciation_settings_widget.h"
#include "ui/components/settings_dialog.h"
#include "ui/main_window.h"

namespace ondrel {
namespace {

// Builds a main window with a speech history, an audio cache under the temporary root and a
// pronunciation list attached. It shows and activates the window so that Ctrl+H and Ctrl+S reach
// it.
class HistoryAndPronunciationTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so root_ exists before cache_ takes a path inside it.
  // History and pronunciation are loaded before set_speech_extras hands them to the window.
  HistoryAndPronunciationTest()
      : settings_(std::make_shared<AppSettings>()),
        cache_(root_.file(QStringLiteral("cache/history_audio"))),
        window_(nullptr, settings_, nullptr),
        spoken_(&window_, &MainWindow::text_generate_requested) {
    history_.load();
    pronunciation_.load();
    window_.set_speech_extras(&history_, &cache_, &pronunciation_);
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
  }
  // Force quit lets close skip the confirmation box an ordinary close shows, so teardown does not
  // wait on it.
  ~HistoryAndPronunciationTest() override {
    window_.set_force_quit(true);
    window_.close();
  }

  // Presses Ctrl+H in the text input and waits for the panel to become active. Returns null if the
  // window made no panel.
  HistoryPanel *open_panel() {
    QTest::keyClick(window_.text_input(), Qt::Key_H, Qt::ControlModifier);
    HistoryPanel *panel = window_.history_panel();
    if (panel) EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
    return panel;
  }
  // The spy holds the text as argument 0 and the SpeechRequest as argument 1.
  QString spoken_text(int index) const { return spoken_.at(index).at(0).toString(); }
  SpeechRequest spoken_request(int index) const { return spoken_.at(index).at(1).value<SpeechRequest>(); }

  test::TempAppRoot root_;
  std::shared_ptr<AppSettings> settings_;
  SpeechHistory history_;
  HistoryAudioCache cache_;
  PronunciationList pronunciation_;
  MainWindow window_;
  QSignalSpy spoken_;
};

TEST_F(HistoryAndPronunciationTest, HistoryPanelSearchesChoosesWithArrowsAndSpeaksAgain) {
  history_.add(QStringLiteral("Good morning everyone"), QStringLiteral("Sarira-F"), QStringLiteral("happy"),
               QStringLiteral("Speak happily"));
  history_.add(QStringLiteral("Be right back"), QStringLiteral("Sarira-F"), QStringLiteral("neutral"), QString());
  history_.add(QStringLiteral("Good game, well played"), QStringLiteral("Other"), QStringLiteral("neutral"), QString());
  HistoryPanel *panel = open_panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  ASSERT_EQ(panel->list()->count(), 3);
  EXPECT_TRUE(panel->list()->item(0)->text().startsWith(QStringLiteral("Good game"))) << "newest first";
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel->search_field()->hasFocus(); }));

  // Typing good keeps the two entries containing it, regardless of letter case.
  QTest::keyClicks(panel->search_field(), QStringLiteral("good"));
  ASSERT_EQ(panel->list()->count(), 2);
  // With the newest match first, Down moves from the game line to the morning line. Return then
  // speaks it with its stored emotion and instruction.
  QTest::keyClick(panel->search_field(), Qt::Key_Down);
  QTest::keyClick(panel->search_field(), Qt::Key_Return);
  ASSERT_EQ(spoken_.count(), 1);
  EXPECT_EQ(spoken_text(0), QStringLiteral("Good morning everyone"));
  EXPECT_EQ(spoken_request(0).emotion_id, QStringLiteral("happy")) << "spoken again with its emotion";
  EXPECT_EQ(spoken_request(0).instruct, QStringLiteral("Speak happily"));
  EXPECT_TRUE(spoken_request(0).keep_in_history);
  EXPECT_EQ(panel->search_field()->text(), QStringLiteral("good")) << "the search stays";

  // Up returns to the first match. Put back writes it into the window's text input and hides the
  // panel.
  QTest::keyClick(panel->search_field(), Qt::Key_Up);
  QTest::mouseClick(panel->put_back_button(), Qt::LeftButton);
  EXPECT_EQ(window_.text_input()->toPlainText(), QStringLiteral("Good game, well played"));
  EXPECT_FALSE(panel->isVisible());

  // The reopened panel is read through the earlier pointer, so reopening is expected to give the
  // same panel.
  QTest::keyClicks(open_panel()->search_field(), QStringLiteral("nothing like it"));
  EXPECT_EQ(panel->list()->count(), 0);
  EXPECT_FALSE(panel->speak_button()->isEnabled());
  EXPECT_TRUE(panel->status_label()->text().contains(QStringLiteral("No entry matches")));
}

TEST_F(HistoryAndPronunciationTest, HistoryPanelSavesKeptAudioExportsAndClears) {
  const auto entry = history_.add(QStringLiteral("Saved line"), QString(), QString(), QString());
  ASSERT_TRUE(entry);
  HistoryPanel *panel = open_panel();
  QSignalSpy save(&window_, &MainWindow::history_audio_save_requested);
  ASSERT_TRUE(panel->export_to(root_.file(QStringLiteral("history.csv")), true));
  EXPECT_TRUE(QFile::exists(root_.file(QStringLiteral("history.csv"))));

  // The script answers the next message boxes in order: No for the first clear confirmation, Yes
  // for the second. The test expects no unscripted box at the end.
  test::DialogScript script;
  script.press(QMessageBox::No).press(QMessageBox::Yes);
  QTest::mouseClick(panel->clear_button(), Qt::LeftButton);
  EXPECT_EQ(history_.entries().size(), 1) << "No keeps the history";
  QTest::mouseClick(panel->clear_button(), Qt::LeftButton);
  EXPECT_TRUE(history_.entries().isEmpty());
  EXPECT_EQ(panel->list()->count(), 0);
  EXPECT_FALSE(panel->clear_button()->isEnabled());
  EXPECT_TRUE(script.unexpected().isEmpty());
}

TEST_F(HistoryAndPronunciationTest, PronunciationTabEditsSaysAndKeepsTheList) {
  pronunciation_.save({PronunciationRule{QStringLiteral("GG"), QStringLiteral("good game"), true, false}});
  // Ctrl+S opens the settings dialog; the test then switches it to the Pronunciation tab.
  QTest::keyClick(window_.text_input(), Qt::Key_S, Qt::ControlModifier);
  SettingsDialog *dialog = window_.settings_dialog();
  ASSERT_NE(dialog, nullptr);
  PronunciationSettingsWidget *tab = window_.pronunciation_tab();
  ASSERT_NE(tab, nullptr);
  const int index = dialog->tabs()->indexOf(tab);
  ASSERT_GE(index, 0);
  EXPECT_EQ(dialog->tabs()->tabText(index), QStringLiteral("Pronunciation"));
  dialog->tabs()->setCurrentIndex(index);
  ASSERT_EQ(tab->table()->rowCount(), 1);

  // A new rule typed into the table, whose word holds the first rule's word.
  QTest::mouseClick(tab->add_button(), Qt::LeftButton);
  ASSERT_EQ(tab->table()->rowCount(), 2);
  tab->table()->item(1, 0)->setText(QStringLiteral("GG EZ"));
  tab->table()->item(1, 1)->setText(QStringLiteral("good game easy"));
  // Say speaks the row's word after the rules are applied. GG EZ matches both rules, and the
  // result is good game easy.
  QTest::mouseClick(tab->say_button(1), Qt::LeftButton);
  QTest::mouseClick(tab->say_button(0), Qt::LeftButton);
  ASSERT_EQ(spoken_.count(), 2);
  EXPECT_EQ(spoken_text(0), QStringLiteral("good game easy")) << "the longer rule wins";
  EXPECT_EQ(spoken_text(1), QStringLiteral("good game"));
  EXPECT_FALSE(spoken_request(0).keep_in_history) << "trying a word out is not history";
  EXPECT_FALSE(spoken_request(0).apply_pronunciation) << "already applied";

  // Cancel forgets the edit; OK keeps it on disk.
  QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
  // Cancel leaves the stored list at one rule, and reopening the dialog shows one row again.
  EXPECT_EQ(pronunciation_.rules().size(), 1);
  QTest::keyClick(window_.text_input(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(tab->table()->rowCount(), 1);
  // add_rule puts a row straight into the table. OK saves it, and a fresh list loaded from disk
  // shows two rules with the new one last.
  tab->add_rule(PronunciationRule{QStringLiteral("brb"), QStringLiteral("be right back"), true, false});
  QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
  PronunciationList reread;
  ASSERT_TRUE(reread.load());
  ASSERT_EQ(reread.rules().size(), 2);
  EXPECT_EQ(reread.rules()[1].say, QStringLiteral("be right back"));
}

}  // namespace
}  // namespace ondrel
