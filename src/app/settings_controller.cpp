// The controller's settings, devices and voice-folder concern: applying a
// changed settings record, the program's own virtual microphone, watching the
// audio devices, device lists and tests, and keeping the window's place,
// size and emotion across restarts.
#include <chrono>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/ondrel_app.h"
#include "engines/engine_choice.h"
#include "models/device_lookup.h"
#include "models/device_notification.h"
#include "models/emotion_preset.h"
#include "platform/virtual_cable_control.h"
#include "services/audio_coordinator.h"
#include "services/configuration_service.h"
#include "services/device_resilience_manager.h"
#include "services/playback_output_service.h"
#include "services/qwen_tts_service.h"
#include "services/whisper_subprocess.h"
#include "services/virtual_device_compatibility_service.h"
#include "services/playback_output_service.h"
#include "services/voice_folder_watcher.h"
#include "services/voice_profile_service.h"
#include "ui/components/settings_dialog.h"
#include "utils/logging.h"
#include "utils/test_tone.h"
#include "ui/components/mic_control_widget.h"

namespace ondrel {

namespace {

// Both nullopt and an empty string count as unset. Start-up runs virtual cable auto-detection only
// when the stored virtual microphone id is unset by this test.
bool is_set(const std::optional<QString> &value) { return value && !value->isEmpty(); }

// Refresh requests closer together than this are dropped. For example, with a refresh at 1000 ms,
// a request at 1200 ms is ignored (200 < 300), and one at 1300 ms runs.
constexpr qint64 kDeviceRefreshCoalesceMs = 300;

// Maps a device notification's severity to the kind strings the window's notifications take. Any
// other severity becomes "info".
QString window_severity(NotificationSeverity severity) {
  switch (severity) {
    case NotificationSeverity::WARNING: return QStringLiteral("warning");
    // A critical device problem is at least an error for the user.
    case NotificationSeverity::ERROR:
    case NotificationSeverity::CRITICAL: return QStringLiteral("error");
    default: return QStringLiteral("info");
  }
}

// These are the nine settings fields, an id, name and host API for each of the three device roles,
// that count as a device change in on_configuration_changed. The list is built once, on first use.
const QStringList &device_fields() {
  static const QStringList fields{
      QStringLiteral("monitor_device_id"),        QStringLiteral("monitor_device_name"),
      QStringLiteral("monitor_device_host_api"),  QStringLiteral("virtual_microphone_device_id"),
      QStringLiteral("virtual_microphone_device_name"), QStringLiteral("virtual_microphone_device_host_api"),
      QStringLiteral("mic_input_device_id"),      QStringLiteral("mic_input_device_name"),
      QStringLiteral("mic_input_device_host_api")};
  return fields;
}

// Calls |settled| once the watched window has stopped moving or resizing for
// a moment, and at once when it closes, so the last place is never lost.
class WindowGeometryWatcher : public QObject {
 public:
  // Parented to the window, so it is destroyed with it, which is why connect_settings_signals can
  // create it with a bare new. The single-shot 500 ms timer restarts on every move or resize. A
  // two-second drag therefore ends in one settled_ call, 500 ms after the last event.
  WindowGeometryWatcher(QWidget *window, std::function<void()> settled) : QObject(window), settled_(std::move(settled)) {
    timer_.setSingleShot(true);
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] { settled_(); });
    window->installEventFilter(this);
  }

 protected:
  // The filter only observes: it hands every event on to the base implementation, so the window
  // still receives it.
  bool eventFilter(QObject *watched, QEvent *event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: timer_.start(); break;
      // A close saves only when a settle is still pending. With no pending timer, the last place
      // was already reported.
      case QEvent::Close:
        if (timer_.isActive()) {
          timer_.stop();
          settled_();
        }
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> settled_;
  QTimer timer_;
};

}  // namespace

// --- start-up ---------------------------------------------------------------------------

QCoro::Task<void> OndrelApp::prepare_audio_devices() {
  // The order matters. The program's own microphone is made first so it can show up among the
  // devices. Resilience starts next, so detect_virtual_cable can read host APIs from
  // resilience_manager_. Registration comes last, so it sees a virtual microphone that detection
  // may have just stored.
  co_await ensure_own_virtual_microphone();
  co_await start_device_resilience();
  // Auto-detection runs only when a settings record exists and has no usable virtual microphone
  // id.
  if (settings_ && !is_set(settings_->virtual_microphone_device_id)) {
    co_await detect_virtual_cable();
  } else {
    logger_->info("Virtual microphone device already configured, skipping auto-detection");
  }
  register_devices_for_resilience();
}

