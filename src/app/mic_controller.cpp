// The controller's microphone concern: capture and the passthrough into the
// virtual microphone as the settings ask, the microphone strip in the window,
// the monitor test, and a microphone that goes away and comes back.
#include <QPointer>

#include "app/ondrel_app.h"
#include "models/device_notification.h"
#include "models/device_lookup.h"
#include "services/audio_coordinator.h"
#include "services/configuration_service.h"
#include "services/device_resilience_manager.h"
#include "ui/components/mic_control_widget.h"
#include "ui/components/settings_dialog.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// A slider drag saves the level once it rests.
constexpr int kMicVolumeSaveDelayMs = 600;

// Counts as set only when present and non-empty. A stored empty id therefore leaves the device
// unset, and capture is started with no specific device.
bool is_set(const std::optional<QString> &value) { return value && !value->isEmpty(); }

}  // namespace

// Wires the window's microphone controls, capture changes and device-list events to this
// controller. The volume save timer is created only on the first call.
void OndrelApp::connect_mic_signals() {
  if (main_window_) {
    connect(main_window_, &MainWindow::mic_mute_toggled, this, &OndrelApp::_on_mic_mute_toggled);
    connect(main_window_, &MainWindow::mic_volume_changed, this, &OndrelApp::_on_mic_volume_changed);
    connect(main_window_, &MainWindow::mic_device_refresh_requested, this, &OndrelApp::_on_mic_device_refresh_requested);
    connect(main_window_, &MainWindow::mic_monitor_toggled, this, &OndrelApp::_on_mic_monitor_toggled);
  }
  if (audio_coordinator_) {
    connect(audio_coordinator_, &AudioCoordinator::mic_capture_changed, this, &OndrelApp::on_mic_capture_changed);
  }
  if (resilience_manager_) {
    connect(resilience_manager_, &DeviceResilienceManager::endpoint_changed, this,
            [this](const DeviceChangeEvent &event) { on_mic_endpoint_changed(event.event_type); });
    connect(resilience_manager_, &DeviceResilienceManager::device_list_refreshed, this,
            &OndrelApp::on_mic_device_list_refreshed);
  }
  // This is a debounce: each volume change restarts the single-shot timer. For example, a drag
  // whose changes come 100 ms apart saves only once, 600 ms after the last change.
  if (!mic_volume_save_timer_) {
    mic_volume_save_timer_ = new QTimer(this);
    mic_volume_save_timer_->setSingleShot(true);
    mic_volume_save_timer_->setInterval(kMicVolumeSaveDelayMs);
    connect(mic_volume_save_timer_, &QTimer::timeout, this, [this] {
      // The level is read back from the coordinator, not taken from the slider, and it is saved
      // only when it differs from the stored record.
      if (!settings_ || !config_manager_ || !audio_coordinator_) return;
      const double level = audio_coordinator_->mic_mixing_config().mic_volume;
      if (settings_->mic_volume == level) return;
      // A copy of the record carries the new level, so settings_ is not changed in place before
      // apply_settings accepts it.
      auto updated = std::make_shared<AppSettings>(*settings_);
      updated->mic_volume = level;
      // The manager is held through a QPointer, so a manager deleted before the task runs gives
      // false instead of a call on freed memory.
      QPointer<ConfigurationManager> manager(config_manager_);
      _run_async_task<bool>(
          [manager, updated]() -> QCoro::Task<bool> {
            if (!manager) co_return false;
            co_return co_await manager->apply_settings(updated);
          },
          [logger = logger_](bool saved) { logger->info("Microphone level saved: {}", saved); });
    });
  }
}

void OndrelApp::schedule_mic_mixing_update() {
  // Settings may change faster than capture opens: run one update at a time
  // and, when more were asked for meanwhile, one more with the latest record.
  if (mic_update_running_) {
    // The running update reads settings_ when it starts. For example, three requests that arrive
    // during one update lead to exactly one more run, and that run uses the latest record.
    mic_update_wanted_ = true;
    return;
  }
  mic_update_running_ = true;
  mic_update_wanted_ = false;
  QPointer<OndrelApp> self(this);
  // Runs on success and on failure alike: it clears the running flag and starts the follow-up if
  // one was asked for, so a failed update never blocks later ones.
  auto finished = [self] {
    if (!self) return;
    self->mic_update_running_ = false;
    if (self->mic_update_wanted_) self->schedule_mic_mixing_update();
  };
  _run_async_task(
      [self]() -> QCoro::Task<void> {
        if (self) co_await self->apply_mic_mixing_settings();
      },
      finished, [finished](std::exception_ptr) { finished(); });
}

