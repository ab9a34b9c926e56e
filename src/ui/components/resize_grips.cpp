#include "ui/components/resize_grips.h"

#include <algorithm>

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
  const QRect &start = start_geometry_;
  const QSize min_size = window_->minimumSize();
  const QSize max_size = window_->maximumSize().expandedTo(min_size);
  // Each side moves on its own and the opposite side stays put. A drag past a size limit stops
  // the side at that limit: pointer motion arrives in jumps, so refusing the whole step would
  // leave the window short of the limit (or snap it back to where the drag began).
  const auto bounded_width = [&](int width) { return std::clamp(width, min_size.width(), max_size.width()); };
  const auto bounded_height = [&](int height) { return std::clamp(height, min_size.height(), max_size.height()); };
  QRect geometry = start;
  if (moves_left_) {
    const int width = bounded_width(start.width() - delta.x());
    geometry.setLeft(start.left() + start.width() - width);
  }
  if (moves_right_) geometry.setWidth(bounded_width(start.width() + delta.x()));
  if (moves_top_) {
    const int height = bounded_height(start.height() - delta.y());
    geometry.setTop(start.top() + start.height() - height);
  }
  if (moves_bottom_) geometry.setHeight(bounded_height(start.height() + delta.y()));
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