QCoro::Task<void> OndrelApp::ensure_own_virtual_microphone() {
  // Does nothing unless the settings ask for the program's own virtual microphone.
  if (!settings_ || !settings_->create_virtual_microphone) co_return;
  try {
    // Runs on a QtConcurrent worker thread, keeping the caller's thread free. A platform without
    // cable control yields a failed CableResult instead of throwing.
    auto create = [] {
      auto control = create_virtual_cable_control();
      return control ? control->create()
                     : CableResult{false, QStringLiteral("This system cannot make a virtual microphone")};
    };
    const CableResult result = co_await QtConcurrent::run(create);
    // CableResult's first member is success and its second the message, which is logged on
    // failure.
    if (result.first) {
      logger_->info("Virtual microphone '{}' is ready", ONDREL_MICROPHONE_DESCRIPTION);
    } else {
      logger_->warn("Could not create the virtual microphone: {}", result.second);
    }
  } catch (const std::exception &e) {
    logger_->warn("Could not create the virtual microphone: {}", e.what());
  }
}

// First start: a virtual cable already on the machine becomes the virtual
// microphone, so speech reaches chat programs without a trip to the settings.
QCoro::Task<void> OndrelApp::detect_virtual_cable() {
  // The compatibility service lives only for this call. It is stopped after the try/catch, so it
  // also stops when detection throws.
  VirtualDeviceCompatibilityService compatibility;
  try {
    logger_->info("First boot detected - attempting VB-Cable auto-detection");
    co_await compatibility.start();
    const auto device = compatibility.auto_detect_vb_cable_device();
    if (device && config_manager_) {
      logger_->info("Detected virtual cable on first start: {}", device->name);
      // Kept with its name and host API so it is found again when indexes shift.
      std::optional<QString> host_api;
      if (resilience_manager_) {
        // The first listed non-input device whose name matches supplies the host API. With no
        // resilience manager or no match, host_api stays nullopt and is stored that way.
        for (const auto &listed : resilience_manager_->enumerate_devices(true)) {
          if (listed.name == device->name && listed.device_type != DeviceType::INPUT) {
            host_api = listed.host_api_name;
            break;
          }
        }
      }
      co_await config_manager_->update_virtual_microphone_device(device->device_id, device->name, host_api);
      // The coordinator receives the current settings_ record after the virtual microphone has
      // been stored.
      if (audio_coordinator_) audio_coordinator_->update_device_settings(settings_);
    } else {
      logger_->info("VB-Cable device not detected - virtual microphone not configured");
    }
  } catch (const std::exception &e) {
    logger_->error("Error during VB-Cable auto-detection: {}", e.what());
  }
  co_await compatibility.stop();
}

QCoro::Task<void> OndrelApp::start_device_resilience() {
  try {
    auto manager = std::make_unique<DeviceResilienceManager>();
    // resilience_manager_ is a non-owning pointer, and register_service takes ownership. The
    // pointer is set before start(), so it stays non-null even when starting fails.
    resilience_manager_ = manager.get();
    register_service(QStringLiteral("device_resilience"), std::move(manager));
    // On a failed start the signals below are never connected, so device notifications and list
    // refreshes are not handled.
    if (!co_await resilience_manager_->start()) {
      logger_->error("Failed to setup device change monitoring: the device monitor did not start");
      co_return;
    }
    connect(resilience_manager_, &DeviceResilienceManager::notification_raised, this,
            &OndrelApp::_on_device_notification);
    // The window's virtual microphone indicator follows the refreshed device list.
    connect(resilience_manager_, &DeviceResilienceManager::device_list_refreshed, this,
            [this] { report_virtual_mic_to_window(); });
  } catch (const std::exception &e) {
    logger_->error("Failed to setup device change monitoring: {}", e.what());
  }
}