std::optional<AudioDevice> OndrelApp::find_mic_device(const QString &device_id, const QString &device_name,
                                                      const QString &host_api) {
  // A failure to enumerate devices returns nullopt, the same as a device that is not found.
  if (!audio_coordinator_) return std::nullopt;
  QList<AudioDevice> devices;
  try {
    devices = audio_coordinator_->enumerate_mic_devices();
  } catch (const std::exception &e) {
    logger_->error("Error enumerating mic devices: {}", e.what());
    return std::nullopt;
  }
  // Indices move when endpoints come and go: the stored name finds it again.
  return find_device_by_metadata(devices, device_id, device_name, host_api, DeviceDirection::INPUT).device;
}

QCoro::Task<void> OndrelApp::apply_mic_mixing_settings() {
  try {
    // After each co_await the controller may be gone, so members are touched only after self has
    // been checked.
    QPointer<OndrelApp> self(this);
    if (!audio_coordinator_ || !settings_) co_return;
    // The shared record is held locally, so a settings change during the awaits does not change
    // this run.
    const auto settings = settings_;
    AudioCoordinator *coordinator = audio_coordinator_;
    if (settings->mic_mixing_enabled) {
      // The speaker monitor test is stopped before mixing is switched on.
      co_await coordinator->stop_mic_monitor_to_speakers();
      if (!self) co_return;
      coordinator->enable_mic_mixing(true);
      std::optional<AudioDevice> device;
      if (is_set(settings->mic_input_device_id)) {
        device = find_mic_device(*settings->mic_input_device_id, settings->mic_input_device_name.value_or(QString()),
                                 settings->mic_input_device_host_api.value_or(QString()));
        if (!device) logger_->warn("Microphone {} not found, using the default microphone", *settings->mic_input_device_id);
      }
      // Capture restarts only when it is off or on another device.
      const auto current = coordinator->mic_capture_service() ? coordinator->mic_capture_service()->get_current_device()
                                                              : std::nullopt;
      // The device counts as the same only when capture is already running and either the named
      // device matches by name or, with no device asked, the current one is the default. For
      // example, asking for "USB Mic" while capturing "USB Mic" keeps the stream, while capturing
      // the default with "USB Mic" asked restarts capture.
      const bool same_device = coordinator->is_mic_capturing() &&
                               (device ? (current && current->name == device->name) : current && current->is_default);
      bool started = same_device;
      if (!same_device) started = co_await coordinator->start_mic_capture(device);
      if (!self) co_return;
      if (started) {
        // A working capture ends any earlier lost state, so the refresh handler stops trying to
        // restore the microphone.
        mic_lost_ = false;
        coordinator->set_mic_volume(settings->mic_volume);
        // A false result means passthrough is not running yet. It is logged as pending, not as a
        // failure.
        const bool passthrough = coordinator->start_continuous_mic_passthrough();
        if (passthrough) {
          logger_->info("Mic mixing and passthrough started (level {:.2f})", settings->mic_volume);
        } else {
          logger_->info("Mic mixing started, passthrough pending (level {:.2f})", settings->mic_volume);
        }
      } else {
        logger_->warn("Failed to start mic capture");
        if (main_window_) {
          main_window_->show_service_notification(
              QStringLiteral("Microphone"),
              QStringLiteral("The microphone could not be opened. Check that it is connected, or pick another in Settings"),
              QStringLiteral("warning"));
        }
      }
    } else {
      // Switching off runs in reverse: passthrough, monitor, the mixing flag, then capture. Both
      // recovery flags are then cleared, so the refresh handler has nothing to resume.
      co_await coordinator->stop_continuous_mic_passthrough();
      if (!self) co_return;
      co_await coordinator->stop_mic_monitor_to_speakers();
      if (!self) co_return;
      coordinator->enable_mic_mixing(false);
      co_await coordinator->stop_mic_capture();
      if (!self) co_return;
      mic_lost_ = false;
      mic_paused_for_refresh_ = false;
      if (main_window_) main_window_->show_mic_controls(false);
    }
  } catch (const std::exception &e) {
    // Errors are logged and not rethrown, so the scheduler's completion callback runs through its
    // success path.
    logger_->error("Error setting up mic mixing: {}", e.what());
  }
}

