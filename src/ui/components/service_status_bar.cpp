#include "ui/components/service_status_bar.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "utils/logging.h"

namespace ondrel {

ServiceStatusIndicator::ServiceStatusIndicator(const QString &service_name, IndicatorMode mode, QWidget *parent)
    : QWidget(parent), service_name_(service_name), mode_(mode) {
  setObjectName(QStringLiteral("service_indicator_%1").arg(service_name));
  setAccessibleName(QStringLiteral("%1 service status").arg(service_name));
  setCursor(Qt::PointingHandCursor);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(4);
  symbol_label_ = new QLabel(this);
  if (mode_ == IndicatorMode::DOT) {
    symbol_label_->setFixedSize(12, 12);
    symbol_label_->setScaledContents(true);
  } else {
    symbol_label_->setFixedSize(16, 16);
    symbol_label_->setAlignment(Qt::AlignCenter);
    QFont symbol_font = symbol_label_->font();
    symbol_font.setPointSize(10);
    symbol_label_->setFont(symbol_font);
  }
  symbol_label_->setAccessibleName(QStringLiteral("%1 status symbol").arg(service_name));
  name_label_ = new QLabel(service_name, this);
  QFont name_font = name_label_->font();
  name_font.setPointSize(7);
  name_label_->setFont(name_font);
  name_label_->setProperty("class", QStringLiteral("caption"));
  name_label_->setAccessibleName(QStringLiteral("%1 service name").arg(service_name));
  layout->addWidget(symbol_label_);
  layout->addWidget(name_label_);
  layout->addStretch();
  redraw_symbol();
  refresh_tool_tip();
  tool_tip_timer_.setInterval(5000);
  connect(&tool_tip_timer_, &QTimer::timeout, this, &ServiceStatusIndicator::refresh_tool_tip);
  tool_tip_timer_.start();
}

void ServiceStatusIndicator::update_status(const ServiceStatusInfo &info) {
  status_ = info;
  redraw_symbol();
  name_label_->setProperty("status", info.is_healthy() ? QStringLiteral("success") : QStringLiteral("error"));
  name_label_->style()->unpolish(name_label_);
  name_label_->style()->polish(name_label_);
  refresh_tool_tip();
}

void ServiceStatusIndicator::set_loading(bool loading) {
  loading_ = loading;
  redraw_symbol();
}

void ServiceStatusIndicator::set_pulsing(bool pulsing) {
  if (pulsing == pulsing_) return;
  pulsing_ = pulsing;
  if (pulsing) {
    if (!pulse_timer_) {
      pulse_timer_ = new QTimer(this);
      pulse_timer_->setInterval(500);
      connect(pulse_timer_, &QTimer::timeout, this, [this] {
        pulse_opacity_ = pulse_opacity_ > 0.7 ? 0.4 : 1.0;
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(symbol_label_->graphicsEffect());
        if (!effect) {
          effect = new QGraphicsOpacityEffect(symbol_label_);
          symbol_label_->setGraphicsEffect(effect);
        }
        effect->setOpacity(pulse_opacity_);
      });
    }
    pulse_timer_->start();
  } else {
    if (pulse_timer_) pulse_timer_->stop();
    pulse_opacity_ = 1.0;
    symbol_label_->setGraphicsEffect(nullptr);
  }
}

void ServiceStatusIndicator::cleanup() {
  if (pulse_timer_) pulse_timer_->stop();
  tool_tip_timer_.stop();
}

void ServiceStatusIndicator::redraw_symbol() {
  // Loading overrides the health; no status yet reads as unknown.
  const ServiceHealthStatus health = status_ ? status_->health_status : ServiceHealthStatus::UNKNOWN;
  if (mode_ == IndicatorMode::DOT) {
    if (loading_) {
      dot_color_ = QStringLiteral("#ffc107");
    } else {
      switch (health) {
        case ServiceHealthStatus::HEALTHY: dot_color_ = QStringLiteral("#28a745"); break;
        case ServiceHealthStatus::WARNING: dot_color_ = QStringLiteral("#ffc107"); break;
        case ServiceHealthStatus::ERROR: dot_color_ = QStringLiteral("#dc3545"); break;
        case ServiceHealthStatus::UNKNOWN: dot_color_ = QStringLiteral("#6c757d"); break;
      }
    }
    symbol_label_->setPixmap(dot_image());
    return;
  }
  QString symbol = QString::fromUtf8("\u26AA");
  if (loading_) {
    symbol = QString::fromUtf8("\U0001F7E1");
  } else {
    switch (health) {
      case ServiceHealthStatus::HEALTHY: symbol = QString::fromUtf8("\U0001F7E2"); break;
      case ServiceHealthStatus::WARNING: symbol = QString::fromUtf8("\u26A0\uFE0F"); break;
      case ServiceHealthStatus::ERROR: symbol = QString::fromUtf8("\U0001F534"); break;
      case ServiceHealthStatus::UNKNOWN: break;
    }
  }
  symbol_label_->setText(symbol);
}

QPixmap ServiceStatusIndicator::dot_image() const {
  QPixmap image(12, 12);
  image.fill(Qt::transparent);
  if (dot_color_.isEmpty()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(dot_color_));
  painter.drawEllipse(1, 1, 10, 10);
  return image;
}

QString ServiceStatusIndicator::format_uptime(double seconds) {
  // Whole numbers round half to even (150 s is "2m").
  if (seconds < 60) return QStringLiteral("%1s").arg(std::nearbyint(seconds), 0, 'f', 0);
  if (seconds < 3600) return QStringLiteral("%1m").arg(std::nearbyint(seconds / 60.0), 0, 'f', 0);
  if (seconds < 86400) return QStringLiteral("%1h").arg(seconds / 3600.0, 0, 'f', 1);
  return QStringLiteral("%1d").arg(seconds / 86400.0, 0, 'f', 1);
}

void ServiceStatusIndicator::refresh_tool_tip() {
  if (!status_) {
    setToolTip(QStringLiteral("%1: Status unknown").arg(service_name_));
    return;
  }
  QStringList lines{QStringLiteral("<b>%1</b>").arg(service_name_.toHtmlEscaped()),
                    QStringLiteral("Status: %1").arg(status_->status_display().toHtmlEscaped())};
  if (status_->last_check.isValid()) {
    lines << QStringLiteral("Last check: %1s ago").arg(status_->last_check.secsTo(QDateTime::currentDateTime()));
  }
  if (!status_->error_message.isEmpty()) lines << QStringLiteral("Error: %1").arg(status_->error_message.toHtmlEscaped());
  if (status_->uptime_seconds) {
    // The uptime was measured at the check: it has grown since, as the tip is refreshed.
    double uptime = *status_->uptime_seconds;
    if (status_->last_check.isValid()) {
      uptime += std::max<qint64>(0, status_->last_check.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    }
    lines << QStringLiteral("Uptime: %1").arg(format_uptime(uptime));
  }
  setToolTip(lines.join(QStringLiteral("<br>")));
}

void ServiceStatusIndicator::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    Q_EMIT status_clicked(service_name_);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

ServiceStatusBar::ServiceStatusBar(IndicatorMode mode, QWidget *parent) : QWidget(parent), mode_(mode) {
  setObjectName(QStringLiteral("service_status_bar"));
  setAccessibleName(QStringLiteral("Service status"));
  setProperty("class", QStringLiteral("service-status-bar"));
  setMaximumHeight(20);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(8);
  layout->addStretch();
}

ServiceStatusIndicator *ServiceStatusBar::add_service(const QString &name) {
  if (auto *existing = get_indicator(name)) {
    get_logger("ServiceStatusBar")->warn("Service {} already exists in status bar", name);
    return existing;
  }
  auto *indicator = new ServiceStatusIndicator(name, mode_, this);
  connect(indicator, &ServiceStatusIndicator::status_clicked, this, &ServiceStatusBar::service_status_clicked);
  layout()->addWidget(indicator);
  names_.append(name);
  indicators_.append(indicator);
  return indicator;
}

void ServiceStatusBar::update_service_status(const QString &name, const ServiceStatusInfo &info) {
  auto *indicator = get_indicator(name);
  if (!indicator) indicator = add_service(name);
  indicator->update_status(info);
}

void ServiceStatusBar::set_service_loading(const QString &name, bool loading) {
  if (auto *indicator = get_indicator(name)) indicator->set_loading(loading);
}

void ServiceStatusBar::set_service_pulsing(const QString &name, bool pulsing) {
  if (auto *indicator = get_indicator(name)) indicator->set_pulsing(pulsing);
}

ServiceStatusIndicator *ServiceStatusBar::get_indicator(const QString &name) const {
  const int index = names_.indexOf(name);
  return index < 0 ? nullptr : indicators_.at(index).data();
}

bool ServiceStatusBar::remove_service(const QString &name) {
  const int index = names_.indexOf(name);
  if (index < 0) return false;
  if (auto *indicator = indicators_.at(index).data()) {
    indicator->cleanup();
    layout()->removeWidget(indicator);
    indicator->deleteLater();
  }
  names_.removeAt(index);
  indicators_.removeAt(index);
  return true;
}

ServiceHealthStatus ServiceStatusBar::get_overall_health() const {
  bool any_error = false, any_warning = false, any_healthy = false;
  for (const auto &indicator : indicators_) {
    if (!indicator) continue;
    const auto status = indicator->get_current_status();
    if (!status) continue;
    any_error |= status->health_status == ServiceHealthStatus::ERROR;
    any_warning |= status->health_status == ServiceHealthStatus::WARNING;
    any_healthy |= status->health_status == ServiceHealthStatus::HEALTHY;
  }
  if (any_error) return ServiceHealthStatus::ERROR;
  if (any_warning) return ServiceHealthStatus::WARNING;
  if (any_healthy) return ServiceHealthStatus::HEALTHY;
  return ServiceHealthStatus::UNKNOWN;
}

void ServiceStatusBar::cleanup_all_services() {
  const QStringList names = names_;
  for (const auto &name : names) remove_service(name);
}

}  // namespace ondrel
