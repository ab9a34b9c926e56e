#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include "support/temp_root.h"
#include "ui/components/custom_title_bar.h"
#include "ui/components/resize_grips.h"
#include "ui/main_window.h"

namespace ondrel {
namespace {

// Sends a mouse event at a global position, as a real pointer would.
void send_mouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                Qt::MouseButtons held) {
  const QPointF local = target->mapFromGlobal(QPointF(global));
  QMouseEvent event(type, local, QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Presses on |widget| at |local|, moves by |delta| with the left button held, releases.
void drag(QWidget *widget, const QPoint &local, const QPoint &delta) {
  const QPoint start = widget->mapToGlobal(local);
  send_mouse(widget, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseMove, start + delta / 2, Qt::NoButton, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseMove, start + delta, Qt::NoButton, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
}

class WindowChromeTest : public ::testing::Test {
 protected:
  WindowChromeTest() {
    window_.show();
    window_.setGeometry(200, 150, 400, 220);
    QApplication::processEvents();
  }
  ~WindowChromeTest() override {
    window_.set_force_quit(true);
    window_.close();
  }
  QWidget *grip(const QString &name) const { return window_.findChild<QWidget *>(name); }

  test::TempAppRoot root_;
  MainWindow window_;
};

TEST_F(WindowChromeTest, TitleBarLayout) {
  auto *bar = window_.title_bar();
  EXPECT_EQ(bar->objectName(), QStringLiteral("custom_title_bar"));
  EXPECT_EQ(bar->height(), 28);
  EXPECT_EQ(bar->minimize_button()->toolTip(), QStringLiteral("Minimize"));
  EXPECT_EQ(bar->maximize_button()->text(), QString::fromUtf8("\u25A1"));
  EXPECT_EQ(bar->close_button()->size(), QSize(32, 24));
}

TEST_F(WindowChromeTest, DraggingTheTitleBarMovesTheWindow) {
  const QPoint before = window_.pos();
  drag(window_.title_bar(), QPoint(60, 10), QPoint(70, 40));
  EXPECT_EQ(window_.pos(), before + QPoint(70, 40));
  EXPECT_EQ(window_.size(), QSize(400, 220));
  // A right-button drag does not move it.
  const QPoint start = window_.title_bar()->mapToGlobal(QPoint(60, 10));
  send_mouse(window_.title_bar(), QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
  send_mouse(window_.title_bar(), QEvent::MouseMove, start + QPoint(30, 30), Qt::NoButton, Qt::RightButton);
  send_mouse(window_.title_bar(), QEvent::MouseButtonRelease, start, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(window_.pos(), before + QPoint(70, 40));
}

TEST_F(WindowChromeTest, DoubleClickMaximisesAndRestores) {
  auto *bar = window_.title_bar();
  QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(60, 10));
  EXPECT_TRUE(bar->is_maximized());
  EXPECT_EQ(bar->maximize_button()->text(), QString::fromUtf8("\u2750"));
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Restore"));
  // Maximised, the compact limits give way: the window takes the screen's free area and the
  // text field the room (it stayed 600 x 300 with a 100 px field).
  const QRect area = window_.screen()->availableGeometry();
  EXPECT_EQ(window_.geometry(), area);
  QApplication::processEvents();
  EXPECT_GT(window_.text_input()->height(), 100);
  QTest::mouseClick(bar->maximize_button(), Qt::LeftButton);
  EXPECT_FALSE(bar->is_maximized());
  EXPECT_EQ(bar->maximize_button()->toolTip(), QStringLiteral("Maximize"));
  // Restored, the compact window and its limits are back.
  EXPECT_EQ(window_.geometry(), QRect(200, 150, 400, 220));
  EXPECT_EQ(window_.maximumSize(), QSize(600, 300));
  EXPECT_EQ(window_.text_input()->maximumHeight(), 100);
  // Maximising from outside updates the button too.
  window_.showMaximized();
  QApplication::processEvents();
  EXPECT_TRUE(bar->is_maximized());
  window_.showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(bar->is_maximized());
}

TEST_F(WindowChromeTest, MinimiseWithoutTrayMinimisesNormally) {
  ASSERT_EQ(window_.tray_icon(), nullptr);  // no tray on the offscreen platform
  QTest::mouseClick(window_.title_bar()->minimize_button(), Qt::LeftButton);
  EXPECT_TRUE(window_.isMinimized());
}

TEST_F(WindowChromeTest, EachGripResizesItsSides) {
  const QRect start(200, 150, 400, 220);
  const struct {
    const char *grip;
    QPoint delta;
    QRect expected;
  } cases[] = {
      {"side_grip_right", {50, 30}, QRect(200, 150, 450, 220)},
      {"side_grip_left", {-40, 0}, QRect(160, 150, 440, 220)},
      {"side_grip_bottom", {0, 30}, QRect(200, 150, 400, 250)},
      {"side_grip_top", {0, 10}, QRect(200, 160, 400, 210)},
      {"corner_grip_top_left", {20, 10}, QRect(220, 160, 380, 210)},
      {"corner_grip_top_right", {30, -20}, QRect(200, 130, 430, 240)},
      {"corner_grip_bottom_left", {-30, 20}, QRect(170, 150, 430, 240)},
      {"corner_grip_bottom_right", {40, 20}, QRect(200, 150, 440, 240)},
      // Limits: the left edge stops at the minimum width with the right side fixed, also when
      // the pointer jumps far past it...
      {"side_grip_left", {200, 0}, QRect(280, 150, 320, 220)},
      {"side_grip_left", {80, 0}, QRect(280, 150, 320, 220)},
      // ...and a corner grows up to the maximum size.
      {"corner_grip_bottom_right", {500, 500}, QRect(200, 150, 600, 300)},
      // One side of a corner may stop at its limit while the other goes on.
      {"corner_grip_bottom_right", {-100, 40}, QRect(200, 150, 320, 260)},
      {"corner_grip_top_left", {10, 200}, QRect(210, 170, 390, 200)},
  };
  for (const auto &c : cases) {
    window_.setGeometry(start);
    QApplication::processEvents();
    auto *widget = grip(QString::fromLatin1(c.grip));
    ASSERT_NE(widget, nullptr) << c.grip;
    drag(widget, QPoint(2, 2), c.delta);
    EXPECT_EQ(window_.geometry(), c.expected) << c.grip << " by " << c.delta.x() << "," << c.delta.y();
  }
}

TEST_F(WindowChromeTest, GripCursors) {
  EXPECT_EQ(grip("side_grip_left")->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(grip("side_grip_top")->cursor().shape(), Qt::SizeVerCursor);
  EXPECT_EQ(grip("corner_grip_top_left")->cursor().shape(), Qt::SizeFDiagCursor);
  EXPECT_EQ(grip("corner_grip_top_right")->cursor().shape(), Qt::SizeBDiagCursor);
}

}  // namespace
}  // namespace ondrel
