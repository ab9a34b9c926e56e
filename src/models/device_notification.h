#pragma once

#include <optional>

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include "models/audio_device.h"
#include "models/validation.h"

namespace ondrel {

// The three endpoints the program cares about.
enum class DeviceRole { MONITOR, VIRTUAL_MIC, MICROPHONE };
QString to_string(DeviceRole role);

enum class NotificationSeverity { INFO, WARNING, ERROR, CRITICAL };
QString to_string(NotificationSeverity severity);

enum class NotificationType {
  DEVICE_ADDED,
  DEVICE_REMOVED,
  DEVICE_CHANGED,
  DEVICE_FALLBACK,
  DEVICE_RESTORED,
  DEVICE_LIST_REFRESHED
};
QString to_string(NotificationType type);

// One change the sound server reported. The name is the one the audio
// library lists the endpoint under, so it compares with AudioDevice::name.
struct DeviceChangeEvent {
  QString event_type;  // "added", "removed" or "changed"
  std::optional<int> device_index;
  QString device_name;
  QDateTime timestamp = QDateTime::currentDateTime();
  bool is_output = true;     // a sink (true) or a source (false)
  QString server_name;       // the sound server's own name for the endpoint, when known
};

// What the program shows the user about a device change. Built by the
// factories below; an invalid record only logs.
struct DeviceNotification {
  QString notification_id;
  NotificationType notification_type = NotificationType::DEVICE_CHANGED;
  NotificationSeverity severity = NotificationSeverity::INFO;
  QString title;
  QString message;
  std::optional<AudioDevice> device;
  std::optional<QString> suggested_action;
  std::optional<int> auto_dismiss_seconds;
  QDateTime timestamp = QDateTime::currentDateTime();
  QVariantMap data;

  DeviceNotification() = default;
  DeviceNotification(NotificationType type, NotificationSeverity severity, QString title, QString message,
                     std::optional<AudioDevice> device = std::nullopt,
                     std::optional<QString> suggested_action = std::nullopt,
                     std::optional<int> auto_dismiss_seconds = std::nullopt, QVariantMap data = {});

  ValidationResult validate() const;
  // "[WARNING] Audio Device Disconnected: Rig Speakers"
  QString display_text() const;
  QVariantMap get_notification_info() const;

  static DeviceNotification device_removed(const AudioDevice &device);
  static DeviceNotification device_added(const AudioDevice &device);
  static DeviceNotification device_fallback(const AudioDevice &failed_device, const AudioDevice &fallback_device);
  static DeviceNotification device_restored(const AudioDevice &device);
  static DeviceNotification device_list_refreshed(int added_count, int removed_count);
};

// What the program knows about one role's device.
struct DeviceState {
  DeviceRole role = DeviceRole::MONITOR;
  std::optional<AudioDevice> device;
  bool is_connected = false;
  std::optional<QDateTime> last_seen;
  std::optional<AudioDevice> fallback_device;
};

struct DeviceResilienceConfig {
  bool enable_monitoring = true;
  double poll_interval_seconds = 2.0;  // kept for the settings record; events come from the sound server
  bool auto_recovery_enabled = true;
  double recovery_delay_seconds = 1.0;
  bool show_disconnect_warning = true;
  bool show_reconnect_notification = true;
  bool show_fallback_notification = true;
  bool fallback_to_default_on_disconnect = true;
};

}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::DeviceNotification)
Q_DECLARE_METATYPE(ondrel::DeviceChangeEvent)
Q_DECLARE_METATYPE(ondrel::DeviceRole)
