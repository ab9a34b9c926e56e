/*
 * Builds user-facing notices about audio device changes. Each factory fills in a title, a message,
 * a suggested action, an auto-dismiss delay and a data map from one or two AudioDevice values. The
 * constructor assigns a fresh UUID and validates the notice, logging an invalid one but still
 * creating it. get_notification_info and display_text turn a notice into a map or a one-line
 * string, and the map re-runs validation.
 */
#include "models/device_notification.h"

#include <QUuid>

#include "utils/logging.h"

namespace ondrel {

// Each to_string here returns "unknown" for a value outside its enum.
QString to_string(DeviceRole role) {
  switch (role) {
    case DeviceRole::MONITOR: return QStringLiteral("monitor");
    case DeviceRole::VIRTUAL_MIC: return QStringLiteral("virtual_mic");
    case DeviceRole::MICROPHONE: return QStringLiteral("microphone");
  }
  return QStringLiteral("unknown");
}

QString to_string(NotificationSeverity severity) {
  switch (severity) {
    case NotificationSeverity::INFO: return QStringLiteral("info");
    case NotificationSeverity::WARNING: return QStringLiteral("warning");
    case NotificationSeverity::ERROR: return QStringLiteral("error");
    case NotificationSeverity::CRITICAL: return QStringLiteral("critical");
  }
  return QStringLiteral("unknown");
}

QString to_string(NotificationType type) {
  switch (type) {
    case NotificationType::DEVICE_ADDED: return QStringLiteral("device_added");
    case NotificationType::DEVICE_REMOVED: return QStringLiteral("device_removed");
    case NotificationType::DEVICE_CHANGED: return QStringLiteral("device_changed");
    case NotificationType::DEVICE_FALLBACK: return QStringLiteral("device_fallback");
    case NotificationType::DEVICE_RESTORED: return QStringLiteral("device_restored");
    case NotificationType::DEVICE_LIST_REFRESHED: return QStringLiteral("device_list_refreshed");
  }
  return QStringLiteral("unknown");
}

// The identifier is a new UUID without braces, so it is never empty and differs for each notice.
// Validation failures are only logged and the object is still built, so callers that need a valid
// notice must call validate() themselves.
DeviceNotification::DeviceNotification(NotificationType type, NotificationSeverity severity_, QString title_,
                                       QString message_, std::optional<AudioDevice> device_,
                                       std::optional<QString> suggested_action_,
                                       std::optional<int> auto_dismiss_seconds_, QVariantMap data_)
    : notification_id(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      notification_type(type),
      severity(severity_),
      title(std::move(title_)),
      message(std::move(message_)),
      device(std::move(device_)),
      suggested_action(std::move(suggested_action_)),
      auto_dismiss_seconds(auto_dismiss_seconds_),
      data(std::move(data_)) {
  const ValidationResult result = validate();
  if (!result.is_valid) get_logger("DeviceNotification")->error("Invalid device notification: {}", result.summary);
}

// An empty title, message or id, or an enum value out of range, is an issue that makes the notice
// invalid. A zero or negative auto-dismiss delay is only a warning, and an unset delay is
// accepted.
ValidationResult DeviceNotification::validate() const {
  QList<ValidationIssue> issues;
  QList<ValidationIssue> warnings;
  auto issue = [&issues](const char *field, const char *message, const char *code) {
    issues << ValidationIssue{QString::fromLatin1(field), QString::fromLatin1(message), QString::fromLatin1(code),
                              ValidationStatus::INVALID};
  };
  if (notification_id.trimmed().isEmpty()) {
    issue("notification_id", "Notification ID cannot be empty", "EMPTY_NOTIFICATION_ID");
  }
  if (title.trimmed().isEmpty()) issue("title", "Notification title cannot be empty", "EMPTY_TITLE");
  if (message.trimmed().isEmpty()) issue("message", "Notification message cannot be empty", "EMPTY_MESSAGE");
  const int raw_type = static_cast<int>(notification_type);
  if (raw_type < 0 || raw_type > static_cast<int>(NotificationType::DEVICE_LIST_REFRESHED)) {
    issue("notification_type", "Invalid notification type", "INVALID_NOTIFICATION_TYPE");
  }
  const int raw_severity = static_cast<int>(severity);
  if (raw_severity < 0 || raw_severity > static_cast<int>(NotificationSeverity::CRITICAL)) {
    issue("severity", "Invalid notification severity", "INVALID_SEVERITY");
  }
  if (auto_dismiss_seconds && *auto_dismiss_seconds <= 0) {
    warnings << ValidationIssue{QStringLiteral("auto_dismiss_seconds"),
                                QStringLiteral("Auto-dismiss seconds should be a positive integer"),
                                QStringLiteral("INVALID_AUTO_DISMISS"), ValidationStatus::WARNING};
  }
  const bool valid = issues.isEmpty();
  const ValidationStatus status =
      valid ? (warnings.isEmpty() ? ValidationStatus::VALID : ValidationStatus::WARNING) : ValidationStatus::INVALID;
  return ValidationResult::make(valid, status, issues, warnings);
}

// A removal notice for "USB Mic" reads "[WARNING] Audio Device Disconnected: USB Mic"; without a
// device the last part is "System".
QString DeviceNotification::display_text() const {
  return QStringLiteral("[%1] %2: %3")
      .arg(to_string(severity).toUpper(), title, device ? device->name : QStringLiteral("System"));
}

// Unset optionals become null QVariants rather than missing keys, and is_valid is recomputed on
// each call. The device is cut down to four fields instead of its full info map.
QVariantMap DeviceNotification::get_notification_info() const {
  QVariantMap info{{QStringLiteral("notification_id"), notification_id},
                   {QStringLiteral("notification_type"), to_string(notification_type)},
                   {QStringLiteral("severity"), to_string(severity)},
                   {QStringLiteral("title"), title},
                   {QStringLiteral("message"), message},
                   {QStringLiteral("suggested_action"), suggested_action ? QVariant(*suggested_action) : QVariant()},
                   {QStringLiteral("auto_dismiss_seconds"),
                    auto_dismiss_seconds ? QVariant(*auto_dismiss_seconds) : QVariant()},
                   {QStringLiteral("timestamp"), timestamp.toString(Qt::ISODateWithMs)},
                   {QStringLiteral("data"), data},
                   {QStringLiteral("is_valid"), validate().is_valid}};
  // The "device" key is always present, holding a null QVariant when no device is attached.
  if (device) {
    info[QStringLiteral("device")] = QVariantMap{{QStringLiteral("device_id"), device->device_id},
                                                 {QStringLiteral("name"), device->name},
                                                 {QStringLiteral("device_type"), to_string(device->device_type)},
                                                 {QStringLiteral("is_available"), device->is_available}};
  } else {
    info[QStringLiteral("device")] = QVariant();
  }
  return info;
}

// A warning that auto-dismisses after 10 seconds. Its data map carries the device's id and name.
DeviceNotification DeviceNotification::device_removed(const AudioDevice &device) {
  return {NotificationType::DEVICE_REMOVED, NotificationSeverity::WARNING, QStringLiteral("Audio Device Disconnected"),
          QStringLiteral("'%1' has been disconnected and is no longer available.").arg(device.name), device,
          QStringLiteral("Select a different audio device in settings"), 10,
          QVariantMap{{QStringLiteral("device_id"), device.device_id}, {QStringLiteral("device_name"), device.name}}};
}

// An info notice that auto-dismisses after 8 seconds, with the same data keys as a removal.
DeviceNotification DeviceNotification::device_added(const AudioDevice &device) {
  return {NotificationType::DEVICE_ADDED, NotificationSeverity::INFO, QStringLiteral("New Audio Device Available"),
          QStringLiteral("'%1' is now available for audio output.").arg(device.name), device,
          QStringLiteral("You can select this device in audio settings"), 8,
          QVariantMap{{QStringLiteral("device_id"), device.device_id}, {QStringLiteral("device_name"), device.name}}};
}

// The notice carries the fallback device, not the failed one; the failed device appears only in
// the message and the data map. It auto-dismisses after 12 seconds.
DeviceNotification DeviceNotification::device_fallback(const AudioDevice &failed_device,
                                                       const AudioDevice &fallback_device) {
  return {NotificationType::DEVICE_FALLBACK, NotificationSeverity::WARNING, QStringLiteral("Audio Device Switched"),
          QStringLiteral("'%1' is unavailable. Switched to '%2'.").arg(failed_device.name, fallback_device.name),
          fallback_device, QStringLiteral("Check device connections and select preferred device in settings"), 12,
          QVariantMap{{QStringLiteral("failed_device_id"), failed_device.device_id},
                      {QStringLiteral("failed_device_name"), failed_device.name},
                      {QStringLiteral("fallback_device_id"), fallback_device.device_id},
                      {QStringLiteral("fallback_device_name"), fallback_device.name}}};
}

// No suggested action is given, so that key is null in the info map; the notice auto-dismisses
// after 6 seconds.
DeviceNotification DeviceNotification::device_restored(const AudioDevice &device) {
  return {NotificationType::DEVICE_RESTORED, NotificationSeverity::INFO, QStringLiteral("Audio Device Restored"),
          QStringLiteral("'%1' is available again and has been restored as your audio device.").arg(device.name),
          device, std::nullopt, 6,
          QVariantMap{{QStringLiteral("device_id"), device.device_id}, {QStringLiteral("device_name"), device.name}}};
}

// The message follows the counts: 2 added and 1 removed gives "Audio device list updated: 2 added,
// 1 removed.", and 0 and 0 gives "Audio device list refreshed.". A suggested action is attached
// only when the sum is positive, and no device is attached.
DeviceNotification DeviceNotification::device_list_refreshed(int added_count, int removed_count) {
  QString message;
  if (added_count > 0 && removed_count > 0) {
    message = QStringLiteral("Audio device list updated: %1 added, %2 removed.").arg(added_count).arg(removed_count);
  } else if (added_count > 0) {
    message = QStringLiteral("Audio device list updated: %1 new devices available.").arg(added_count);
  } else if (removed_count > 0) {
    message = QStringLiteral("Audio device list updated: %1 devices removed.").arg(removed_count);
  } else {
    message = QStringLiteral("Audio device list refreshed.");
  }
  std::optional<QString> action;
  if (added_count + removed_count > 0) action = QStringLiteral("Check audio settings for device changes");
  return {NotificationType::DEVICE_LIST_REFRESHED, NotificationSeverity::INFO, QStringLiteral("Audio Devices Updated"),
          message, std::nullopt, action, 5,
          QVariantMap{{QStringLiteral("added_count"), added_count}, {QStringLiteral("removed_count"), removed_count}}};
}

}  // namespace ondrel
