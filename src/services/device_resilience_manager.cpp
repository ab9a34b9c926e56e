/*
 * Keeps one registered device per role in step with sound-server endpoint events and the audio
 * library's device list. The monitor's events become DeviceChangeEvent values queued to this
 * object's thread, where handle_event marks a matching role gone and asks for a refresh after
 * every event. Refreshes run one at a time on a single-thread executor: a request made while one
 * runs is remembered and run afterwards, and a failed read retries after kRefreshRetryMs. After
 * each successful refresh, settle_roles_after_refresh restores roles whose device is listed again
 * or applies a pending fallback. start() creates the client and the pool; before it runs, and
 * after stop(), refreshes do nothing.
 */
#include "services/device_resilience_manager.h"

#include "platform/sound_server_monitor.h"
#include "services/integrations/portaudio_session.h"
#include "services/integrations/windows_audio_client.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Delay before retrying a refresh the audio library could not complete; the constructor sets it on
// the single-shot retry timer.
constexpr int kRefreshRetryMs = 100;

// Gives the event_type strings that handle_event compares against; the return after the switch
// covers a value outside the enum.
QString event_type_of(SoundServerChange::Kind kind) {
  switch (kind) {
    case SoundServerChange::Kind::ADDED: return QStringLiteral("added");
    case SoundServerChange::Kind::REMOVED: return QStringLiteral("removed");
    case SoundServerChange::Kind::CHANGED: return QStringLiteral("changed");
  }
  return QStringLiteral("changed");
}

// Anything not INPUT counts as playing, and records accepts VIRTUAL as well, so a VIRTUAL device
// matches both directions in listed_device.
bool plays(const AudioDevice &device) { return device.device_type != DeviceType::INPUT; }
bool records(const AudioDevice &device) {
  return device.device_type == DeviceType::INPUT || device.device_type == DeviceType::VIRTUAL;
}

// Runs every listener in registration order. An exception from one is logged with its key and the
// rest still run. The arguments are passed as lvalues, not forwarded, so every callback sees the
// same values.
template <typename Callback, typename... Args>
void call_each(const std::vector<std::pair<QString, Callback>> &callbacks, const char *what,
               const std::shared_ptr<spdlog::logger> &logger, Args &&...args) {
  for (const auto &[key, callback] : callbacks) {
    try {
      callback(args...);
    } catch (const std::exception &e) {
      logger->error("{} callback {} failed: {}", what, key, e.what());
    }
  }
}

// The first callback under a key wins: a later add with the same key is ignored rather than
// replacing it.
template <typename Callback>
void add_once(std::vector<std::pair<QString, Callback>> &callbacks, const QString &key, Callback callback) {
  for (const auto &entry : callbacks) {
    if (entry.first == key) return;
  }
  callbacks.emplace_back(key, std::move(callback));
}

}  // namespace

struct DeviceResilienceManager::Listeners {
  std::vector<std::pair<QString, NotificationCallback>> notification;
  std::vector<std::pair<QString, DeviceChangeCallback>> device_change;
  std::vector<std::pair<QString, RecoveryCallback>> recovery;
};

DeviceResilienceManager::DeviceResilienceManager(DeviceResilienceConfig config, ClientFactory client_factory,
                                                 MonitorFactory monitor_factory, QObject *parent)
    : BaseService(QStringLiteral("DeviceResilienceManager"), "DeviceResilienceManager", parent),
      config_(config),
      client_factory_(std::move(client_factory)),
      monitor_factory_(std::move(monitor_factory)),
      listeners_(std::make_unique<Listeners>()) {
  qRegisterMetaType<DeviceNotification>();
  qRegisterMetaType<DeviceChangeEvent>();
  qRegisterMetaType<DeviceRole>();
  // Every role gets an entry up front, with its role field set, so loops over states_ see all
  // three roles even before any registration.
  for (const DeviceRole role : {DeviceRole::MONITOR, DeviceRole::VIRTUAL_MIC, DeviceRole::MICROPHONE}) {
    states_[role].role = role;
  }
  refresh_retry_timer_.setSingleShot(true);
  refresh_retry_timer_.setInterval(kRefreshRetryMs);
  // Retries go through request_refresh, so they keep the one-at-a-time rule and do nothing once
  // the client or the pool is gone.
  connect(&refresh_retry_timer_, &QTimer::timeout, this, [this] { request_refresh(); });
}

