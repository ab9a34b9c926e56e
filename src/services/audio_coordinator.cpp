/*
 * Runs streamed speech on the speaker and cable outputs together, and sets up those two output
 * services, the mixer and the microphone service. start_feed_playback gives each healthy output
 * its own PcmFeed, a shared StartGate sized to those outputs, and a task from that output's
 * service. It records the result under one coordination id in active_coordinations_, task_owners_
 * (playback id to coordination and output) and feeds_. Callers then push speech with feed_audio,
 * end it with close_feed and pace synthesis with unplayed_seconds. The services' playback_ended
 * signals remove owners, and when a coordination has no owned task left, its entries are dropped
 * and coordination_finished is emitted.
 */
#include "services/audio_coordinator.h"

#include <algorithm>

#include <QStringList>

#include "models/device_lookup.h"
#include "services/cable_speech_bus.h"
#include "services/microphone_relay.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// PENDING, FAILED and STOPPED all count as not started, so a task stopped after it played a while
// no longer counts here.
bool task_started(PlaybackStatus status) {
  return status == PlaybackStatus::PLAYING || status == PlaybackStatus::COMPLETED;
}

}  // namespace

// Needs both tasks, so a speakers-only coordination (use_cable false) is never both_successful.
bool DualStreamResult::both_successful() const {
  return monitor_task && virtual_task && task_started(monitor_task->status()) && task_started(virtual_task->status());
}

bool DualStreamResult::any_successful() const {
  return (monitor_task && task_started(monitor_task->status())) ||
         (virtual_task && task_started(virtual_task->status()));
}

// cable_speech_ reads config_ during construction; this works because config_ is declared before
// cable_speech_ and is already default-built (48000 Hz unless changed).
AudioCoordinator::AudioCoordinator(std::shared_ptr<AppSettings> settings, QObject *parent)
    : BaseService(QStringLiteral("AudioCoordinator"), "AudioCoordinator", parent),
      settings_(std::move(settings)),
      cable_speech_(CableSpeechBus::create(config_.mic_mixing.output_sample_rate)) {}

AudioCoordinator::~AudioCoordinator() = default;

// Indices move when endpoints come and go: the stored name finds the cable again.
std::optional<AudioDevice> AudioCoordinator::stored_virtual_device() {
  // Without settings there is no stored cable to look for.
  if (!settings_) return std::nullopt;
  // The lookup runs against the cable service's list as enumerated now, so enumerate_devices must
  // work by this point.
  return find_stored_device(virtual_service_->enumerate_devices(),
                            StoredDevice::of(*settings_, DeviceRole::VIRTUAL_MIC), DeviceRole::VIRTUAL_MIC)
      .device;
}

QCoro::Task<bool> AudioCoordinator::start() {
  try {
    _update_status(ServiceStatus::STARTING);
    logger()->info("Initializing AudioCoordinator with dual services");
    // A failed speaker start does not end start(); the coordinator can still run on the cable
    // alone.
    monitor_service_ = std::make_unique<PlaybackOutputService>(PlaybackRole::speakers(), settings_);
    const bool monitor_ok = co_await monitor_service_->start();
    if (!monitor_ok) logger()->warn("⚠ MonitorAudioService initialization failed");

    virtual_service_ = std::make_unique<PlaybackOutputService>(PlaybackRole::cable(), settings_);
    virtual_service_->set_speech_bus(cable_speech_);
    const bool virtual_ok = co_await virtual_service_->start();
    if (virtual_ok) {
      // Only a non-empty configured id picks a device; otherwise the cable service keeps whatever
      // device it chose itself.
      if (settings_ && settings_->virtual_microphone_device_id && !settings_->virtual_microphone_device_id->isEmpty()) {
        const QString wanted = *settings_->virtual_microphone_device_id;
        if (auto device = stored_virtual_device()) {
          virtual_service_->set_current_device(device);
          logger()->info("Set initial current_virtual_device to: {}", device->name);
        } else {
          logger()->warn("Configured virtual device {} not found during initialization", wanted);
        }
      }
    } else {
      logger()->warn("⚠ VirtualMicrophoneService initialization failed");
    }
    // Each output's start and end is told per coordination; finished
    // coordinations are released as soon as they end.
    for (PlaybackOutputService *service : {monitor_service_.get(), virtual_service_.get()}) {
      // Both services are connected even when their start failed, since the objects exist either
      // way.
      connect(service, &PlaybackOutputService::playback_started, this, &AudioCoordinator::on_task_started);
      connect(service, &PlaybackOutputService::playback_ended, this, &AudioCoordinator::on_task_ended);
    }

    MixerConfig mixer_config;
    mixer_config.default_mic_volume = config_.mic_mixing.mic_volume;
    mixer_config.default_tts_volume = config_.mic_mixing.tts_volume;
    mixer_config.enable_limiter = true;
    mixer_ = std::make_unique<AudioMixerService>(mixer_config);
    // The microphone service is started whether or not either output came up.
    start_mic_service();

    // One working output is enough to report RUNNING.
    if (monitor_ok || virtual_ok) {
      initialized_ = true;
      _update_status(ServiceStatus::RUNNING);
      logger()->info("AudioCoordinator initialized - Monitor: {}, Virtual: {}", monitor_ok ? "OK" : "FAILED",
                     virtual_ok ? "OK" : "FAILED");
      co_return true;
    }
    logger()->error("AudioCoordinator initialization failed - both services failed");
    _update_status(ServiceStatus::ERROR);
    co_return false;
  } catch (const std::exception &e) {
    logger()->error("AudioCoordinator initialization failed: {}", e.what());
    _update_status(ServiceStatus::ERROR);
    co_return false;
  }
}

