// What the main window shows, photographed on a real X server (Xvfb) in the shipped themes:
// a long failure read whole in the status line, the Stop icon on both themes, and the text
// field given the room of a maximised window. The screenshots are kept in the temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/custom_title_bar.h"
#include "ui/main_window.h"
#include "ui/styles/theme_switch.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString screenshot_path(const QString &name) { return QDir(QDir::tempPath()).filePath(name); }

// The part of the screen a widget covers, as the X server shows it.
QImage on_screen(QWidget *widget, const QString &shot) {
  const QImage screen(shot);
  return screen.copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
}

class WindowLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::copy_shipped_styles(root_.path());
    REQUIRE_X_SERVER();
    window_ = std::make_unique<MainWindow>();
    window_->show_and_raise();
    window_->setGeometry(QRect(200, 150, 400, 220));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(switch_theme(window_.get(), QStringLiteral("dark")));
    test::x11_pump(300ms);
  }
  void TearDown() override {
    if (!window_) return;
    window_->set_force_quit(true);
    window_->close();
    window_.reset();
  }

  // Saves the whole screen and returns the window's part of it, saved beside it.
  QImage photograph(const QString &name) {
    test::x11_pump(300ms);
    const QString shot = screenshot_path(name);
    EXPECT_TRUE(test::x11_screenshot(shot));
    const QImage window = on_screen(window_.get(), shot);
    window.save(shot);
    std::cout << "Screenshot: " << shot.toStdString() << "\n";
    return window;
  }

  test::TempAppRoot root_;
  std::unique_ptr<MainWindow> window_;
};

// The line used to cut the message at the window's edge ("Playing audio on speakers and v").
TEST_F(WindowLookTest, ALongFailureIsReadWholeInTheStatusLine) {
  const QString failure = QStringLiteral(
      "Playing audio on speakers and virtual microphone failed: the device 'Ondrel Virtual Cable' is no longer "
      "available");
  window_->set_generation_status(failure, false);
  photograph(QStringLiteral("ondrel_status_long_failure.png"));
  QLabel *line = window_->status_label();
  EXPECT_EQ(line->text(), failure);
  EXPECT_TRUE(line->isVisible());
  EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "every wrapped line is in view";
  const QRect in_window(line->mapTo(window_.get(), QPoint(0, 0)), line->size());
  EXPECT_TRUE(window_->rect().contains(in_window));
  EXPECT_GT(line->height(), line->fontMetrics().height() * 3 / 2) << "the message takes more than one line";
  // ...and the rest of the window keeps its place above it.
  EXPECT_TRUE(window_->title_bar()->isVisible());
  EXPECT_GE(window_->title_bar()->mapTo(window_.get(), QPoint(0, 0)).y(), 0);
  EXPECT_GE(window_->text_input()->height(), 60);
  EXPECT_LT(window_->statusBar()->height(), window_->height() / 2);
}

// The platform's stop icon is a black square: on the dark theme it could not be seen.
TEST_F(WindowLookTest, TheStopIconShowsOnBothThemes) {
  auto *button = window_->findChild<QPushButton *>(QStringLiteral("generate_button"));
  ASSERT_NE(button, nullptr);
  window_->set_speaking(true);
  for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
    SCOPED_TRACE(theme.toStdString());
    ASSERT_TRUE(switch_theme(window_.get(), theme));
    window_->set_speaking(true);
    const QImage window = photograph(QStringLiteral("ondrel_stop_icon_%1.png").arg(theme));
    const QImage icon = window.copy(QRect(button->mapTo(window_.get(), QPoint(0, 0)), button->size()));
    int red = 0;
    for (int y = 0; y < icon.height(); ++y) {
      for (int x = 0; x < icon.width(); ++x) {
        const QColor colour = icon.pixelColor(x, y);
        if (colour.red() > 150 && colour.green() < 110 && colour.blue() < 110) ++red;
      }
    }
    EXPECT_GT(red, 20) << "the stop square stands out from the button";
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop speaking (Esc)"));
  }
}

// Maximised, the window stayed 600 x 300 with a text field of 100 pixels.
TEST_F(WindowLookTest, MaximisedTheTextFieldTakesTheRoom) {
  const QRect area = window_->screen()->availableGeometry();
  test::x11_click_on(window_->title_bar()->maximize_button());
  ASSERT_TRUE(test::process_events_until([&] { return window_->geometry() == area; }, 5s));
  test::x11_pump(300ms);
  EXPECT_GT(window_->text_input()->height(), area.height() / 2) << window_->text_input()->height();
  EXPECT_GT(window_->text_input()->width(), area.width() / 2);
  photograph(QStringLiteral("ondrel_maximised.png"));

  test::x11_click_on(window_->title_bar()->maximize_button());
  ASSERT_TRUE(test::process_events_until([&] { return window_->geometry() == QRect(200, 150, 400, 220); }, 5s));
  EXPECT_LE(window_->text_input()->height(), 100);
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