// The devices the settings name, registered by exact name (and host API), so
// the resilience manager recognises them when they go and when they return.
void OndrelApp::register_devices_for_resilience() {
  if (!resilience_manager_ || !settings_) return;
  // The device list is read once and shared by all three roles.
  const auto listed = resilience_manager_->enumerate_devices(false);
  // Found by the one device lookup; one that is not there now is registered
  // as stored, so that its arrival restores it.
  auto stored = [&](DeviceRole role) -> std::optional<AudioDevice> {
    // A role with no stored choice registers nothing. A stored device that is missing now is
    // rebuilt from its stored id, name and host API: an input for the microphone, an output for
    // the other two roles. A stored choice with a blank name is not registered at all.
    const StoredDevice wanted = StoredDevice::of(*settings_, role);
    if (!wanted.is_set()) return std::nullopt;
    if (auto found = find_stored_device(listed, wanted, role).device) return found;
    if (wanted.name.trimmed().isEmpty()) return std::nullopt;
    return AudioDevice(wanted.id, wanted.name,
                       role == DeviceRole::MICROPHONE ? DeviceType::INPUT : DeviceType::OUTPUT, false, true,
                       QString::fromLatin1(AUDIO_BACKEND_NAME), wanted.host_api);
  };
  struct Role {
    DeviceRole role;
    std::optional<AudioDevice> device;
  };
  // The three roles are registered in a fixed order: monitor, virtual microphone, then microphone.
  const Role roles[] = {{DeviceRole::MONITOR, stored(DeviceRole::MONITOR)},
                        {DeviceRole::VIRTUAL_MIC, stored(DeviceRole::VIRTUAL_MIC)},
                        {DeviceRole::MICROPHONE, stored(DeviceRole::MICROPHONE)}};
  for (const auto &[role, device] : roles) {
    const DeviceState state = resilience_manager_->get_device_state(role);
    // A role whose setting is now empty or unusable drops any earlier registration, so the manager
    // stops tracking it.
    if (!device) {
      if (state.device) resilience_manager_->unregister_device(role);
      continue;
    }
    // Registering again the same device would forget that it is gone.
    if (state.device && state.device->name == device->name && state.device->host_api_name == device->host_api_name) {
      continue;
    }
    resilience_manager_->register_device(role, *device);
  }
}

// The engine fields as one text, to notice when any of them changed.
QString OndrelApp::engine_settings_key(const AppSettings &settings) {
  // Fields are joined with the 0x1f unit separator so their boundaries cannot blur. Without it,
  // ("ab", "c") and ("a", "bc") would both give "abc". Even all-empty fields give a non-empty key
  // of seven separators.
  return QStringList{settings.tts_engine,          settings.recognition_engine,     settings.python_interpreter,
                     settings.tts_models_directory, settings.tts_server_url,         settings.tts_server_model,
                     settings.recognition_server_url, settings.recognition_server_model}
      .join(QChar(0x1f));
}

void OndrelApp::apply_engine_choice(const EngineChoice &engines) {
  logger_->info("Engines changed: speech {}, transcription {}", engines.tts_engine, engines.recognition_engine);
  // The recogniser factory is replaced at once, on the calling thread. The speech engine switch
  // below runs as an async task.
  if (whisper_service_) whisper_service_->set_recognizer_factory(make_recognizer_factory(engines));
  if (!tts_service_) return;
  // The QPointer lets the task notice that the speech service was destroyed before it ran, and
  // return false instead of touching it.
  QPointer<QwenTTSService> tts(tts_service_);
  // The runtime and models path are computed now and captured by value, so the task uses the
  // choice as it was at this call.
  auto runtime = make_tts_runtime(engines);
  const QString models_path = tts_models_path(engines);
  _run_async_task<bool>([tts, runtime, models_path]() -> QCoro::Task<bool> {
    if (!tts) co_return false;
    co_await tts->set_engine(runtime, models_path);
    co_return true;
  });
}

void OndrelApp::connect_settings_signals() {
  // These are the baselines for change detection. on_configuration_changed applies a tier change
  // only when applied_tier_ is non-empty, so without a speech service tier changes are never
  // applied. The same holds for engine changes when no settings existed here.
  if (tts_service_ && settings_) applied_tier_ = settings_->model_quality_tier;
  if (settings_) applied_engines_ = engine_settings_key(*settings_);
  if (config_manager_) {
    // Every settings change that comes through the configuration manager reaches
    // on_configuration_changed along this connection, with the list of changed fields.
    connect(config_manager_, &ConfigurationManager::settings_changed, this,
            [this](std::shared_ptr<AppSettings> settings, QStringList fields) {
              on_configuration_changed(settings, fields);
            });
  }
  // The remaining connections need the window, so without one only the manager's signal is wired.
  if (!main_window_) return;
  connect(main_window_, &MainWindow::settings_changed, this, &OndrelApp::_on_settings_changed);
  connect(main_window_, &MainWindow::audio_device_refresh_requested, this, &OndrelApp::_on_device_refresh_requested);
  connect(main_window_, &MainWindow::audio_device_test_requested, this, &OndrelApp::_on_device_test_requested);
  connect(main_window_, &MainWindow::virtual_device_test_requested, this,
          &OndrelApp::_on_virtual_device_test_requested);
  connect(main_window_, &MainWindow::voice_directory_changed, this, &OndrelApp::_on_voice_directory_changed);
  connect(main_window_, &MainWindow::voice_refresh_requested, this, &OndrelApp::_on_voice_refresh_requested);
  // The microphone list comes with the other device lists.
  connect(main_window_, &MainWindow::mic_device_refresh_requested, this, &OndrelApp::_on_device_refresh_requested);
  connect(main_window_, &MainWindow::emotion_selection_changed, this,
          [this](const QString &emotion_id, const QString &custom_text) {
            if (!config_manager_) return;
            QPointer<ConfigurationManager> manager(config_manager_);
            // An empty custom text is saved as nullopt rather than as an empty string.
            const std::optional<QString> text =
                custom_text.isEmpty() ? std::nullopt : std::optional<QString>(custom_text);
            _run_async_task<bool>([manager, emotion_id, text]() -> QCoro::Task<bool> {
              if (!manager) co_return false;
              co_return co_await manager->update_emotion_selection(emotion_id, text);
            });
          });
  // The watcher is owned by the window, so no pointer to it is kept.
  new WindowGeometryWatcher(main_window_, [this] { save_window_geometry(); });
}

