#include "ui/components/resize_grips.h"

#include <QMouseEvent>

namespace ondrel {

ResizeGrip::ResizeGrip(QWidget *window, bool moves_left, bool moves_top, bool moves_right, bool moves_bottom)
    : QWidget(window),
      window_(window),
      moves_left_(moves_left),
      moves_top_(moves_top),
      moves_right_(moves_right),
      moves_bottom_(moves_bottom) {
  setAttribute(Qt::WA_NoSystemBackground, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setFocusPolicy(Qt::NoFocus);
}

void ResizeGrip::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !window_) {
    QWidget::mousePressEvent(event);
    return;
  }
  resizing_ = true;
  start_mouse_ = event->globalPosition().toPoint();
  start_geometry_ = window_->geometry();
  event->accept();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent *event) {
  if (!resizing_ || event->buttons() != Qt::LeftButton || !window_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint delta = event->globalPosition().toPoint() - start_mouse_;
  const int dx = delta.x();
  const int dy = delta.y();
  const int min_width = window_->minimumWidth();
  const int min_height = window_->minimumHeight();
  QRect geometry = start_geometry_;
  // Each side moves on its own; a side that would shrink below the minimum stays put.
  if (moves_left_ && start_geometry_.width() - dx >= min_width) geometry.setLeft(start_geometry_.left() + dx);
  if (moves_right_ && start_geometry_.width() + dx >= min_width) geometry.setWidth(start_geometry_.width() + dx);
  if (moves_top_ && start_geometry_.height() - dy >= min_height) geometry.setTop(start_geometry_.top() + dy);
  if (moves_bottom_ && start_geometry_.height() + dy >= min_height) {
    geometry.setHeight(start_geometry_.height() + dy);
  }
  // The maximum size still holds; keep the fixed side where it is when clamping.
  const int width = std::min(geometry.width(), window_->maximumWidth());
  const int height = std::min(geometry.height(), window_->maximumHeight());
  if (moves_left_ && width != geometry.width()) geometry.setLeft(geometry.right() - width + 1);
  if (moves_top_ && height != geometry.height()) geometry.setTop(geometry.bottom() - height + 1);
  geometry.setSize({width, height});
  window_->setGeometry(geometry);
  event->accept();
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    resizing_ = false;
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

SideGrip::SideGrip(QWidget *window, const QString &edge)
    : ResizeGrip(window, edge == QLatin1String("left"), edge == QLatin1String("top"), edge == QLatin1String("right"),
                 edge == QLatin1String("bottom")),
      edge_(edge) {
  setObjectName(QStringLiteral("side_grip_%1").arg(edge));
  setAccessibleName(QStringLiteral("Resize %1 edge").arg(edge));
  const bool horizontal = edge == QLatin1String("left") || edge == QLatin1String("right");
  setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  if (horizontal) {
    setFixedWidth(GRIP_SIZE);
  } else {
    setFixedHeight(GRIP_SIZE);
  }
}

CornerGrip::CornerGrip(QWidget *window, const QString &corner)
    : ResizeGrip(window, corner.endsWith(QLatin1String("left")), corner.startsWith(QLatin1String("top")),
                 corner.endsWith(QLatin1String("right")), corner.startsWith(QLatin1String("bottom"))),
      corner_(corner) {
  setObjectName(QStringLiteral("corner_grip_%1").arg(corner));
  setAccessibleName(QStringLiteral("Resize %1 corner").arg(QString(corner).replace(QLatin1Char('_'), QLatin1Char(' '))));
  const bool falling = corner == QLatin1String("top_left") || corner == QLatin1String("bottom_right");
  setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
  setFixedSize(GRIP_SIZE, GRIP_SIZE);
}

}  // namespace ondrel
