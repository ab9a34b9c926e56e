#include "ui/components/custom_title_bar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include "utils/portable_paths.h"

namespace ondrel {

namespace {
QPushButton *make_button(QWidget *parent, const QString &object_name, const QString &text, const QString &tool_tip) {
  auto *button = new QPushButton(text, parent);
  button->setObjectName(object_name);
  button->setFixedSize(32, 24);
  button->setToolTip(tool_tip);
  button->setAccessibleName(tool_tip);
  button->setFocusPolicy(Qt::NoFocus);  // window chrome stays out of the tab order
  return button;
}
}  // namespace

CustomTitleBar::CustomTitleBar(QWidget *window) : QWidget(window), window_(window) {
  setObjectName(QStringLiteral("custom_title_bar"));
  setAccessibleName(QStringLiteral("Title bar"));
  setFixedHeight(28);
  setAttribute(Qt::WA_StyledBackground, true);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 0, 0);
  layout->setSpacing(4);

  const QString icon_path = get_resource_path(QStringLiteral("icon/Ondrel.png"));
  if (QFileInfo::exists(icon_path)) {
    QPixmap icon(icon_path);
    if (!icon.isNull()) {
      auto *icon_label = new QLabel(this);
      icon_label->setObjectName(QStringLiteral("title_icon"));
      icon_label->setAccessibleName(QStringLiteral("Ondrel icon"));
      icon_label->setPixmap(icon.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      layout->addWidget(icon_label);
    }
  }
  auto *title = new QLabel(QStringLiteral("Ondrel"), this);
  title->setObjectName(QStringLiteral("title_label"));
  title->setAccessibleName(QStringLiteral("Window title"));
  layout->addWidget(title);
  layout->addStretch();

  minimize_button_ = make_button(this, QStringLiteral("minimize_button"), QString::fromUtf8("\u2212"),
                                 QStringLiteral("Minimize"));
  maximize_button_ = make_button(this, QStringLiteral("maximize_button"), QString::fromUtf8("\u25A1"),
                                 QStringLiteral("Maximize"));
  close_button_ = make_button(this, QStringLiteral("close_button"), QString::fromUtf8("\u00D7"),
                              QStringLiteral("Close"));
  layout->addWidget(minimize_button_);
  layout->addWidget(maximize_button_);
  layout->addWidget(close_button_);

  connect(minimize_button_, &QPushButton::clicked, this, [this] {
    if (receivers(SIGNAL(minimize_requested())) > 0) {
      Q_EMIT minimize_requested();
    } else if (window_) {
      window_->showMinimized();
    }
  });
  connect(maximize_button_, &QPushButton::clicked, this, &CustomTitleBar::toggle_maximize);
  connect(close_button_, &QPushButton::clicked, this, [this] {
    if (window_) window_->close();
  });
}

void CustomTitleBar::update_maximize_state(bool is_maximized) {
  maximized_ = is_maximized;
  maximize_button_->setText(is_maximized ? QString::fromUtf8("\u2750") : QString::fromUtf8("\u25A1"));
  maximize_button_->setToolTip(is_maximized ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
  maximize_button_->setAccessibleName(maximize_button_->toolTip());
}

// The title bar sizes the window itself rather than asking the window system for the maximised
// state: without a window manager (a bare X server, some kiosk sessions) that request changes
// nothing, and a frameless window would stay small with its button saying "Restore". The
// largest size the window allows is placed at the top-left of the screen's free area.
void CustomTitleBar::toggle_maximize() {
  if (!window_) return;
  if (maximized_) {
    if (window_->isMaximized()) {
      window_->showNormal();  // maximised by the system: let it restore
    } else if (self_maximized_ && restore_geometry_.isValid()) {
      window_->setGeometry(restore_geometry_);
      Q_EMIT maximized_layout_requested(false);
    }
    self_maximized_ = false;
    update_maximize_state(false);
    return;
  }
  restore_geometry_ = window_->geometry();
  // The window lifts its compact limits first, so the whole free area is its to take.
  Q_EMIT maximized_layout_requested(true);
  const QRect area = window_->screen() ? window_->screen()->availableGeometry() : window_->geometry();
  const QSize size = window_->maximumSize().boundedTo(area.size()).expandedTo(window_->minimumSize());
  window_->setGeometry(QRect(area.topLeft(), size));
  self_maximized_ = true;
  update_maximize_state(true);
}

void CustomTitleBar::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && window_) {
    drag_offset_ = event->globalPosition().toPoint() - window_->frameGeometry().topLeft();
    dragging_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent *event) {
  if (dragging_ && event->buttons() == Qt::LeftButton && window_) {
    window_->move(event->globalPosition().toPoint() - drag_offset_);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    toggle_maximize();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace ondrel