QCoro::Task<bool> AudioCoordinator::stop() {
  try {
    _update_status(ServiceStatus::STOPPING);
    std::vector<QString> ids;
    // Ids are copied first because stop_coordination erases from active_coordinations_ while this
    // loop would still be walking it.
    for (const auto &[id, result] : active_coordinations_) ids.push_back(id);
    for (const auto &id : ids) stop_coordination(id);
    // The microphone's threads end before the outputs they write into.
    co_await stop_mic_service();
    struct Named {
      const char *name;
      BaseService *service;
    };
    // Each service is stopped on its own; a false result or a throw from one still lets the other
    // be stopped.
    for (const Named &entry : {Named{"Monitor", monitor_service_.get()}, Named{"Virtual", virtual_service_.get()}}) {
      if (!entry.service) continue;
      try {
        const bool ok = co_await entry.service->stop();
        if (ok) {
          logger()->info("{} service shutdown successful", entry.name);
        } else {
          logger()->warn("⚠ {} service shutdown failed", entry.name);
        }
      } catch (const std::exception &e) {
        logger()->error("{} service shutdown error: {}", entry.name, e.what());
      }
    }
    mixer_.reset();
    initialized_ = false;
    _update_status(ServiceStatus::STOPPED);
    // Returns true even when a service reported a failed shutdown; only a throw outside the
    // per-service try gives false.
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("AudioCoordinator shutdown failed: {}", e.what());
    initialized_ = false;
    co_return false;
  }
}

QCoro::Task<HealthResult> AudioCoordinator::health_check() {
  try {
    if (!initialized_) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("COORDINATOR_NOT_INITIALIZED"),
                                                QStringLiteral("Audio coordinator is not initialized"))};
    }
    bool monitor_healthy = true;
    bool virtual_healthy = true;
    if (monitor_service_) monitor_healthy = (co_await monitor_service_->health_check()).first;
    if (virtual_service_) virtual_healthy = (co_await virtual_service_->health_check()).first;
    // A missing service counts as healthy here (the flags start true), unlike in healthy_outputs.
    if (monitor_healthy || virtual_healthy) co_return HealthResult{true, std::nullopt};
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("ALL_SERVICES_UNHEALTHY"),
                                              QStringLiteral("Both audio services are unhealthy"))};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Coordinator health check failed"),
                                              QString::fromUtf8(e.what()))};
  }
}

DualStreamResult AudioCoordinator::refused(const QString &coordination_id, const QString &message) {
  DualStreamResult result;
  result.coordination_id = coordination_id;
  result.success = false;
  result.error_message = message;
  return result;
}

QCoro::Task<std::pair<bool, bool>> AudioCoordinator::healthy_outputs(bool use_cable) {
  // A missing service counts as unhealthy here, and the cable is not even checked when use_cable
  // is false.
  const bool monitor_healthy = monitor_service_ && (co_await monitor_service_->health_check()).first;
  const bool virtual_healthy = use_cable && virtual_service_ && (co_await virtual_service_->health_check()).first;
  co_return std::pair{monitor_healthy, virtual_healthy};
}

