#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QPushButton>
#include <QWidget>

namespace ondrel {

// The 28-pixel title bar of the frameless main window: icon, title, minimise, maximise and
// close; dragging it moves the window and a double click toggles maximised.
class CustomTitleBar : public QWidget {
  Q_OBJECT

 public:
  explicit CustomTitleBar(QWidget *window);

  void update_maximize_state(bool is_maximized);
  bool is_maximized() const { return maximized_; }
  void toggle_maximize();

  QPushButton *minimize_button() const { return minimize_button_; }
  QPushButton *maximize_button() const { return maximize_button_; }
  QPushButton *close_button() const { return close_button_; }

 Q_SIGNALS:
  // Asked of the window: hide to the tray (a window without a tray minimises normally).
  void minimize_requested();
  // Asked of the window before it is enlarged (true) and after it is restored (false).
  void maximized_layout_requested(bool maximized);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  QWidget *window_ = nullptr;
  QPoint drag_offset_;
  bool dragging_ = false;
  bool maximized_ = false;
  // Maximised by the title bar itself (see toggle_maximize), with the geometry to go back to.
  bool self_maximized_ = false;
  QRect restore_geometry_;
  QPushButton *minimize_button_ = nullptr;
  QPushButton *maximize_button_ = nullptr;
  QPushButton *close_button_ = nullptr;
};

}  // namespace ondrel
