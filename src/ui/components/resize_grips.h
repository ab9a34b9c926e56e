#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

namespace ondrel {

// Shared resize logic: which sides of the window a grip moves.
class ResizeGrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int GRIP_SIZE = 6;

 protected:
  ResizeGrip(QWidget *window, bool moves_left, bool moves_top, bool moves_right, bool moves_bottom);

  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  QWidget *window_ = nullptr;
  bool moves_left_, moves_top_, moves_right_, moves_bottom_;
  bool resizing_ = false;
  QPoint start_mouse_;
  QRect start_geometry_;
};

// An invisible grip along one edge: "left", "top", "right" or "bottom".
class SideGrip : public ResizeGrip {
  Q_OBJECT

 public:
  SideGrip(QWidget *window, const QString &edge);
  QString edge() const { return edge_; }

 private:
  QString edge_;
};

// An invisible 6 x 6 grip in a corner: "top_left", "top_right", "bottom_left", "bottom_right".
class CornerGrip : public ResizeGrip {
  Q_OBJECT

 public:
  CornerGrip(QWidget *window, const QString &corner);
  QString corner() const { return corner_; }

 private:
  QString corner_;
};

}  // namespace ondrel