void OndrelApp::on_mic_capture_changed(bool capturing, const QString &device_name) {
  if (!main_window_ || !audio_coordinator_ || !settings_) return;
  // The strip belongs to the call: shown while the microphone is mixed in.
  if (!settings_->mic_mixing_enabled) return;
  if (capturing) {
    main_window_->show_mic_controls(true, device_name);
    main_window_->mic_controls()->set_enabled_state(true);
    main_window_->set_mic_muted(audio_coordinator_->is_mic_muted());
    // The strip's signals are blocked while the blocker lives, so setting the level from the
    // coordinator emits nothing from the strip.
    QSignalBlocker quiet(main_window_->mic_controls());
    main_window_->set_mic_volume(audio_coordinator_->mic_mixing_config().mic_volume);
  } else if (mic_lost_) {
    main_window_->show_mic_controls(true, mic_lost_name_ + QStringLiteral(" (disconnected)"));
    main_window_->mic_controls()->set_enabled_state(false);
  }
}

void OndrelApp::_on_mic_mute_toggled(bool muted) {
  if (!audio_coordinator_) return;
  audio_coordinator_->set_mic_muted(muted);
  if (main_window_) {
    main_window_->show_service_notification(QStringLiteral("Microphone"),
                                            muted ? QStringLiteral("Microphone muted") : QStringLiteral("Microphone on"),
                                            QStringLiteral("info"));
  }
}

void OndrelApp::_on_mic_volume_changed(double level) {
  if (!audio_coordinator_) return;
  // The new level is heard at once; saving it waits for the debounce timer.
  audio_coordinator_->set_mic_volume(level);
  if (mic_volume_save_timer_) mic_volume_save_timer_->start();
}

void OndrelApp::_on_mic_device_refresh_requested() {
  if (!audio_coordinator_) return;
  QPointer<OndrelApp> self(this);
  // The enumeration result is only logged.
  _run_async_task<QList<AudioDevice>>(
      [self]() -> QCoro::Task<QList<AudioDevice>> {
        if (!self || !self->audio_coordinator_) co_return QList<AudioDevice>{};
        co_return self->audio_coordinator_->enumerate_mic_devices();
      },
      [self](QList<AudioDevice> devices) {
        if (self) self->logger_->info("Found {} microphones", devices.size());
      });
}

void OndrelApp::_on_mic_monitor_toggled(bool enabled, const QString &device_id) {
  if (!audio_coordinator_) {
    logger_->warn("Audio coordinator not available for mic monitor");
    return;
  }
  QPointer<OndrelApp> self(this);
  // Unticking only stops the monitor; the result is not reported.
  if (!enabled) {
    _run_async_task<bool>([self]() -> QCoro::Task<bool> {
      if (!self || !self->audio_coordinator_) co_return false;
      co_return co_await self->audio_coordinator_->stop_mic_monitor_to_speakers();
    });
    return;
  }
  _run_async_task<bool>(
      [self, device_id]() -> QCoro::Task<bool> {
        if (!self || !self->audio_coordinator_) co_return false;
        std::optional<AudioDevice> device;
        // The device is looked up by id alone, with an empty name. An id that is not found leaves
        // the device unset.
        if (!device_id.isEmpty()) device = self->find_mic_device(device_id, QString());
        std::optional<AudioDevice> speakers;
        // Speakers are chosen only when a monitor device is stored; otherwise they stay unset for
        // the coordinator to decide.
        if (const auto &settings = self->settings_; settings && is_set(settings->monitor_device_id))
          speakers = find_stored_device(self->audio_coordinator_->enumerate_all_devices().value(QStringLiteral("monitor")),
                                        StoredDevice::of(*settings, DeviceRole::MONITOR), DeviceRole::MONITOR)
                         .device;
        co_return co_await self->audio_coordinator_->start_mic_monitor_to_speakers(device, speakers);
      },
      [self](bool started) {
        // A false result and an exception both lead to the same failure report.
        if (self && !started) self->report_mic_monitor_failure();
      },
      [self](std::exception_ptr error) {
        if (!self) return;
        self->logger_->error("Mic monitor failed: {}", describe_exception(error));
        self->report_mic_monitor_failure();
      });
}