void AudioCoordinator::track_coordination(const DualStreamResult &result) {
  // Keyed by playback id, which on_task_started and on_task_ended receive from the services'
  // signals.
  if (result.monitor_task) task_owners_[result.monitor_task->playback_id] = {result.coordination_id, QStringLiteral("monitor")};
  if (result.virtual_task) task_owners_[result.virtual_task->playback_id] = {result.coordination_id, QStringLiteral("virtual")};
  active_coordinations_[result.coordination_id] = result;
}

QString AudioCoordinator::next_coordination_id() {
  // The counter keeps ids apart within one run even when two start in the same second, e.g.
  // "coord_7_…" then "coord_8_…".
  ++coordination_counter_;
  return QStringLiteral("coord_%1_%2").arg(coordination_counter_).arg(QDateTime::currentSecsSinceEpoch());
}

void AudioCoordinator::release_finished_coordinations() {
  for (auto it = active_coordinations_.begin(); it != active_coordinations_.end();) {
    const auto &result = it->second;
    // A coordination lacking a task counts that side as done, so one with neither task would be
    // released at once.
    const bool monitor_done = !result.monitor_task || result.monitor_task->is_finished();
    const bool virtual_done = !result.virtual_task || result.virtual_task->is_finished();
    if (monitor_done && virtual_done) {
      // Feeds go with the coordination, so later feed_audio calls for it return false.
      feeds_.erase(it->first);
      it = active_coordinations_.erase(it);
    } else {
      ++it;
    }
  }
}

QCoro::Task<DualStreamResult> AudioCoordinator::start_feed_playback(std::optional<AudioDevice> monitor_device,
                                                                    std::optional<AudioDevice> virtual_device,
                                                                    bool use_cable, double volume,
                                                                    std::optional<PcmFormat> format) {
  DualStreamResult result;
  // Refused with an empty coordination id, since no id has been drawn yet.
  if (!initialized_) co_return refused(QString(), QStringLiteral("AudioCoordinator not initialized"));
  try {
    // Finished coordinations are pruned before a new one is added.
    release_finished_coordinations();
    result.coordination_id = next_coordination_id();
    logger()->info("Starting streamed playback {}", result.coordination_id);
    const auto [monitor_healthy, virtual_healthy] = co_await healthy_outputs(use_cable);
    if (!monitor_healthy && !virtual_healthy)
      co_return refused(result.coordination_id, QStringLiteral("No healthy services available"));
    Feeds feeds;
    // The gate expects one arrival per healthy output, e.g. 2 when both are healthy; an output
    // whose play_feed gives no task withdraws below, so the other is not held until the gate's
    // limit.
    auto gate = std::make_shared<StartGate>((monitor_healthy ? 1 : 0) + (virtual_healthy ? 1 : 0));
    if (monitor_healthy) {
      feeds.monitor = format ? std::make_shared<PcmFeed>(*format) : std::make_shared<PcmFeed>();
      // A separate feed per output lets each read at its own pace; both get the same appended
      // bytes.
      feeds.monitor->forget_what_is_read();  // one reader, forward only: a long text is not all held
      result.monitor_task = monitor_service_->play_feed(feeds.monitor, monitor_device, volume, gate);
      if (!result.monitor_task) gate->withdraw();
    }
    if (virtual_healthy) {
      feeds.virtual_mic = format ? std::make_shared<PcmFeed>(*format) : std::make_shared<PcmFeed>();
      feeds.virtual_mic->forget_what_is_read();
      result.virtual_task =
          virtual_service_->play_feed(feeds.virtual_mic, virtual_device, volume, gate);
      if (!result.virtual_task) gate->withdraw();
    }
    // Partial success is success: one task is enough to track the coordination.
    result.success = result.monitor_task || result.virtual_task;
    if (!result.success) {
      result.error_message = QStringLiteral("No output could start playback");
      // A result with no task is not tracked, so its feeds are released with this frame.
      co_return result;
    }
    track_coordination(result);
    feeds_[result.coordination_id] = feeds;
    co_return result;
  } catch (const std::exception &e) {
    logger()->error("Streamed playback failed: {}", e.what());
    co_return refused(result.coordination_id, QString::fromUtf8(e.what()));
  }
}

