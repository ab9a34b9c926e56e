#pragma once

#include <optional>

#include <QLabel>
#include <QPixmap>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "models/service_enums.h"

namespace ondrel {

// How an indicator shows health: a coloured emoji (the main window's choice) or a small
// drawn dot, for places where emoji fonts are missing or too large.
enum class IndicatorMode { EMOJI, DOT };

// One service's health in the status bar: a symbol and the service name. Clicking it reports
// the name; while speech is generated the TTS indicator pulses.
class ServiceStatusIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit ServiceStatusIndicator(const QString &service_name, QWidget *parent = nullptr)
      : ServiceStatusIndicator(service_name, IndicatorMode::EMOJI, parent) {}
  ServiceStatusIndicator(const QString &service_name, IndicatorMode mode, QWidget *parent = nullptr);

  void update_status(const ServiceStatusInfo &info);
  void set_loading(bool loading);
  void set_pulsing(bool pulsing);
  std::optional<ServiceStatusInfo> get_current_status() const { return status_; }
  bool is_loading() const { return loading_; }
  bool is_pulsing() const { return pulsing_; }
  void cleanup();

  QString service_name() const { return service_name_; }
  IndicatorMode mode() const { return mode_; }
  // The emoji shown (emoji mode) and the dot's colour (dot mode, e.g. "#28a745").
  QString symbol() const { return symbol_label_->text(); }
  QString dot_color() const { return dot_color_; }
  QPixmap dot_image() const;
  double pulse_opacity() const { return pulse_opacity_; }
  void refresh_tool_tip();

  static QString format_uptime(double seconds);

 Q_SIGNALS:
  void status_clicked(const QString &service_name);

 protected:
  void mousePressEvent(QMouseEvent *event) override;

 private:
  void redraw_symbol();

  QString service_name_;
  IndicatorMode mode_ = IndicatorMode::EMOJI;
  QString dot_color_;
  std::optional<ServiceStatusInfo> status_;
  bool loading_ = false;
  bool pulsing_ = false;
  double pulse_opacity_ = 1.0;
  QLabel *symbol_label_ = nullptr;
  QLabel *name_label_ = nullptr;
  QTimer *pulse_timer_ = nullptr;
  QTimer tool_tip_timer_;
};

// The row of indicators at the right end of the status bar.
class ServiceStatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit ServiceStatusBar(QWidget *parent = nullptr) : ServiceStatusBar(IndicatorMode::EMOJI, parent) {}
  explicit ServiceStatusBar(IndicatorMode mode, QWidget *parent = nullptr);

  ServiceStatusIndicator *add_service(const QString &name);
  void update_service_status(const QString &name, const ServiceStatusInfo &info);
  void set_service_loading(const QString &name, bool loading);
  void set_service_pulsing(const QString &name, bool pulsing);
  ServiceStatusIndicator *get_indicator(const QString &name) const;
  int get_service_count() const { return names_.size(); }
  QStringList get_service_names() const { return names_; }
  bool remove_service(const QString &name);
  ServiceHealthStatus get_overall_health() const;
  void cleanup_all_services();

 Q_SIGNALS:
  void service_status_clicked(const QString &service_name);

 private:
  IndicatorMode mode_ = IndicatorMode::EMOJI;
  QStringList names_;
  QList<QPointer<ServiceStatusIndicator>> indicators_;
};

}  // namespace ondrel
