#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include "models/audio_device.h"
#include "models/device_notification.h"
#include "services/core/base_service.h"
#include "utils/executor.h"

namespace ondrel {

class SoundServerMonitor;
class WindowsAudioClient;

// Watches the sound server for endpoints coming and going and keeps one
// registered device per role (speakers, virtual microphone, microphone).
//
// A role's device counts as gone only when the sound server reports that very
// endpoint removed (same name, same direction); it stays registered while gone
// so its return is recognised, and it is "restored" only once the audio
// library lists it again under its name and host API. The audio library's
// device list is re-read after every change, as soon as no stream is open.
// Everything visible (state, signals, callbacks) happens on the GUI thread.
class DeviceResilienceManager : public BaseService {
  Q_OBJECT

 public:
  using ClientFactory = std::function<std::shared_ptr<WindowsAudioClient>()>;
  using MonitorFactory = std::function<std::unique_ptr<SoundServerMonitor>()>;

  explicit DeviceResilienceManager(DeviceResilienceConfig config = {}, ClientFactory client_factory = {},
                                   MonitorFactory monitor_factory = {}, QObject *parent = nullptr);
  ~DeviceResilienceManager() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  void register_device(DeviceRole role, const AudioDevice &device,
                       std::optional<AudioDevice> fallback_device = std::nullopt);
  void unregister_device(DeviceRole role);
  DeviceState get_device_state(DeviceRole role) const;

  // Re-reads the audio library's device list now (refused while a stream is open).
  bool refresh_devices();
  QList<AudioDevice> enumerate_devices(bool refresh = false);
  std::optional<AudioDevice> find_device_by_metadata(const QString &device_id, const QString &device_name,
                                                     const QString &host_api_name = {});
  // Names of the registered devices that are gone now (the sound server removed
  // them). The device choice leaves them out until they are back, even while
  // the audio library's list still shows them.
  QStringList absent_device_names() const;
  // Whether the sound server lists an endpoint the audio library calls |device_name|.
  bool is_endpoint_present(const QString &device_name, bool is_output) const;

  // Listeners also reachable as the signals below; a listener added twice runs once.
  using NotificationCallback = std::function<void(const DeviceNotification &)>;
  using DeviceChangeCallback = std::function<void(DeviceRole, const DeviceChangeEvent &)>;
  using RecoveryCallback = std::function<void(DeviceRole, const AudioDevice &)>;
  void add_notification_callback(const QString &key, NotificationCallback callback);
  void remove_notification_callback(const QString &key);
  void add_device_change_callback(const QString &key, DeviceChangeCallback callback);
  void add_recovery_callback(const QString &key, RecoveryCallback callback);

  QVariantMap get_health() const;
  // Counters since start: events, removals, fallbacks, restorations, list refreshes.
  QVariantMap get_statistics() const;
  const DeviceResilienceConfig &config() const { return config_; }
  bool is_monitoring() const { return monitoring_; }

 Q_SIGNALS:
  // A message for the user about one of the registered devices.
  void notification_raised(const ondrel::DeviceNotification &notification);
  // Any endpoint added, removed or renamed, registered or not (inputs included).
  void endpoint_changed(const ondrel::DeviceChangeEvent &event);
  // An event that concerns the device registered for |role|.
  void role_device_changed(ondrel::DeviceRole role, const ondrel::DeviceChangeEvent &event);
  // The device that |role| should use now: its fallback while the registered
  // device is gone, or the registered device again once it is back.
  void device_recovered(ondrel::DeviceRole role, const ondrel::AudioDevice &device);
  // The audio library's device list was read again after a change.
  void device_list_refreshed();

 private:
  struct Listeners;

  void handle_event(const DeviceChangeEvent &event);
  void on_role_removed(DeviceRole role, const DeviceChangeEvent &event);
  void request_refresh();
  QCoro::Task<void> run_refresh();
  void settle_roles_after_refresh();
  void apply_fallback(DeviceRole role);
  void recover(DeviceRole role, const AudioDevice &device);
  std::optional<AudioDevice> listed_device(const AudioDevice &wanted, bool for_input);
  bool role_is_input(DeviceRole role) const { return role == DeviceRole::MICROPHONE; }
  void raise(const DeviceNotification &notification);

  DeviceResilienceConfig config_;
  ClientFactory client_factory_;
  MonitorFactory monitor_factory_;
  std::shared_ptr<WindowsAudioClient> client_;
  std::unique_ptr<SoundServerMonitor> monitor_;
  std::unique_ptr<Executor> pool_;
  std::map<DeviceRole, DeviceState> states_;
  std::map<QString, QDateTime> pending_recoveries_;  // device id -> time it went away
  std::map<DeviceRole, bool> awaiting_fallback_;
  std::unique_ptr<Listeners> listeners_;
  QTimer refresh_retry_timer_;
  bool refresh_running_ = false;
  bool refresh_wanted_ = false;
  bool initialized_ = false;
  bool monitoring_ = false;
  std::map<QString, int> counters_;
};

}  // namespace ondrel