DeviceResilienceManager::~DeviceResilienceManager() {
  // The monitor's thread must end before the object its events are posted to.
  if (monitor_) monitor_->stop();
}

QCoro::Task<bool> DeviceResilienceManager::start() {
  try {
    _update_status(ServiceStatus::STARTING);
    // A single worker thread: creating the client and every later refresh run on it in turn.
    pool_ = std::make_unique<Executor>(QStringLiteral("DeviceResilience"), 1);
    ClientFactory factory = client_factory_;
    auto make_client = [factory]() -> std::shared_ptr<WindowsAudioClient> {
      // The factory is copied into the lambda, so the worker uses its own copy rather than the
      // member.
      return factory ? factory() : std::make_shared<WindowsAudioClient>(false);
    };
    client_ = co_await pool_->run(make_client);
    initialized_ = true;
    if (config_.enable_monitoring) {
      monitor_ = monitor_factory_ ? monitor_factory_() : create_sound_server_monitor();
      // The queued call checks the QPointer, so an event that arrives after the manager is
      // destroyed is dropped.
      QPointer<DeviceResilienceManager> self(this);
      // Runs on the monitor's thread: hand each event to the GUI thread, in order.
      auto forward = [self](const SoundServerChange &change) {
        DeviceChangeEvent event;
        event.event_type = event_type_of(change.kind);
        event.device_name = change.device_name;
        event.is_output = change.endpoint.is_output;
        event.server_name = change.endpoint.server_name;
        QMetaObject::invokeMethod(
            self.data(),
            [self, event] {
              if (self) self->handle_event(event);
            },
            Qt::QueuedConnection);
      };
      // A monitor whose start fails is kept, so monitoring_ reports that a monitor exists, not
      // that it is connected; get_statistics reports the connection separately.
      const bool connected = monitor_ && monitor_->start(forward);
      if (!connected) logger()->warn("Sound server not reachable yet; device changes are watched once it answers");
      monitoring_ = monitor_ != nullptr;
      logger()->info("Device monitoring started (sound server events)");
    }
    _update_status(ServiceStatus::RUNNING);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to start device resilience manager: {}", e.what());
    _update_status(ServiceStatus::ERROR);
  }
  co_return false;
}

QCoro::Task<bool> DeviceResilienceManager::stop() {
  _update_status(ServiceStatus::STOPPING);
  try {
    // The monitor stops first so no more events are queued, then the retry timer, then the pool.
    if (monitor_) monitor_->stop();
    monitor_.reset();
    monitoring_ = false;
    refresh_retry_timer_.stop();
    if (pool_) pool_->shutdown();
    // A refresh still running on the worker keeps the client alive through its own reference.
    client_.reset();
    initialized_ = false;
  } catch (const std::exception &e) {
    logger()->error("Error stopping device resilience manager: {}", e.what());
  }
  _update_status(ServiceStatus::STOPPED);
  co_return true;
}

QCoro::Task<HealthResult> DeviceResilienceManager::health_check() {
  // Checked in order: a manager that never started reports SERVICE_NOT_INITIALIZED even when it
  // has no client either.
  if (!initialized_) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                              QStringLiteral("Device resilience manager is not initialized"))};
  }
  if (!client_) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("AUDIO_CLIENT_UNAVAILABLE"),
                                              QStringLiteral("Audio client is not available"))};
  }
  co_return HealthResult{true, std::nullopt};
}

void DeviceResilienceManager::register_device(DeviceRole role, const AudioDevice &device,
                                              std::optional<AudioDevice> fallback_device) {
  DeviceState &state = states_[role];
  state.device = device;
  state.fallback_device = std::move(fallback_device);
  state.last_seen = QDateTime::currentDateTime();
  // A device that is not there now is registered as gone, so its arrival restores it.
  state.is_connected = !client_ || listed_device(device, role_is_input(role)).has_value();
  if (state.is_connected) {
    pending_recoveries_.erase(device.device_id);
  } else {
    pending_recoveries_[device.device_id] = QDateTime::currentDateTime();
  }
  logger()->info("Registered {} device: {}{}", to_string(role), device.name,
                 state.is_connected ? QString() : QStringLiteral(" (not connected)"));
}

