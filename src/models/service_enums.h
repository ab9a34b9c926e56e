/*
 * Declares the service status and health enums, one service's status record, one window
 * notification, and the main window's state record. The state record holds service records in a
 * map keyed by service name and notifications in an ordered list. Its methods keep both up to date
 * and summarise them for display and serialisation.
 */
#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include "models/error.h"

namespace ondrel {

// to_string gives each value its lower-case name, which to_dict writes.
enum class ServiceStatus { STOPPED, STARTING, RUNNING, STOPPING, ERROR };
enum class ServiceHealthStatus { HEALTHY, WARNING, ERROR, UNKNOWN };

QString to_string(ServiceStatus status);
QString to_string(ServiceHealthStatus health);

// One service's status as the window shows it.
struct ServiceStatusInfo {
  // Set to the map key when update_service_status creates the entry.
  QString service_name;
  ServiceStatus status = ServiceStatus::STOPPED;
  ServiceHealthStatus health_status = ServiceHealthStatus::UNKNOWN;
  // Stays invalid until update_service_status is called for a name that already exists; to_dict
  // writes an invalid value as an empty string.
  QDateTime last_check;
  QString error_message;
  // Empty when not known; to_dict writes null.
  std::optional<double> uptime_seconds;

  bool is_healthy() const { return health_status == ServiceHealthStatus::HEALTHY; }
  QString status_display() const;
  QString status_color() const;
};

struct NotificationMessage {
  QString id;
  QString title;
  QString message;
  ErrorSeverity severity = ErrorSeverity::INFO;
  QDateTime timestamp = QDateTime::currentDateTime();
  bool is_dismissible = true;
  // nullopt or 0 means the notification never expires by age.
  std::optional<int> auto_dismiss_seconds;
  QString action_text;
  QString action_callback;

  double age_seconds() const;
  bool should_auto_dismiss() const;
};

// The main window's state record.
struct UIState {
  // QMap keeps its keys sorted, so to_dict and the roll-ups visit services in name order.
  QMap<QString, ServiceStatusInfo> service_status;
  // Kept in the order added, oldest first; dismiss_notification removes by id.
  QList<NotificationMessage> notifications;
  bool always_on_top = true;
  bool compact_mode = true;
  QString theme_name = QStringLiteral("compact");
  bool is_generating = false;
  QString current_operation;
  std::optional<double> progress_percentage;
  bool window_visible = true;
  QString last_text_input;
  QString selected_voice = QStringLiteral("Default");
  double speech_speed = 1.0;
  QString current_emotion = QStringLiteral("neutral");
  bool emotion_enabled = true;
  int emotion_position = 0;

  void update_service_status(const QString &name, ServiceStatus status, ServiceHealthStatus health,
                             const QString &error_message = {});
  std::optional<ServiceStatusInfo> get_service_status(const QString &name) const;
  QString add_notification(const QString &title, const QString &message, ErrorSeverity severity = ErrorSeverity::INFO,
                           std::optional<int> auto_dismiss_seconds = std::nullopt, const QString &action_text = {},
                           const QString &action_callback = {});
  bool dismiss_notification(const QString &id);
  void clear_expired_notifications();
  QList<NotificationMessage> get_critical_notifications() const;
  bool has_service_errors() const;
  ServiceHealthStatus get_overall_service_health() const;
  QVariantMap to_dict() const;
};

}  // namespace ondrel