// --- settings ---------------------------------------------------------------------------

void OndrelApp::_on_settings_changed(std::shared_ptr<AppSettings> settings) {
  try {
    // A null record is ignored.
    if (!settings) return;
    logger_->info("Settings changed, saving and applying updates");
    if (config_manager_) {
      // The manager owns the record: it takes the new one, tells everyone and saves it.
      QPointer<ConfigurationManager> manager(config_manager_);
      _run_async_task<bool>(
          [manager, settings]() -> QCoro::Task<bool> {
            if (!manager) co_return false;
            co_return co_await manager->apply_settings(settings);
          },
          [logger = logger_](bool saved) { logger->info("Settings saved: {}", saved); });
    } else {
      // Without a configuration manager the record is applied directly. The empty field list makes
      // on_configuration_changed treat every field as changed.
      on_configuration_changed(settings, {});
    }
  } catch (const std::exception &e) {
    logger_->error("Error handling settings changes: {}", e.what());
  }
}

void OndrelApp::on_configuration_changed(const std::shared_ptr<AppSettings> &settings, const QStringList &changed_fields) {
  try {
    if (!settings) return;
    // An empty field list means a whole new record, in which every field counts as changed.
    const bool whole_record = changed_fields.isEmpty();
    auto changed = [&](const QString &field) { return whole_record || changed_fields.contains(field); };
    // Read before settings_ is replaced, so the virtual microphone step below can compare the old
    // wish with the new one.
    const bool own_microphone_was_wanted = settings_ && settings_->create_virtual_microphone;
    settings_ = settings;

    // The baseline is updated before the task starts, so another change arriving meanwhile is
    // compared against the tier just requested. For example, with tier A applied, a record with
    // tier B starts one switch to B, and a second record with B starts none.
    if (tts_service_ && !applied_tier_.isEmpty() && settings->model_quality_tier != applied_tier_) {
      logger_->info("Model quality tier changed from '{}' to '{}'", applied_tier_, settings->model_quality_tier);
      applied_tier_ = settings->model_quality_tier;
      QPointer<QwenTTSService> tts(tts_service_);
      const QString tier = applied_tier_;
      _run_async_task<bool>(
          [tts, tier]() -> QCoro::Task<bool> {
            if (!tts) co_return false;
            co_return co_await tts->set_quality_tier(tier);
          },
          [logger = logger_](bool changed_tier) { logger->info("Quality tier applied: {}", changed_tier); });
    }
    // An engine switch happens only when the joined engine key differs from the last applied key
    // and a baseline exists.
    if (const QString engines = engine_settings_key(*settings); !applied_engines_.isEmpty() && engines != applied_engines_) {
      applied_engines_ = engines;
      apply_engine_choice(engine_choice_from_settings(*settings));
    }
    // The window is handed the record only for whole-record changes. Field-level changes do not
    // push it back.
    if (whole_record && main_window_) main_window_->update_settings(settings);
    bool devices_changed = whole_record;
    // If any of the nine device fields changed, or the whole record did, the steps below run in
    // order. The coordinator gets the new devices first, then the resilience registrations are
    // redone, then the window's virtual microphone indicator is refreshed.
    for (const QString &field : device_fields()) devices_changed = devices_changed || changed_fields.contains(field);
    if (devices_changed) {
      if (audio_coordinator_) audio_coordinator_->update_device_settings(settings);
      register_devices_for_resilience();
      report_virtual_mic_to_window();
    }
    // The microphone: capture follows the mixing switch and the chosen device;
    // a new level alone is only applied.
    const bool mic_routing_changed = changed(QStringLiteral("mic_mixing_enabled")) ||
                                     changed(QStringLiteral("mic_input_device_id")) ||
                                     changed(QStringLiteral("mic_input_device_name"));
    // A change to the mixing switch or the input device goes through schedule_mic_mixing_update.
    // The volume branch below runs only when routing did not change.
    if (mic_routing_changed) {
      schedule_mic_mixing_update();
    } else if (changed(QStringLiteral("mic_volume")) && audio_coordinator_) {
      audio_coordinator_->set_mic_volume(settings->mic_volume);
      if (main_window_ && main_window_->mic_controls()) {
        // QSignalBlocker silences the mic controls while their slider is set, so setting it does
        // not emit a change that would loop back into the settings.
        QSignalBlocker quiet(main_window_->mic_controls());
        main_window_->set_mic_volume(settings->mic_volume);
      }
    }
    // Acts only when the wish actually flipped. A whole-record change with the same
    // create_virtual_microphone value does nothing.
    if (changed(QStringLiteral("create_virtual_microphone")) &&
        settings->create_virtual_microphone != own_microphone_was_wanted) {
      const bool wanted = settings->create_virtual_microphone;
      // Creation or removal runs on a worker thread. A platform without cable control reports
      // failure through CableResult rather than throwing.
      auto apply = [wanted] {
        auto control = create_virtual_cable_control();
        if (!control) return CableResult{false, QStringLiteral("This system cannot make a virtual microphone")};
        return wanted ? control->create() : control->remove();
      };
      // The result handler runs later and may find the controller or window gone, hence the
      // QPointer check before any notification.
      QPointer<OndrelApp> self(this);
      _run_async_task<CableResult>(
          [apply]() -> QCoro::Task<CableResult> { co_return co_await QtConcurrent::run(apply); },
          [self, wanted](CableResult result) {
            if (!self || !self->main_window_) return;
            if (result.first) {
              self->main_window_->show_service_notification(
                  QStringLiteral("Virtual Microphone"),
                  wanted ? QStringLiteral("'Ondrel Microphone' is ready: pick it as the microphone in your chat program")
                         : QStringLiteral("'Ondrel Microphone' was removed"),
                  QStringLiteral("info"));
            } else {
              self->main_window_->show_service_notification(QStringLiteral("Virtual Microphone"), result.second,
                                                            QStringLiteral("error"));
            }
          });
    }
  } catch (const std::exception &e) {
    logger_->error("Error handling settings changes: {}", e.what());
  }
}