void DeviceResilienceManager::unregister_device(DeviceRole role) {
  DeviceState &state = states_[role];
  const QString name = state.device ? state.device->name : QStringLiteral("unknown");
  if (state.device) pending_recoveries_.erase(state.device->device_id);
  // The state is reset whole, but its role is put back so the entry stays valid for later lookups
  // and for get_health.
  state = DeviceState{};
  state.role = role;
  awaiting_fallback_.erase(role);
  logger()->info("Unregistered {} device: {}", to_string(role), name);
}

DeviceState DeviceResilienceManager::get_device_state(DeviceRole role) const {
  const auto found = states_.find(role);
  // An unknown role gives a default state carrying that role, without inserting into the map,
  // since this method is const.
  return found == states_.end() ? DeviceState{role} : found->second;
}

bool DeviceResilienceManager::refresh_devices() {
  if (!client_) {
    logger()->warn("Cannot refresh devices: audio client not available");
    return false;
  }
  logger()->info("Refreshing audio device list");
  try {
    // Runs on the calling thread, unlike request_refresh, which uses the worker.
    const bool refreshed = client_->refresh_audio_devices();
    if (refreshed) {
      logger()->info("Audio device list refreshed successfully");
    } else {
      logger()->warn("Audio device refresh failed");
    }
    return refreshed;
  } catch (const std::exception &e) {
    logger()->error("Audio device refresh failed: {}", e.what());
  }
  return false;
}

QList<AudioDevice> DeviceResilienceManager::enumerate_devices(bool refresh) {
  if (!client_) return {};
  try {
    return client_->enumerate_audio_devices(refresh);
  } catch (const std::exception &e) {
    logger()->error("Failed to enumerate devices: {}", e.what());
  }
  return {};
}

std::optional<AudioDevice> DeviceResilienceManager::find_device_by_metadata(const QString &device_id,
                                                                            const QString &device_name,
                                                                            const QString &host_api_name) {
  if (!client_) return std::nullopt;
  return client_->find_device_by_metadata(device_id, device_name, host_api_name);
}

QStringList DeviceResilienceManager::absent_device_names() const {
  QStringList names;
  for (const auto &[role, state] : states_) {
    // Only registered devices marked not connected are listed; roles with no device are skipped.
    if (state.device && !state.is_connected) names << state.device->name;
  }
  return names;
}

bool DeviceResilienceManager::is_endpoint_present(const QString &device_name, bool is_output) const {
  // Without a monitor this always reports false. An endpoint matches by direction and then by
  // either its description or its server name.
  if (!monitor_) return false;
  for (const auto &endpoint : monitor_->current_endpoints()) {
    if (endpoint.is_output != is_output) continue;
    if (endpoint.description == device_name || endpoint.server_name == device_name) return true;
  }
  return false;
}

void DeviceResilienceManager::add_notification_callback(const QString &key, NotificationCallback callback) {
  add_once(listeners_->notification, key, std::move(callback));
}

void DeviceResilienceManager::remove_notification_callback(const QString &key) {
  std::erase_if(listeners_->notification, [&key](const auto &entry) { return entry.first == key; });
}

void DeviceResilienceManager::add_device_change_callback(const QString &key, DeviceChangeCallback callback) {
  add_once(listeners_->device_change, key, std::move(callback));
}

void DeviceResilienceManager::add_recovery_callback(const QString &key, RecoveryCallback callback) {
  add_once(listeners_->recovery, key, std::move(callback));
}

void DeviceResilienceManager::raise(const DeviceNotification &notification) {
  // The signal goes out before the callbacks run.
  Q_EMIT notification_raised(notification);
  call_each(listeners_->notification, "Notification", logger(), notification);
}

