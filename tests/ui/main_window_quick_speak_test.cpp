/*
 * Exercises the main window's quick speak path with real keys and clicks. Ctrl+Space or the quick
 * speak button opens a phrase menu, and a number key picks a phrase to speak. The menu's last
 * action opens the settings page, and a missing virtual microphone leads to a setup guide. The
 * fixture gives the window a fresh settings record, shows and activates it, focuses the text input
 * and spies on text_generate_requested. Its destructor forces quit before closing so no close
 * question blocks teardown.
 */
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "services/quick_speak_service.h"
#include "support/async_test.h"
#include "support/dialog_script.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/components/quick_speak_menu.h"
#include "ui/components/service_status_bar.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/virtual_mic_setup_dialog.h"
#include <QLabel>
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class MainWindowQuickSpeakTest : public ::testing::Test {
 protected:
  MainWindowQuickSpeakTest()
      : settings_(std::make_shared<AppSettings>()),
        window_(nullptr, settings_, nullptr),
        spoken_(&window_, &MainWindow::text_generate_requested) {
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.focus_text_input();
  }
  ~MainWindowQuickSpeakTest() override {
    window_.set_force_quit(true);
    window_.close();
  }

  QPushButton *quick_speak_button() const {
    return window_.findChild<QPushButton *>(QStringLiteral("quick_speak_button"));
  }
  // Ctrl+Space from the text field, then |key| in the menu it opens.
  void choose_by_keys(Qt::Key key) {
    QTest::keyClick(window_.text_input(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_NE(window_.quick_speak_menu(), nullptr);
    ASSERT_TRUE(window_.quick_speak_menu()->isVisible());
    QTest::keyClick(window_.quick_speak_menu(), key);
  }

  test::TempAppRoot root_;
  std::shared_ptr<AppSettings> settings_;
  MainWindow window_;
  QSignalSpy spoken_;
};

TEST_F(MainWindowQuickSpeakTest, CtrlSpaceThenANumberSpeaksThatPhrase) {
  ASSERT_NE(window_.quick_speak_service(), nullptr);
  EXPECT_EQ(quick_speak_button()->toolTip(), QStringLiteral("Quick Speak (Ctrl+Space)"));

  QTest::keyClick(window_.text_input(), Qt::Key_Space, Qt::ControlModifier);
  auto *menu = window_.quick_speak_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->activeAction(), menu->phrase_actions().first()) << "ready for the arrow keys and Enter";
  // Key 2 picks the second phrase. The spoken text also stays in the input, and the status shows
  // generation.
  QTest::keyClick(menu, Qt::Key_2);

  ASSERT_EQ(spoken_.count(), 1);
  EXPECT_EQ(spoken_.at(0).at(0).toString(), QStringLiteral("Thank you very much!"));
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(window_.text_input()->toPlainText(), QStringLiteral("Thank you very much!")) << "left in the field";
  EXPECT_EQ(window_.status_text(), QStringLiteral("Generating speech..."));
}

TEST_F(MainWindowQuickSpeakTest, AnApostropheEndedTextIsAPrefixForThePhrase) {
  // Text ending in an apostrophe is kept as a prefix and joined to the phrase with a space. Text
  // with an apostrophe elsewhere is replaced by the phrase, and empty text gives the phrase alone.
  const struct {
    const char *typed;
    Qt::Key key;
    const char *spoken;
  } cases[] = {
      {"Tell them'", Qt::Key_7, "Tell them' Be right back"},
      {"Tell them I'm", Qt::Key_7, "Be right back"},
      {"", Qt::Key_1, "Hello! How can I help you today?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    window_.text_input()->clear();
    QTest::keyClicks(window_.text_input(), QString::fromUtf8(c.typed));
    choose_by_keys(c.key);
    ASSERT_FALSE(spoken_.isEmpty());
    EXPECT_EQ(spoken_.last().at(0).toString(), QString::fromUtf8(c.spoken));
    EXPECT_EQ(window_.text_input()->toPlainText(), QString::fromUtf8(c.spoken));
    // Marks generation as ended between cases, so each case starts with the window not generating.
    window_.set_generation_status(QStringLiteral("Ready"), false);
  }
}

TEST_F(MainWindowQuickSpeakTest, TheMenuIsRebuiltAfterThePhrasesChange) {
  QTest::mouseClick(quick_speak_button(), Qt::LeftButton);
  QPointer<QuickSpeakMenu> first = window_.quick_speak_menu();
  ASSERT_NE(first, nullptr);
  // The menu opens at the button's bottom-left corner, in global coordinates.
  EXPECT_EQ(first->pos(), quick_speak_button()->mapToGlobal(QPoint(0, quick_speak_button()->height())));
  first->close();

  // Adding a phrase drops the built menu at once. The next click builds a new one with the new
  // phrase last.
  window_.quick_speak_service()->add_entry(QStringLiteral("A new phrase"));
  EXPECT_EQ(window_.quick_speak_menu(), nullptr);
  QTest::mouseClick(quick_speak_button(), Qt::LeftButton);
  ASSERT_NE(window_.quick_speak_menu(), nullptr);
  EXPECT_EQ(window_.quick_speak_menu()->phrase_actions().last()->text(), QStringLiteral("A new phrase"));
  // The old menu's deletion was deferred; running deferred deletes lets the guarded pointer turn
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the old menu is gone";
}

TEST_F(MainWindowQuickSpeakTest, ConfigurePhrasesOpensTheSettingsPage) {
  QTest::mouseClick(quick_speak_button(), Qt::LeftButton);
  auto *configure = window_.quick_speak_menu()->actions().last();
  ASSERT_EQ(configure->text(), QStringLiteral("Configure Phrases..."));
  test::DialogScript script;
  script.cancel();
  // The action is triggered from the event loop, so the dialog it opens can be answered by the
  // script while process_events_until waits up to five seconds.
  QTimer::singleShot(0, configure, &QAction::trigger);
  ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s));
  EXPECT_EQ(script.seen(), QStringList{QStringLiteral("Ondrel Settings: ")});
  ASSERT_NE(window_.settings_dialog(), nullptr);
  EXPECT_EQ(window_.settings_dialog()->tabs()->currentIndex(), SettingsDialog::QUICK_SPEAK_TAB);
  EXPECT_EQ(window_.focusWidget(), window_.text_input()) << "typing goes on where it was";
}