// --- devices ----------------------------------------------------------------------------

void OndrelApp::_on_device_notification(const DeviceNotification &notification) {
  try {
    logger_->info("{}", notification.message);
    // The user's saved choice is never cleared here: speech uses the fallback
    // while the device is gone and returns to it by name when it is back.
    if (main_window_ && main_window_->settings_dialog()) _on_device_refresh_requested();
    if (main_window_) {
      // The severity is mapped, so CRITICAL and ERROR both show as "error".
      main_window_->show_service_notification(QStringLiteral("Audio Device Change"), notification.message,
                                              window_severity(notification.severity));
    }
  } catch (const std::exception &e) {
    logger_->error("Error handling device notification: {}", e.what());
  }
}

void OndrelApp::_on_device_refresh_requested() {
  if (!audio_coordinator_) return;
  // Opening the settings asks from several places at once; one look at the devices serves
  // them all (reading the list restarts the audio library, which is not free).
  const qint64 now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
  // A negative last_device_refresh_ms_ counts as no earlier refresh. Using the steady clock makes
  // wall-clock changes irrelevant. The timestamp is taken when the request is accepted, not when
  // the scan finishes.
  if (last_device_refresh_ms_ >= 0 && now_ms - last_device_refresh_ms_ < kDeviceRefreshCoalesceMs) return;
  last_device_refresh_ms_ = now_ms;
  QPointer<OndrelApp> self(this);
  _run_async_task(
      [self]() -> QCoro::Task<void> {
        if (!self || !self->audio_coordinator_) co_return;
        // The resilience manager refreshes its own view first, then the coordinator enumerates the
        // lists.
        if (self->resilience_manager_) self->resilience_manager_->refresh_devices();
        // The lists are keyed "monitor", "virtual" and "mic". A missing key reads as an empty
        // list.
        const auto lists = self->audio_coordinator_->enumerate_all_devices();
        self->logger_->info("Device lists refreshed: {} monitor, {} virtual",
                            lists.value(QStringLiteral("monitor")).size(), lists.value(QStringLiteral("virtual")).size());
        SettingsDialog *dialog = self->main_window_ ? self->main_window_->settings_dialog() : nullptr;
        if (!dialog) co_return;
        // An empty speaker list is a failed look, not a machine without speakers: keep the old one.
        if (!lists.value(QStringLiteral("monitor")).isEmpty()) {
          dialog->update_device_list(lists.value(QStringLiteral("monitor")));
        }
        // Unlike the speaker list, the virtual and microphone lists are applied even when empty.
        dialog->update_virtual_device_list(lists.value(QStringLiteral("virtual")));
        dialog->update_mic_device_list(lists.value(QStringLiteral("mic")));
      },
      {}, [logger = logger_](std::exception_ptr error) {
        logger->error("Device refresh failed: {}", describe_exception(error));
      });
}