// Unknown ids (finished or stopped coordinations) give false; a feed already closed is skipped
// while the other still gets the audio.
bool AudioCoordinator::feed_audio(const QString &coordination_id, const PcmFormat &format, const QByteArray &pcm) {
  const auto it = feeds_.find(coordination_id);
  if (it == feeds_.end()) return false;
  try {
    // The microphone is mixed into the cable's copy by its worker, block by block.
    if (it->second.monitor && !it->second.monitor->is_closed()) it->second.monitor->append(format, pcm);
    if (it->second.virtual_mic && !it->second.virtual_mic->is_closed()) it->second.virtual_mic->append(format, pcm);
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to feed streamed playback {}: {}", coordination_id, e.what());
    // A throw from append, whatever its cause, is logged and reported as false rather than passed
    // to the caller.
    return false;
  }
}

// Unknown ids are ignored; the feeds stay in feeds_ so unplayed_seconds keeps working until the
// tasks end.
void AudioCoordinator::close_feed(const QString &coordination_id) {
  const auto it = feeds_.find(coordination_id);
  if (it == feeds_.end()) return;
  if (it->second.monitor) it->second.monitor->close();
  if (it->second.virtual_mic) it->second.virtual_mic->close();
}

// Example: speakers read 0.5 s ago with 3.2 s unread, cable last read 5 s ago with 10 s unread:
// the cable is skipped and 3.2 is returned. Unknown ids give 0.
double AudioCoordinator::unplayed_seconds(const QString &coordination_id) const {
  const auto it = feeds_.find(coordination_id);
  if (it == feeds_.end()) return 0.0;
  // An output that has not read for a while (opening, lost, ended) holds nobody up.
  constexpr auto kReading = std::chrono::seconds(2);
  double ahead = 0.0;
  for (const auto &feed : {it->second.monitor, it->second.virtual_mic}) {
    if (!feed) continue;
    const auto last_read = feed->last_read_time();
    if (!last_read || std::chrono::steady_clock::now() - *last_read > kReading) continue;
    ahead = std::max(ahead, feed->unread_seconds());
  }
  return ahead;
}

// Coordinations are stopped first, then each service's stop_all ends any task it runs outside a
// coordination.
void AudioCoordinator::stop_all_playback() {
  std::vector<QString> ids;
  for (const auto &[id, result] : active_coordinations_) ids.push_back(id);
  for (const auto &id : ids) stop_coordination(id);
  if (monitor_service_) monitor_service_->stop_all();
  if (virtual_service_) virtual_service_->stop_all();
}

QString AudioCoordinator::output_of_task(const QString &task_id) const {
  const auto it = task_owners_.find(task_id);
  // Empty once the task has ended, because on_task_ended erases its owner entry.
  return it == task_owners_.end() ? QString() : it->second.output;
}

void AudioCoordinator::on_task_started(const QString &task_id) {
  const auto it = task_owners_.find(task_id);
  // Tasks not started by a coordination produce no output_started.
  if (it == task_owners_.end()) return;
  Q_EMIT output_started(it->second.coordination_id, it->second.output);
}

void AudioCoordinator::on_task_ended(const QString &task_id, PlaybackStatus status, const QString &error) {
  const auto it = task_owners_.find(task_id);
  if (it == task_owners_.end()) {
    // An unowned task can still be the last of a coordination counted by is_finished, so pruning
    // runs anyway.
    release_finished_coordinations();
    return;
  }
  // Copied because erasing the entry invalidates the iterator it came from.
  const TaskOwner owner = it->second;
  task_owners_.erase(it);
  Q_EMIT output_ended(owner.coordination_id, owner.output, status, error);
  // Example: the speakers end while the cable's task is still owned, so nothing more happens; when
  // the cable ends, the coordination is dropped and coordination_finished is emitted once.
  bool others_running = false;
  for (const auto &[id, other] : task_owners_) {
    if (other.coordination_id == owner.coordination_id) others_running = true;
  }
  if (!others_running) {
    // After stop_coordination these entries are already gone; the erase is then a no-op, but the
    // signal still fires.
    active_coordinations_.erase(owner.coordination_id);
    feeds_.erase(owner.coordination_id);
    Q_EMIT coordination_finished(owner.coordination_id);
  }
  release_finished_coordinations();
}