void DeviceResilienceManager::handle_event(const DeviceChangeEvent &event) {
  try {
    logger()->info("Device change event: {} - {}", event.event_type, event.device_name);
    // Counts every event, including those for endpoints no role has registered.
    ++counters_[QStringLiteral("events")];
    Q_EMIT endpoint_changed(event);
    for (auto &[role, state] : states_) {
      // Only the very endpoint: same name, same direction. A name that merely
      // contains another's is a different device.
      if (!state.device || state.device->name != event.device_name || role_is_input(role) == event.is_output) continue;
      if (event.event_type == QLatin1String("removed")) {
        // A second removal event for a device already gone is not counted or announced again.
        if (state.is_connected) on_role_removed(role, event);
      } else if (event.event_type == QLatin1String("changed")) {
        state.last_seen = QDateTime::currentDateTime();
      }
      // "added" is settled once the audio library lists the device again.
      Q_EMIT role_device_changed(role, event);
      call_each(listeners_->device_change, "Device change", logger(), role, event);
    }
    // A refresh is asked for after every event, matching a role or not.
    request_refresh();
  } catch (const std::exception &e) {
    logger()->error("Error handling device change event: {}", e.what());
  }
}

void DeviceResilienceManager::on_role_removed(DeviceRole role, const DeviceChangeEvent &event) {
  DeviceState &state = states_[role];
  logger()->warn("{} device removed: {}", to_string(role), event.device_name);
  state.is_connected = false;
  state.last_seen = QDateTime::currentDateTime();
  // Called only from handle_event, after it has checked that state.device is set.
  pending_recoveries_[state.device->device_id] = QDateTime::currentDateTime();
  ++counters_[QStringLiteral("removals")];
  if (config_.show_disconnect_warning) raise(DeviceNotification::device_removed(*state.device));
  if (role == DeviceRole::MICROPHONE) logger()->info("Microphone disconnected - mic mixing will be disabled");
  // The fallback is chosen from the device list as it is once re-read.
  if (config_.fallback_to_default_on_disconnect && role != DeviceRole::MICROPHONE) awaiting_fallback_[role] = true;
}

void DeviceResilienceManager::request_refresh() {
  // Before start or after stop there is no client or pool, so events are still emitted but the
  // list is not re-read.
  if (!client_ || !pool_) return;
  if (refresh_running_) {
    refresh_wanted_ = true;
    return;
  }
  refresh_wanted_ = false;
  // The returned task is not kept; refresh_running_ stops a second run from overlapping this one.
  run_refresh();
}

QCoro::Task<void> DeviceResilienceManager::run_refresh() {
  refresh_running_ = true;
  // The job holds its own reference to the client, so stop() resetting client_ does not free it
  // mid-refresh.
  std::shared_ptr<WindowsAudioClient> client = client_;
  auto job = [client] { return client->refresh_audio_devices(); };
  bool refreshed = false;
  try {
    refreshed = co_await pool_->run(job);
  } catch (const std::exception &e) {
    // Cancelled by stop(): the manager is still alive but no longer refreshing.
    refresh_running_ = false;
    co_return;
  }
  refresh_running_ = false;
  if (!refreshed) {
    // The audio library could not read the list now: look again shortly.
    refresh_retry_timer_.start();
    co_return;
  }
  ++counters_[QStringLiteral("refreshes")];
  settle_roles_after_refresh();
  Q_EMIT device_list_refreshed();
  // Every request that arrived during this run collapses into one more refresh.
  if (refresh_wanted_) request_refresh();
}

std::optional<AudioDevice> DeviceResilienceManager::listed_device(const AudioDevice &wanted, bool for_input) {
  if (!client_) return std::nullopt;
  // Reads the list without refreshing it; after run_refresh it has just been re-read.
  const auto devices = enumerate_devices(false);
  for (const auto &device : devices) {
    if (device.name != wanted.name || (for_input ? !records(device) : !plays(device))) continue;
    // A wanted device without a host API matches the first entry with its name and direction. With
    // one, the host API must be equal too, so the same name under another host API is skipped.
    if (!wanted.host_api_name || device.host_api_name == wanted.host_api_name) return device;
  }
  return std::nullopt;
}