// A device test answers in the settings dialog's own status lines, where the user pressed
// the button; only without the dialog on screen does the main window say it.
void OndrelApp::report_device_test(DeviceTestLine line, const QString &text, const QString &kind) {
  // The dialog must be visible, not merely exist, to take the answer.
  if (auto *dialog = main_window_ ? main_window_->settings_dialog() : nullptr; dialog && dialog->isVisible()) {
    // Any line other than MONITOR goes to the virtual device status line.
    if (line == DeviceTestLine::MONITOR) {
      dialog->_show_device_status(text, kind);
    } else {
      dialog->_show_virtual_device_status(text, kind);
    }
    return;
  }
  if (main_window_) {
    // Kinds other than "error", such as "success", show as "info" in the main window.
    main_window_->show_service_notification(QStringLiteral("Device Test"), text,
                                            kind == QLatin1String("error") ? kind : QStringLiteral("info"));
  }
}

void OndrelApp::_on_device_test_requested(const QString &device_id) {
  try {
    if (!audio_coordinator_ || !audio_coordinator_->monitor_service()) {
      logger_->error("Audio coordinator not available");
      report_device_test(DeviceTestLine::MONITOR, QStringLiteral("Audio coordinator not available"),
                         QStringLiteral("error"));
      return;
    }
    auto *monitor = audio_coordinator_->monitor_service();
    const QByteArray tone = build_test_tone_wav();
    const auto devices = monitor->enumerate_devices();
    std::optional<AudioDevice> device;
    // An empty id or "default" means the system's default output. Failing that, the first listed
    // device is used.
    if (device_id.isEmpty() || device_id == QLatin1String("default")) {
      if (auto *client = monitor->audio_client()) device = client->get_default_output_device();
      if (!device && !devices.isEmpty()) device = devices.first();
    } else {
      // The loop does not stop at a match, so if several devices share the id the last one wins.
      for (const auto &candidate : devices) {
        if (candidate.device_id == device_id) device = candidate;
      }
    }
    // The exception is caught below and reported to the user as a test error.
    if (!device) throw std::runtime_error(QStringLiteral("Monitor device %1 not found").arg(device_id).toStdString());
    report_device_test(DeviceTestLine::MONITOR, QStringLiteral("Testing %1...").arg(device->name),
                       QStringLiteral("info"));
    // Success means only that play_clip returned a playback handle, not that the tone was heard.
    const bool started = monitor->play_clip(tone, device, 0.5) != nullptr;
    const QString message = started ? QStringLiteral("Test successful on ") + device->name
                                    : QStringLiteral("Test failed - no audio task created");
    logger_->info("{}", message);
    report_device_test(DeviceTestLine::MONITOR, message, started ? QStringLiteral("success") : QStringLiteral("error"));
  } catch (const std::exception &e) {
    logger_->error("Test error: {}", e.what());
    report_device_test(DeviceTestLine::MONITOR, QStringLiteral("Test error: ") + QString::fromUtf8(e.what()),
                       QStringLiteral("error"));
  }
}