TEST_F(MainWindowQuickSpeakTest, AMissingVirtualMicrophoneLeadsToTheGuide) {
  // The microphone is reported missing and creation is made available, so clicking the Mic
  // indicator opens the setup guide.
  QSignalSpy create(&window_, &MainWindow::virtual_microphone_create_requested);
  window_.update_virtual_mic_status(false);
  window_.set_virtual_microphone_creation_available(true);
  auto *indicator = window_.service_status_bar()->get_indicator(QStringLiteral("Mic"));
  ASSERT_NE(indicator, nullptr);
  bool pressed_create = false;
  // The guide is up while the click is still being handled, so a 5 ms timer polls for it. On first
  // sight the timer presses create, reports success through the window, checks the result label
  // and accepts the guide.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto *guide = window_.virtual_mic_setup_dialog();
    if (!guide || !guide->isVisible()) return;
    if (!pressed_create) {
      guide->create_microphone_button()->click();
      pressed_create = true;
      window_.report_virtual_microphone_created(true, QStringLiteral("Ondrel Microphone is ready"));
      EXPECT_EQ(guide->create_result_label()->text(), QStringLiteral("Ondrel Microphone is ready"));
      guide->accept();
    }
  });
  poll.start();
  QTest::mouseClick(indicator, Qt::LeftButton);
  EXPECT_TRUE(pressed_create);
  EXPECT_EQ(create.count(), 1);
  // Once the guide is accepted, the window no longer holds it.
  EXPECT_EQ(window_.virtual_mic_setup_dialog(), nullptr);

  // A connected microphone opens nothing.
  window_.update_virtual_mic_status(true, QStringLiteral("Ondrel Virtual Cable"));
  pressed_create = false;
  QTest::mouseClick(indicator, Qt::LeftButton);
  EXPECT_FALSE(pressed_create);
}

}  // namespace
}  // namespace ondrel