void DeviceResilienceManager::settle_roles_after_refresh() {
  for (auto &[role, state] : states_) {
    // Only registered devices currently marked gone are considered.
    if (!state.device || state.is_connected) continue;
    if (const auto back = listed_device(*state.device, role_is_input(role))) {
      // With auto recovery off, a device that is back stays marked gone, and the continue also
      // keeps its pending fallback from being applied.
      if (config_.auto_recovery_enabled) recover(role, *back);
      continue;
    }
    // operator[] inserts false for a role that was never marked, so such roles get no fallback.
    if (awaiting_fallback_[role]) {
      awaiting_fallback_[role] = false;
      apply_fallback(role);
    }
  }
}

void DeviceResilienceManager::apply_fallback(DeviceRole role) {
  DeviceState &state = states_[role];
  logger()->info("Attempting fallback for {}", to_string(role));
  std::optional<AudioDevice> fallback = state.fallback_device;
  // The registered fallback is used only if it is listed as a playing device, whatever the role.
  if (fallback && !listed_device(*fallback, false)) fallback.reset();
  // Only the MONITOR role falls back to the system default output.
  if (!fallback && role == DeviceRole::MONITOR && client_) fallback = client_->get_default_output_device();
  // A fallback with the lost device's name is dropped, since it would be the device that just went
  // away.
  if (fallback && state.device && fallback->name == state.device->name) fallback.reset();
  if (!fallback) {
    logger()->warn("No fallback device available for {}", to_string(role));
    return;
  }
  logger()->info("Falling back to: {}", fallback->name);
  ++counters_[QStringLiteral("fallbacks")];
  // state.device is left as the registered device and stays marked gone, so later refreshes still
  // look for it and restore it when it returns.
  if (config_.show_fallback_notification) raise(DeviceNotification::device_fallback(*state.device, *fallback));
  Q_EMIT device_recovered(role, *fallback);
  call_each(listeners_->recovery, "Recovery", logger(), role, *fallback);
}

void DeviceResilienceManager::recover(DeviceRole role, const AudioDevice &device) {
  DeviceState &state = states_[role];
  logger()->info("Triggering auto-recovery for {}: {}", to_string(role), device.name);
  pending_recoveries_.erase(state.device->device_id);
  // The index may differ from the one registered: the list was read again.
  state.device = device;
  state.is_connected = true;
  state.last_seen = QDateTime::currentDateTime();
  // A restored device cancels any fallback still waiting for it.
  awaiting_fallback_[role] = false;
  ++counters_[QStringLiteral("restorations")];
  if (config_.show_reconnect_notification) raise(DeviceNotification::device_restored(device));
  Q_EMIT device_recovered(role, device);
  call_each(listeners_->recovery, "Recovery", logger(), role, device);
}

QVariantMap DeviceResilienceManager::get_health() const {
  auto describe = [this](DeviceRole role) {
    const DeviceState state = get_device_state(role);
    return QVariantMap{{QStringLiteral("name"), state.device ? QVariant(state.device->name) : QVariant()},
                       {QStringLiteral("connected"), state.is_connected}};
  };
  return {{QStringLiteral("service_name"), service_name()},
          {QStringLiteral("status"), to_string(status())},
          {QStringLiteral("initialized"), initialized_},
          {QStringLiteral("monitoring_active"), monitoring_},
          {QStringLiteral("monitor_device"), describe(DeviceRole::MONITOR)},
          {QStringLiteral("virtual_mic_device"), describe(DeviceRole::VIRTUAL_MIC)},
          {QStringLiteral("microphone_device"), describe(DeviceRole::MICROPHONE)},
          {QStringLiteral("pending_recoveries"), static_cast<int>(pending_recoveries_.size())}};
}

QVariantMap DeviceResilienceManager::get_statistics() const {
  QVariantMap statistics;
  for (const char *name : {"events", "removals", "fallbacks", "restorations", "refreshes"}) {
    const auto found = counters_.find(QString::fromLatin1(name));
    // A counter that was never incremented reports 0.
    statistics[QString::fromLatin1(name)] = found == counters_.end() ? 0 : found->second;
  }
  statistics[QStringLiteral("sound_server_connected")] = monitor_ && monitor_->is_connected();
  return statistics;
}

}  // namespace ondrel