void OndrelApp::_on_virtual_device_test_requested(const QString &device_id) {
  try {
    if (!audio_coordinator_ || !audio_coordinator_->virtual_service()) {
      logger_->error("Audio coordinator not available");
      report_device_test(DeviceTestLine::VIRTUAL, QStringLiteral("Audio coordinator not available"),
                         QStringLiteral("error"));
      return;
    }
    auto *virtual_service = audio_coordinator_->virtual_service();
    std::optional<AudioDevice> device;
    // There is no default fallback here. An empty or unknown id ends in the "not found" error.
    for (const auto &candidate : virtual_service->enumerate_devices()) {
      if (candidate.device_id == device_id) device = candidate;
    }
    if (!device) throw std::runtime_error(QStringLiteral("Virtual device %1 not found").arg(device_id).toStdString());
    report_device_test(DeviceTestLine::VIRTUAL, QStringLiteral("Testing %1...").arg(device->name),
                       QStringLiteral("info"));
    const bool started = virtual_service->play_clip(build_test_tone_wav(), device, 0.5) != nullptr;
    const QString message = started ? QStringLiteral("Virtual device test successful: ") + device->name
                                    : QStringLiteral("Virtual device test failed");
    logger_->info("{}", message);
    report_device_test(DeviceTestLine::VIRTUAL, message, started ? QStringLiteral("success") : QStringLiteral("error"));
  } catch (const std::exception &e) {
    logger_->error("Test error: {}", e.what());
    report_device_test(DeviceTestLine::VIRTUAL, QStringLiteral("Test error: ") + QString::fromUtf8(e.what()),
                       QStringLiteral("error"));
  }
}

// --- voice folder -----------------------------------------------------------------------

void OndrelApp::_on_voice_directory_changed(const QString &directory_path) {
  logger_->info("Voice directory changed to: {}", directory_path);
  QPointer<VoiceProfileManager> voices(voice_manager_);
  QPointer<OndrelApp> self(this);
  _run_async_task<QVariantMap>(
      [voices, directory_path]() -> QCoro::Task<QVariantMap> {
        // An exception thrown inside the task is routed to the error handler below, which shows it
        // in the window.
        if (!voices) throw std::runtime_error("Voice manager not available");
        // The directory is set before the forced rescan, so the rescan reads the new folder.
        voices->set_voice_directory(directory_path);
        co_return co_await voices->force_rescan();
      },
      [self](QVariantMap result) {
        if (!self) return;
        if (self->voice_folder_watcher_ && self->voice_manager_) {
          // The folder watcher is pointed at the directory the manager reports after the change,
          // not at the raw path that was passed in.
          self->voice_folder_watcher_->watch(self->voice_manager_->voice_directory());
        }
        if (!self->main_window_) return;
        self->main_window_->show_service_notification(
            QStringLiteral("Voice Directory Updated"),
            QStringLiteral("Voice directory updated. Found %1 voice profile(s).")
                .arg(result.value(QStringLiteral("profiles_found"), 0).toInt()),
            QStringLiteral("info"));
      },
      [self](std::exception_ptr error) {
        if (!self || !self->main_window_) return;
        const QString text = describe_exception(error);
        self->main_window_->show_service_notification(QStringLiteral("Voice Directory Update Failed"),
                                                      QStringLiteral("Failed to update voice directory: ") + text,
                                                      QStringLiteral("error"));
      });
}

// A recording dropped into the voice folder (or taken out) joins the lists at once: the
// library rescans what changed and an open settings dialog shows it.
void OndrelApp::watch_voice_folder() {
  if (!voice_manager_) return;
  // The watcher is created and connected once, parented to the controller. Later calls only point
  // it at the current directory.
  if (!voice_folder_watcher_) {
    voice_folder_watcher_ = new VoiceFolderWatcher(this);
    connect(voice_folder_watcher_, &VoiceFolderWatcher::folder_changed, this, &OndrelApp::on_voice_folder_changed);
  }
  voice_folder_watcher_->watch(voice_manager_->voice_directory());
}

void OndrelApp::on_voice_folder_changed() {
  QPointer<VoiceProfileManager> voices(voice_manager_);
  QPointer<OndrelApp> self(this);
  _run_async_task<QVariantMap>(
      [voices]() -> QCoro::Task<QVariantMap> {
        // Without a voice manager an empty map is returned, and the dialog list is still
        // refreshed.
        if (!voices) co_return QVariantMap{};
        // This is an incremental scan with an empty argument. Its result is ignored, and only the
        // dialog's list is refreshed.
        co_return co_await voices->scan_voice_directory({}, /*incremental=*/true);
      },
      [self](QVariantMap) {
        if (!self || !self->main_window_) return;
        if (auto *dialog = self->main_window_->settings_dialog()) dialog->refresh_voice_list();
      },
      [self](std::exception_ptr error) {
        // A failed rescan here is only logged, with no notification for the user.
        if (self) self->logger_->warn("Rescan after a voice folder change failed: {}", describe_exception(error));
      });
}