bool AudioCoordinator::stop_coordination(const QString &coordination_id) {
  const auto it = active_coordinations_.find(coordination_id);
  // Unknown or already released ids give false and a warning.
  if (it == active_coordinations_.end()) {
    logger()->warn("Coordination {} not found", coordination_id);
    return false;
  }
  // Copied so the tasks outlive the map entry erased next.
  const DualStreamResult result = it->second;
  active_coordinations_.erase(it);

  // Mark both first so neither output plays on while the other is waited for.
  if (result.monitor_task && !result.monitor_task->is_finished()) result.monitor_task->set_status(PlaybackStatus::STOPPED);
  if (result.virtual_task && !result.virtual_task->is_finished()) result.virtual_task->set_status(PlaybackStatus::STOPPED);
  // Then workers waiting for speech that will never come end at once.
  if (const auto feeds = feeds_.find(coordination_id); feeds != feeds_.end()) {
    if (feeds->second.monitor) feeds->second.monitor->close();
    if (feeds->second.virtual_mic) feeds->second.virtual_mic->close();
    feeds_.erase(feeds);
  }
  // task_owners_ is left as it is, so the services' end signals still reach on_task_ended and emit
  // output_ended and coordination_finished.
  if (result.monitor_task && monitor_service_) monitor_service_->stop_playback(result.monitor_task->playback_id);
  if (result.virtual_task && virtual_service_) virtual_service_->stop_playback(result.virtual_task->playback_id);
  logger()->info("Stopped coordination {}", coordination_id);
  return true;
}

// A throw leaves whatever lists were filled before it; "mic" is attempted on every call.
QMap<QString, QList<AudioDevice>> AudioCoordinator::enumerate_all_devices() {
  QMap<QString, QList<AudioDevice>> devices;
  try {
    if (monitor_service_) devices[QStringLiteral("monitor")] = monitor_service_->enumerate_devices();
    if (virtual_service_) devices[QStringLiteral("virtual")] = virtual_service_->enumerate_devices();
    devices[QStringLiteral("mic")] = enumerate_mic_devices();
  } catch (const std::exception &e) {
    logger()->error("Failed to enumerate devices: {}", e.what());
  }
  return devices;
}

bool AudioCoordinator::update_device_settings(std::shared_ptr<AppSettings> new_settings) {
  try {
    // Settings go to both services before the cable device is resolved against them.
    settings_ = std::move(new_settings);
    if (monitor_service_) monitor_service_->set_settings(settings_);
    if (virtual_service_) {
      virtual_service_->set_settings(settings_);
      if (settings_ && settings_->virtual_microphone_device_id && !settings_->virtual_microphone_device_id->isEmpty()) {
        const QString wanted = *settings_->virtual_microphone_device_id;
        if (auto device = stored_virtual_device()) {
          virtual_service_->set_current_device(device);
          logger()->info("Set current_virtual_device to: {}", device->name);
        } else {
          logger()->warn("Virtual device {} not found in enumeration", wanted);
        }
      } else {
        // With no configured id the cable service is left without a current device.
        virtual_service_->set_current_device(std::nullopt);
      }
      // The passthrough follows the virtual microphone to its new device.
      const auto target = passthrough_device();
      bool moved = false;
      {
        // The passthrough thread reads the target under this mutex, so compare and store under it
        // too.
        std::lock_guard lock(passthrough_target_->mutex);
        moved = passthrough_target_->device != target;
        passthrough_target_->device = target;
      }
      // Reopening only when the target changed avoids restarting the passthrough stream on every
      // settings save.
      if (moved && passthrough_) passthrough_->request_reopen();
    }
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to update device settings: {}", e.what());
    return false;
  }
}

bool AudioCoordinator::start_device_monitoring() {
  // Nothing is started here; the call only logs and always reports success.
  logger()->info("Device monitoring runs with the device resilience manager");
  return true;
}

bool AudioCoordinator::refresh_audio_devices() {
  // Until the resilience manager exists, the speaker service's client re-reads the list.
  if (monitor_service_ && monitor_service_->audio_client()) return monitor_service_->audio_client()->refresh_audio_devices();
  logger()->warn("Cannot refresh devices: resilience manager not available");
  return false;
}

// The fallback device is not used; only the main device is set.
void AudioCoordinator::register_monitor_device(const AudioDevice &device, std::optional<AudioDevice>) {
  if (monitor_service_) monitor_service_->set_current_device(device);
}

void AudioCoordinator::register_virtual_mic_device(const AudioDevice &device, std::optional<AudioDevice>) {
  if (virtual_service_) virtual_service_->set_current_device(device);
}

QVariantMap AudioCoordinator::get_device_resilience_status() {
  // Always the same disabled status, whatever the devices are doing.
  return {{QStringLiteral("enabled"), false}, {QStringLiteral("reason"), QStringLiteral("Resilience manager not initialized")}};
}

}  // namespace ondrel
