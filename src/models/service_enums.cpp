/*
 * Implements the main window's state record: service status entries keyed by name, a list of
 * notifications, and summaries of both for display and serialisation. update_service_status
 * creates or refreshes an entry, and the roll-ups read every entry. add_notification returns the
 * id that dismiss_notification takes. Notifications with an auto-dismiss limit leave the list only
 * when clear_expired_notifications runs. to_dict flattens the state into a QVariantMap, writing
 * enums as their names.
 */
#include "models/service_enums.h"

#include <QUuid>

namespace ondrel {

QString to_string(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::STOPPED: return QStringLiteral("stopped");
    case ServiceStatus::STARTING: return QStringLiteral("starting");
    case ServiceStatus::RUNNING: return QStringLiteral("running");
    case ServiceStatus::STOPPING: return QStringLiteral("stopping");
    case ServiceStatus::ERROR: return QStringLiteral("error");
  }
  // Reached only for a value outside the enumerators; such a value reads as "error".
  return QStringLiteral("error");
}

QString to_string(ServiceHealthStatus health) {
  switch (health) {
    case ServiceHealthStatus::HEALTHY: return QStringLiteral("healthy");
    case ServiceHealthStatus::WARNING: return QStringLiteral("warning");
    case ServiceHealthStatus::ERROR: return QStringLiteral("error");
    case ServiceHealthStatus::UNKNOWN: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

QString ServiceStatusInfo::status_display() const {
  // The checks run in order. A RUNNING service with ERROR or UNKNOWN health falls through to
  // "Offline", just as STOPPED does.
  if (status == ServiceStatus::RUNNING && health_status == ServiceHealthStatus::HEALTHY) return QStringLiteral("Online");
  if (status == ServiceStatus::RUNNING && health_status == ServiceHealthStatus::WARNING)
    return QStringLiteral("Running (Issues)");
  if (status == ServiceStatus::STARTING) return QStringLiteral("Starting...");
  if (status == ServiceStatus::STOPPING) return QStringLiteral("Stopping...");
  if (status == ServiceStatus::ERROR) return QStringLiteral("Error");
  return QStringLiteral("Offline");
}

QString ServiceStatusInfo::status_color() const {
  switch (health_status) {
    // The colour follows health only, not status, so a STOPPING service with HEALTHY health still
    // shows green. UNKNOWN health takes the grey default.
    case ServiceHealthStatus::HEALTHY: return QStringLiteral("#28a745");
    case ServiceHealthStatus::WARNING: return QStringLiteral("#ffc107");
    case ServiceHealthStatus::ERROR: return QStringLiteral("#dc3545");
    default: return QStringLiteral("#6c757d");
  }
}

double NotificationMessage::age_seconds() const {
  // Milliseconds since creation as seconds; for example, 2500 ms gives 2.5. A timestamp in the
  // future gives a negative age.
  return timestamp.msecsTo(QDateTime::currentDateTime()) / 1000.0;
}

bool NotificationMessage::should_auto_dismiss() const {
  // No limit, or a limit of 0, never expires. With a limit of 5, a notification expires once it is
  // 5.0 seconds old or older.
  return auto_dismiss_seconds && *auto_dismiss_seconds != 0 && age_seconds() >= *auto_dismiss_seconds;
}

void UIState::update_service_status(const QString &name, ServiceStatus status, ServiceHealthStatus health,
                                    const QString &error_message) {
  auto it = service_status.find(name);
  // A name not yet present gets a new entry built from name, status and health. Later calls for
  // that name overwrite status, health and error message and set last_check to now.
  if (it == service_status.end()) {
    ServiceStatusInfo info;
    info.service_name = name;
    info.status = status;
    info.health_status = health;
    service_status.insert(name, info);
    return;
  }
  it->status = status;
  it->health_status = health;
  it->error_message = error_message;
  it->last_check = QDateTime::currentDateTime();
}

std::optional<ServiceStatusInfo> UIState::get_service_status(const QString &name) const {
  auto it = service_status.constFind(name);
  if (it == service_status.constEnd()) return std::nullopt;
  // Returns a copy, so changing it does not alter the stored entry.
  return *it;
}

QString UIState::add_notification(const QString &title, const QString &message, ErrorSeverity severity,
                                  std::optional<int> auto_dismiss_seconds, const QString &action_text,
                                  const QString &action_callback) {
  NotificationMessage notification;
  // A random UUID without braces; this string is the handle callers pass to dismiss_notification.
  notification.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  notification.title = title;
  notification.message = message;
  notification.severity = severity;
  notification.auto_dismiss_seconds = auto_dismiss_seconds;
  notification.action_text = action_text;
  notification.action_callback = action_callback;
  notifications.append(notification);
  return notification.id;
}

bool UIState::dismiss_notification(const QString &id) {
  // Removes the first entry with that id and stops there. It returns false when no entry has the
  // id, for example one already dismissed.
  for (qsizetype i = 0; i < notifications.size(); ++i) {
    if (notifications[i].id == id) {
      notifications.removeAt(i);
      return true;
    }
  }
  return false;
}

void UIState::clear_expired_notifications() {
  // Checks each notification against the clock at the time of the call.
  notifications.removeIf([](const NotificationMessage &n) { return n.should_auto_dismiss(); });
}

QList<NotificationMessage> UIState::get_critical_notifications() const {
  QList<NotificationMessage> critical;
  for (const auto &n : notifications) {
    // Only ERROR and CRITICAL count; INFO and WARNING are left out.
    if (n.severity == ErrorSeverity::ERROR || n.severity == ErrorSeverity::CRITICAL) critical.append(n);
  }
  return critical;
}

bool UIState::has_service_errors() const {
  for (const auto &info : service_status) {
    if (info.health_status == ServiceHealthStatus::ERROR) return true;
  }
  return false;
}

ServiceHealthStatus UIState::get_overall_service_health() const {
  // An empty map reads as UNKNOWN, not HEALTHY.
  if (service_status.isEmpty()) return ServiceHealthStatus::UNKNOWN;
  bool warning = false, healthy = false;
  for (const auto &info : service_status) {
    // Any ERROR returns at once. Otherwise any WARNING wins, and HEALTHY needs at least one
    // healthy entry. For example, {HEALTHY, UNKNOWN} gives HEALTHY, {HEALTHY, WARNING} gives
    // WARNING, and all UNKNOWN gives UNKNOWN.
    if (info.health_status == ServiceHealthStatus::ERROR) return ServiceHealthStatus::ERROR;
    warning |= info.health_status == ServiceHealthStatus::WARNING;
    healthy |= info.health_status == ServiceHealthStatus::HEALTHY;
  }
  if (warning) return ServiceHealthStatus::WARNING;
  return healthy ? ServiceHealthStatus::HEALTHY : ServiceHealthStatus::UNKNOWN;
}

QVariantMap UIState::to_dict() const {
  QVariantMap statuses;
  for (auto it = service_status.constBegin(); it != service_status.constEnd(); ++it) {
    const auto &info = it.value();
    // An invalid last_check is written as an empty string, and a missing uptime as a null
    // QVariant.
    statuses.insert(it.key(), QVariantMap{
                                  {QStringLiteral("service_name"), info.service_name},
                                  {QStringLiteral("status"), to_string(info.status)},
                                  {QStringLiteral("health_status"), to_string(info.health_status)},
                                  {QStringLiteral("last_check"),
                                   info.last_check.isValid() ? info.last_check.toString(Qt::ISODateWithMs) : QString()},
                                  {QStringLiteral("error_message"), info.error_message},
                                  {QStringLiteral("uptime_seconds"),
                                   info.uptime_seconds ? QVariant(*info.uptime_seconds) : QVariant()},
                              });
  }
  // Notifications are written only as counts; the critical count applies the same
  // ERROR-or-CRITICAL filter as get_critical_notifications.
  return QVariantMap{
      {QStringLiteral("service_status"), statuses},
      {QStringLiteral("notifications_count"), notifications.size()},
      {QStringLiteral("critical_notifications_count"), get_critical_notifications().size()},
      {QStringLiteral("always_on_top"), always_on_top},
      {QStringLiteral("compact_mode"), compact_mode},
      {QStringLiteral("theme_name"), theme_name},
      {QStringLiteral("is_generating"), is_generating},
      {QStringLiteral("current_operation"), current_operation},
      {QStringLiteral("window_visible"), window_visible},
      {QStringLiteral("selected_voice"), selected_voice},
      {QStringLiteral("speech_speed"), speech_speed},
      {QStringLiteral("current_emotion"), current_emotion},
      {QStringLiteral("emotion_enabled"), emotion_enabled},
  };
}

}  // namespace ondrel