void OndrelApp::_on_voice_refresh_requested() {
  QPointer<VoiceProfileManager> voices(voice_manager_);
  QPointer<OndrelApp> self(this);
  _run_async_task<QVariantMap>(
      [voices]() -> QCoro::Task<QVariantMap> {
        // A missing manager is thrown as an error, so the user sees a "Voice Refresh Failed"
        // notification.
        if (!voices) throw std::runtime_error("Voice manager not available");
        co_return co_await voices->force_rescan();
      },
      [self](QVariantMap result) {
        if (!self || !self->main_window_) return;
        if (auto *dialog = self->main_window_->settings_dialog()) dialog->refresh_voice_list();
        self->main_window_->show_service_notification(
            QStringLiteral("Voice Refresh Complete"),
            QStringLiteral("Found %1 valid voice profile(s)").arg(result.value(QStringLiteral("valid_profiles"), 0).toInt()),
            QStringLiteral("success"));
      },
      [self](std::exception_ptr error) {
        if (!self || !self->main_window_) return;
        const QString text = describe_exception(error);
        self->main_window_->show_service_notification(QStringLiteral("Voice Refresh Failed"),
                                                      QStringLiteral("Failed to refresh voice profiles: ") + text,
                                                      QStringLiteral("error"));
      });
}

// --- the window across restarts ---------------------------------------------------------

void OndrelApp::restore_window_geometry() {
  if (!main_window_ || !settings_ || !settings_->window_geometry.is_object()) return;
  try {
    const auto &geometry = settings_->window_geometry;
    // Missing keys default to 0, so a record without width or height fails the minimum-size check
    // below.
    const QRect rect(geometry.value("x", 0), geometry.value("y", 0), geometry.value("width", 0),
                     geometry.value("height", 0));
    // A saved size below the window's minimum is ignored. For example, 300x200 against a 640x480
    // minimum is rejected.
    if (rect.width() < main_window_->minimumWidth() || rect.height() < main_window_->minimumHeight()) return;
    // Only a place that is still on one of the screens (a monitor may have gone).
    for (const QScreen *screen : QGuiApplication::screens()) {
      // Any overlap with a screen's available area is enough, even a sliver. The first screen that
      // overlaps wins.
      if (screen->availableGeometry().intersects(rect)) {
        main_window_->setGeometry(rect);
        logger_->info("Restored window geometry: {}x{} at ({}, {})", rect.width(), rect.height(), rect.x(), rect.y());
        return;
      }
    }
    logger_->info("Saved window position is off every screen; using the default place");
  } catch (const std::exception &e) {
    logger_->warn("Could not restore the window geometry: {}", e.what());
  }
}

void OndrelApp::save_window_geometry() {
  if (!main_window_ || !config_manager_) return;
  // A maximised, minimised or hidden window is not saved, so its geometry never replaces the
  // stored normal place.
  if (main_window_->isMaximized() || main_window_->isMinimized() || !main_window_->isVisible()) return;
  const QRect rect = main_window_->geometry();
  const OrderedJson stored = settings_ ? settings_->window_geometry : OrderedJson(nullptr);
  // When all four stored values equal the current rectangle, nothing is written.
  if (stored.is_object() && stored.value("x", -1) == rect.x() && stored.value("y", -1) == rect.y() &&
      stored.value("width", -1) == rect.width() && stored.value("height", -1) == rect.height()) {
    return;
  }
  QPointer<ConfigurationManager> manager(config_manager_);
  // The write runs as an async task through the configuration manager. It returns false if the
  // manager is gone by then.
  _run_async_task<bool>([manager, rect]() -> QCoro::Task<bool> {
    if (!manager) co_return false;
    co_return co_await manager->update_window_geometry(rect.x(), rect.y(), rect.width(), rect.height());
  });
}

void OndrelApp::restore_emotion_selection() {
  if (!main_window_ || !settings_) return;
  const QString id = settings_->selected_emotion;
  // "custom" restores the stored text only when it is not blank. A blank or missing text leaves
  // the window as it is.
  if (id == QLatin1String("custom")) {
    if (settings_->custom_emotion_text && !settings_->custom_emotion_text->trimmed().isEmpty()) {
      main_window_->apply_custom_emotion(*settings_->custom_emotion_text);
    }
    return;
  }
  if (const auto preset = EmotionPreset::from_id(id)) {
    // An unknown id does nothing. Neutral is skipped, leaving the window's current selection in
    // place.
    if (preset->id != EmotionPreset::neutral().id) main_window_->set_emotion_preset(*preset);
  }
}

}  // namespace ondrel
