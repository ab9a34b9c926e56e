// Quick Speak as a user reaches it: the whole program on a real X server (Xvfb) with the
// sound rig, driven by real keys through xdotool. A phrase chosen with Ctrl+Space and its
// number is heard on both the speakers and the virtual cable.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/ondrel_app.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/quick_speak_menu.h"
#include "ui/components/virtual_mic_setup_dialog.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// How many distinct colours an image has: a blank or unpainted window has one or two.
int colour_count(const QImage &image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

QString screenshot_path(const char *name) { return QDir(QDir::tempPath()).filePath(QString::fromLatin1(name)); }

class QuickSpeakDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    spoken_ = std::make_unique<QSignalSpy>(window_, &MainWindow::text_generate_requested);
    test::x11_click_on(window_->text_input());
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Ctrl+Space, then the phrase's number, as key presses on the X server.
  void choose_phrase(const QString &number_key) {
    const auto before = spoken_->count();
    test::x11_key(QStringLiteral("ctrl+space"));
    ASSERT_TRUE(test::process_events_until(
        [&] { return window_->quick_speak_menu() && window_->quick_speak_menu()->isVisible(); }, 5s));
    test::x11_key(number_key);
    ASSERT_TRUE(test::process_events_until([&] { return spoken_->count() > before; }, 5s));
    // The menu is gone and the keyboard is back in the text field.
    ASSERT_TRUE(test::process_events_until([&] { return window_->text_input()->hasFocus(); }, 5s));
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
  std::unique_ptr<QSignalSpy> spoken_;
};

TEST_F(QuickSpeakDesktopTest, CtrlSpaceThenTwoIsHeardOnBothOutputs) {
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  test::x11_key(QStringLiteral("ctrl+space"));
  ASSERT_TRUE(test::process_events_until(
      [&] { return window_->quick_speak_menu() && window_->quick_speak_menu()->isVisible(); }, 5s));
  test::x11_pump(300ms);
  const QString menu_shot = screenshot_path("ondrel_quick_speak_menu.png");
  ASSERT_TRUE(test::x11_screenshot(menu_shot));
  EXPECT_GT(colour_count(QImage(menu_shot)), 20) << "see " << menu_shot.toStdString();
  EXPECT_EQ(window_->quick_speak_menu()->phrase_actions().at(1)->text(), QStringLiteral("&2  Thanks"));

  test::x11_key(QStringLiteral("2"));
  ASSERT_TRUE(test::process_events_until([&] { return spoken_->count() > 0; }, 5s));
  EXPECT_EQ(spoken_->at(0).at(0).toString(), QStringLiteral("Thank you very much!"));
  EXPECT_FALSE(window_->quick_speak_menu() && window_->quick_speak_menu()->isVisible());

  // "Thank you very much!" lasts about a second: most of it arrives on both outputs.
  EXPECT_TRUE(test::process_events_until(
      [&] { return test::spoken_seconds(speakers) > 0.6 && test::spoken_seconds(cable) > 0.6; }, 60s))
      << "speakers " << test::spoken_seconds(speakers) << " s, cable " << test::spoken_seconds(cable) << " s";
  test::process_events_until([] { return false; }, 1500ms);  // the rest of it
  const double on_speakers = test::spoken_seconds(speakers);
  const double on_cable = test::spoken_seconds(cable);
  EXPECT_LT(on_speakers, 4.0) << "one short phrase, spoken once";
  EXPECT_NEAR(on_speakers, on_cable, 0.3);
  speakers.stop();
  cable.stop();
  std::cout << "Heard " << on_speakers << " s on the speakers and " << on_cable << " s on the cable\n";
}

TEST_F(QuickSpeakDesktopTest, AnApostropheEndedTextTakesThePhraseAfterIt) {
  test::x11_type(QStringLiteral("Tell them'"));
  ASSERT_EQ(window_->text_input()->toPlainText(), QStringLiteral("Tell them'"));
  choose_phrase(QStringLiteral("7"));
  EXPECT_EQ(spoken_->at(0).at(0).toString(), QStringLiteral("Tell them' Be right back"));
  EXPECT_EQ(window_->text_input()->toPlainText(), QStringLiteral("Tell them' Be right back"));

  // An apostrophe inside the text is no prefix: the phrase replaces it.
  test::x11_key(QStringLiteral("Escape"));
  test::x11_type(QStringLiteral("Tell them I'm late"));
  choose_phrase(QStringLiteral("7"));
  ASSERT_EQ(spoken_->count(), 2);
  EXPECT_EQ(spoken_->at(1).at(0).toString(), QStringLiteral("Be right back"));
}

// After a phrase the field is ready for the next sentence: what is typed next is spoken on
// its own ("See you laterThank you very much!" was spoken, the cursor having stayed at the
// start), and an apostrophe prefix is kept for it.
TEST_F(QuickSpeakDesktopTest, TheNextSentenceTypedAfterAPhraseIsSpokenOnItsOwn) {
  choose_phrase(QStringLiteral("2"));
  ASSERT_EQ(spoken_->at(0).at(0).toString(), QStringLiteral("Thank you very much!"));
  EXPECT_EQ(window_->text_input()->toPlainText(), QStringLiteral("Thank you very much!")) << "the phrase stays in view";
  EXPECT_TRUE(window_->text_input()->hasFocus());
  test::x11_type(QStringLiteral("See you later"));
  test::x11_key(QStringLiteral("Return"));
  ASSERT_TRUE(test::process_events_until([&] { return spoken_->count() > 1; }, 5s));
  EXPECT_EQ(spoken_->at(1).at(0).toString(), QStringLiteral("See you later"));

  test::x11_type(QStringLiteral("Tell them'"));
  choose_phrase(QStringLiteral("7"));
  ASSERT_EQ(spoken_->count(), 3);
  ASSERT_EQ(spoken_->at(2).at(0).toString(), QStringLiteral("Tell them' Be right back"));
  test::x11_type(QStringLiteral("I am on my way"));
  test::x11_key(QStringLiteral("Return"));
  ASSERT_TRUE(test::process_events_until([&] { return spoken_->count() > 3; }, 5s));
  EXPECT_EQ(spoken_->at(3).at(0).toString(), QStringLiteral("Tell them' I am on my way"));

  // End keeps the phrase and writes on after it.
  choose_phrase(QStringLiteral("2"));
  test::x11_key(QStringLiteral("End"));
  test::x11_type(QStringLiteral(" Really."));
  EXPECT_TRUE(test::process_events_until(
      [&] { return window_->text_input()->toPlainText() == QStringLiteral("Thank you very much! Really."); }, 5s))
      << window_->text_input()->toPlainText().toStdString();
}

TEST(VirtualMicGuideDesktopTest, TheGuideOnScreen) {
  REQUIRE_X_SERVER();
  test::TempAppRoot root;
  VirtualMicSetupDialog guide;
  guide.move(40, 40);
  guide.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&guide));
  test::x11_pump(400ms);
  const QString shot = screenshot_path("ondrel_virtual_mic_setup.png");
  ASSERT_TRUE(test::x11_screenshot(shot));
  const QImage screen(shot);
  ASSERT_FALSE(screen.isNull());
  const QImage on_screen = screen.copy(QRect(guide.pos(), guide.size()));
  EXPECT_GT(colour_count(on_screen), 20) << "see " << shot.toStdString();
  EXPECT_EQ(on_screen.size(), guide.size());
  std::cout << "Guide screenshot: " << shot.toStdString() << "\n";
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