// The check box the user ticked says what happened: unticked, with the reason beside it.
void OndrelApp::report_mic_monitor_failure() {
  // The dialog's own status line is enough while the dialog is visible. Otherwise a notification
  // in the window is shown as well.
  if (auto *dialog = main_window_ ? main_window_->settings_dialog() : nullptr) {
    dialog->uncheck_mic_monitor_silently();
    dialog->_show_mic_status(QStringLiteral("Failed to start mic monitor"), QStringLiteral("error"));
    if (dialog->isVisible()) return;
  }
  if (main_window_) {
    main_window_->show_service_notification(QStringLiteral("Microphone"), QStringLiteral("Failed to start mic monitor"),
                                            QStringLiteral("error"));
  }
}

// --- a microphone that goes and comes back -----------------------------------------------

void OndrelApp::on_mic_endpoint_changed(const QString &event_type) {
  // Acts only while capture is running and only on added or removed events; other endpoint events
  // are ignored.
  if (!audio_coordinator_ || !audio_coordinator_->is_mic_capturing()) return;
  if (event_type != QLatin1String("added") && event_type != QLatin1String("removed")) return;
  // The audio library re-reads its device list only while no stream is open:
  // the microphone steps aside and returns once the list is read (or notices
  // then that it is gone).
  mic_paused_for_refresh_ = true;
  // The current name is kept so that the device can be found again by name once the list is read.
  const auto current = audio_coordinator_->mic_capture_service()->get_current_device();
  mic_lost_name_ = current ? current->name : QString();
  QPointer<OndrelApp> self(this);
  _run_async_task([self]() -> QCoro::Task<void> {
    if (self && self->audio_coordinator_) co_await self->audio_coordinator_->on_microphone_removed();
  });
}

void OndrelApp::on_mic_device_list_refreshed() {
  // Runs after the device list has been read again. It acts only when mixing is on, a pause or a
  // loss is still open, and capture is not already running.
  if (!audio_coordinator_ || !settings_ || !settings_->mic_mixing_enabled) return;
  if (!mic_paused_for_refresh_ && !mic_lost_) return;
  if (audio_coordinator_->is_mic_capturing()) return;
  const QString wanted_name = mic_lost_name_;
  std::optional<AudioDevice> device;
  // The device is found by name alone. An empty name looks nothing up and counts as not found.
  if (!wanted_name.isEmpty()) device = find_mic_device(QString(), wanted_name);
  if (!device) {
    // Only the first loss is announced; later refreshes while the device is still missing stay
    // quiet.
    if (!mic_lost_) {
      mic_lost_ = true;
      logger_->warn("Microphone '{}' disconnected: passthrough paused until it returns", wanted_name);
      if (main_window_) {
        main_window_->show_service_notification(
            QStringLiteral("Microphone"),
            QStringLiteral("Microphone '%1' disconnected. The call no longer hears it; it resumes when the microphone "
                           "is back")
                .arg(wanted_name),
            QStringLiteral("warning"));
        main_window_->show_mic_controls(true, wanted_name + QStringLiteral(" (disconnected)"));
        main_window_->mic_controls()->set_enabled_state(false);
      }
    }
    // The pause ends here either way; mic_lost_ alone keeps later refreshes looking for the
    // device.
    mic_paused_for_refresh_ = false;
    return;
  }
  // was_lost decides whether the "back" message is shown, so a short pause that restores at once
  // shows nothing.
  const bool was_lost = mic_lost_;
  mic_paused_for_refresh_ = false;
  QPointer<OndrelApp> self(this);
  _run_async_task<bool>(
      [self, device]() -> QCoro::Task<bool> {
        if (!self || !self->audio_coordinator_) co_return false;
        co_return co_await self->audio_coordinator_->on_microphone_restored(*device);
      },
      [self, was_lost, name = device->name](bool restarted) {
        if (!self) return;
        if (!restarted) {
          // A failed restart marks the microphone as lost, so the next list refresh tries again.
          self->mic_lost_ = true;
          return;
        }
        self->mic_lost_ = false;
        if (was_lost && self->main_window_) {
          self->main_window_->show_service_notification(
              QStringLiteral("Microphone"), QStringLiteral("Microphone '%1' is back in the call").arg(name),
              QStringLiteral("info"));
        }
      });
}

}  // namespace ondrel
