/*
 * Builds and tears down the program's services and main window in a fixed order. initialize_async
 * runs configuration, then services, then the UI, and stops at the first phase that fails; the
 * model preload starts only after all three succeed and does not hold up the result. services_
 * owns each service as a name and service pair, while raw pointers such as config_manager_ and
 * tts_service_ give typed access to the same objects. cleanup_async stops the services by name,
 * deletes the window, clears the raw pointers and only then clears the list that owns the
 * services.
 */
#include "app/ondrel_app.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "app/global_shortcut_controller.h"
#include "app/phrase_hotkeys.h"
#include "app/speech_companions.h"
#include "app/user_notice_presenter.h"
#include "engines/engine_choice.h"
#include "models/voice_profile.h"
#include "services/audio_coordinator.h"
#include "services/configuration_service.h"
#include "services/output_device_choice.h"
#include "services/qwen_tts_service.h"
#include "services/playback_output_service.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "ui/dialogs/voice_design_studio/whisper_studio_transcriber.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/session_manager.h"

namespace ondrel {

OndrelApp::OndrelApp(QApplication *application, QObject *parent)
    : QObject(parent), application_(application), logger_(get_logger("OndrelApp")) {
  // The quit notification is connected only when an application is given.
  if (application_) connect(application_, &QCoreApplication::aboutToQuit, this, &OndrelApp::on_about_to_quit);
}

OndrelApp::~OndrelApp() {
  // The QPointer is null if cleanup_async already deleted the window, and deleting null does
  // nothing.
  delete main_window_.data();
}

BaseService *OndrelApp::get_service(const QString &name) const {
  // This is a linear search by registered name. An unknown name gives null.
  for (const auto &[registered, service] : services_) {
    if (registered == name) return service.get();
  }
  return nullptr;
}

void OndrelApp::register_service(const QString &name, std::unique_ptr<BaseService> service) {
  const QString service_name = service ? service->service_name() : QString();
  for (auto &entry : services_) {
    // A name already in the list has its service replaced in place, and the old one is destroyed.
    // New names are appended, so the list keeps registration order.
    if (entry.first == name) {
      entry.second = std::move(service);
      logger_->debug("Registered service: {}", service_name);
      return;
    }
  }
  services_.emplace_back(name, std::move(service));
  logger_->debug("Registered service: {}", service_name);
}

QCoro::Task<bool> OndrelApp::initialize_async() {
  // Only std::exception is caught here. Any other exception leaves the coroutine for its caller.
  try {
    logger_->info("Initializing Ondrel application components asynchronously");
    // Design sessions left untouched for a day are stale scratch files.
    SessionManager::cleanup_orphan_sessions();
    if (!co_await initialize_configuration()) {
      logger_->error("Failed to initialize configuration");
      co_return false;
    }
    if (!co_await initialize_services()) {
      logger_->error("Failed to initialize services");
      co_return false;
    }
    if (!initialize_ui()) {
      logger_->error("Failed to initialize UI");
      co_return false;
    }
    _initialized = true;
    // Models load behind the window, which answers while they do: a model
    // that takes long (or never comes) holds nothing up.
    QPointer<OndrelApp> self(this);
    // The preload is started and not awaited; the QPointer guard covers a controller that is
    // destroyed before it runs.
    _run_async_task([self]() -> QCoro::Task<void> {
      if (self) co_await self->preload_active_voice_model();
    });
    logger_->info("Ondrel application initialization completed successfully");
    co_return true;
  } catch (const std::exception &e) {
    const QString text = describe_exception_with_trace(std::current_exception());
    logger_->error("Error during application initialization: {}", text);
    const QString title = QStringLiteral("Initialization Error");
    const QString message = QStringLiteral("Failed to initialize Ondrel application:\n") + QString::fromUtf8(e.what());
    // If the dialog itself throws, the message goes to stderr instead.
    try {
      QMessageBox::critical(nullptr, title, message, QMessageBox::Ok);
    } catch (const std::exception &dialog_error) {
      logger_->error("Failed to show error dialog: {}", dialog_error.what());
      std::fprintf(stderr, "ERROR - %s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
    }
  }
  co_return false;
}

QCoro::Task<bool> OndrelApp::initialize_configuration() {
  try {
    ensure_portable_compatibility();
    const QString config_path = get_config_file_path();
    logger_->info("Using portable config path: {}", config_path);
    auto manager = std::make_unique<ConfigurationManager>(config_path);
    config_manager_ = manager.get();
    // The manager is registered before start(), so cleanup_async can stop it by name even when a
    // later step fails.
    register_service(QStringLiteral("config"), std::move(manager));
    co_await config_manager_->start();

    std::shared_ptr<AppSettings> loaded;
    // A load failure falls back to the defaults from AppSettings::create(); only failures outside
    // this inner try fail the phase.
    try {
      loaded = co_await config_manager_->load_settings();
    } catch (const std::exception &e) {
      logger_->error("Error loading settings: {}", e.what());
    }
    settings_ = loaded ? loaded : std::make_shared<AppSettings>(AppSettings::create());
    apply_loaded_settings(settings_);
    co_return true;
  } catch (const std::exception &e) {
    logger_->error("Configuration phase failed: {}", describe_exception_with_trace(std::current_exception()));
  }
  co_return false;
}

void OndrelApp::apply_loaded_settings(const std::shared_ptr<AppSettings> &settings) {
  // No window and no audio yet: the record is only stored here.
  settings_ = settings;
}

QCoro::Task<bool> OndrelApp::initialize_services() {
  try {
    // The audio coordinator is started and its devices are prepared before the speech service; the
    // voice manager comes last.
    auto coordinator = std::make_unique<AudioCoordinator>(settings_);
    audio_coordinator_ = coordinator.get();
    register_service(QStringLiteral("audio_coordinator"), std::move(coordinator));
    co_await audio_coordinator_->start();
    co_await prepare_audio_devices();

    // Without a settings record the quality tier is "quality".
    const QString tier = settings_ ? settings_->model_quality_tier : QStringLiteral("quality");
    logger_->info("Initializing TTS service with quality tier: {}", tier);
    const EngineChoice engines = settings_ ? engine_choice_from_settings(*settings_) : EngineChoice{};
    logger_->info("Speech engine: {}", engines.tts_engine);
    auto tts = std::make_unique<QwenTTSService>(QStringLiteral("auto"), QStringLiteral("bfloat16"),
                                                tts_models_path(engines), QString(), 1, tier, make_tts_runtime(engines));
    tts_service_ = tts.get();
    register_service(QStringLiteral("tts"), std::move(tts));
    QPointer<OndrelApp> self(this);
    tts_service_->set_health_status_callback([self](ServiceHealthStatus health, const std::optional<QString> &error) {
      if (self) self->_on_tts_health_status_changed(health, error);
    });
    co_await tts_service_->start();
    // Has no effect when the window does not exist yet; initialize_ui reports as well once it has
    // built the window.
    QTimer::singleShot(100, this, [this] { report_tts_health_to_window(); });

    QString voice_directory = get_voice_files_path();
    // A custom folder is used only when it is non-empty, not the relative default "voice_files",
    // absolute, and an existing directory. For example, an existing absolute folder is used, while
    // a relative name such as "voices" is ignored.
    if (settings_ && !settings_->voice_files_directory.isEmpty() &&
        settings_->voice_files_directory != QStringLiteral("voice_files") &&
        QDir::isAbsolutePath(settings_->voice_files_directory) && QFileInfo(settings_->voice_files_directory).isDir()) {
      voice_directory = settings_->voice_files_directory;
      logger_->info("Using custom voice directory from settings: {}", voice_directory);
    }
    auto voices = std::make_unique<VoiceProfileManager>(voice_directory);
    voice_manager_ = voices.get();
    register_service(QStringLiteral("voice_profiles"), std::move(voices));
    co_await voice_manager_->start();
    // The saved voice is the active one before the window takes a sentence.
    co_await restore_voice_selection();
    // Recordings dropped into the voice folder (or removed) show without a refresh.
    watch_voice_folder();
    co_return true;
  } catch (const std::exception &e) {
    logger_->error("Services phase failed: {}", describe_exception_with_trace(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<void> OndrelApp::preload_active_voice_model() {
  try {
    // A speech service that could not start loads nothing: the window keeps saying why.
    if (!tts_service_ || !tts_service_->is_running()) {
      logger_->info("Speech service is not running; no model is preloaded");
      co_return;
    }
    // With no voice manager, or no cached active profile, the default CustomVoice model is loaded.
    const auto kind = voice_manager_ ? voice_manager_->get_active_profile_model_type() : std::nullopt;
    if (!kind) logger_->info("No cached active profile, preloading default CustomVoice model");
    const auto [loaded, error] = co_await tts_service_->preload_model(kind.value_or(QwenModelType::CUSTOM_VOICE));
    // A load that fails is only logged, so the window keeps running without the model.
    if (!loaded) logger_->warn("Failed to preload model: {}", error);
  } catch (const std::exception &e) {
    logger_->warn("Error preloading model: {}", e.what());
  }
}

void OndrelApp::report_tts_health_to_window() {
  if (!main_window_ || !tts_service_) return;
  main_window_->add_service_indicator(QStringLiteral("TTS"));
  main_window_->set_tts_service(tts_service_);
  // Sets the indicator from is_running() at this moment. The health callback set in
  // initialize_services changes it later.
  _on_tts_health_status_changed(tts_service_->is_running() ? ServiceHealthStatus::HEALTHY : ServiceHealthStatus::ERROR,
                                std::nullopt);
}

// Whether the cable the speech goes into is there now, on the "Mic" indicator.
void OndrelApp::report_virtual_mic_to_window() {
  // The check needs an initialized coordinator and a settings record; otherwise the indicator is
  // left as it is.
  if (!main_window_ || !settings_ || !audio_coordinator_ || !audio_coordinator_->is_initialized()) return;
  try {
    const OutputPlan plan = plan_outputs();
    main_window_->update_virtual_mic_status(plan.cable.has_value(), plan.cable ? plan.cable->name : QString());
  } catch (const std::exception &e) {
    logger_->warn("Could not check the virtual microphone: {}", e.what());
  }
}

void OndrelApp::connect_window_signals() {
  connect(main_window_, &MainWindow::text_generate_requested, this,
          qOverload<const QString &, const SpeechRequest &>(&OndrelApp::_on_text_generate_requested));
  connect(main_window_, &MainWindow::stop_requested, this, &OndrelApp::stop_speaking);
  connect_speech_events();
  connect(main_window_, &MainWindow::voice_changed, this, &OndrelApp::_on_voice_changed);
  connect(main_window_, &MainWindow::replay_last_requested, this, &OndrelApp::_on_replay_last_requested);
  connect_transcription_signals();
  connect_virtual_microphone_setup();
  main_window_->set_studio_transcriber_provider([this] { return studio_transcriber(); });
}

StudioTranscriber *OndrelApp::studio_transcriber() {
  // One for the program's life: the studio keeps it. It finds the service on
  // each use, creating and starting it when there is none yet (or the last
  // start failed); a service that is still starting already transcribes.
  if (!studio_transcriber_) {
    studio_transcriber_ = std::make_unique<WhisperStudioTranscriber>([this]() -> WhisperSubprocessService * {
      // The result is discarded; the provider returns whatever whisper_service_ then holds, which
      // may be null.
      if (!whisper_service_) (void)_initialize_whisper_on_demand();
      return whisper_service_;
    });
  }
  return studio_transcriber_.get();
}

bool OndrelApp::initialize_ui() {
  try {
    // The window receives the voice manager, the settings and the coordinator. It is deleted
    // explicitly in cleanup_async and in the destructor.
    auto *window = new MainWindow(voice_manager_, settings_, audio_coordinator_);
    main_window_ = window;
    // What went wrong with the user's files, said where they look.
    new UserNoticePresenter(window, window);
    // Signals are connected before geometry is restored and the status reports run.
    connect_window_signals();
    connect_settings_signals();
    connect_mic_signals();
    restore_window_geometry();
    report_tts_health_to_window();
    report_virtual_mic_to_window();
    if (voice_manager_) {
      if (const auto active = voice_manager_->get_active_profile()) window->update_voice_label(active->name);
    }
    window->show_and_raise();
    restore_emotion_selection();
    // The voice restored before the window existed sets what the emotion controls offer (a
    // cloned voice after a restart offered all five again); after the saved emotion, so that a
    // saved emotion the voice lacks gives way to one it has.
    if (voice_manager_) {
      if (const auto active = voice_manager_->get_active_profile()) show_voice_emotions(*active);
    }
    window->focus_text_input();
    // The shortcut and phrase controllers are children of this object and follow settings changes
    // through config_manager_.
    install_global_shortcut(window, settings_, config_manager_, this);
    companions_ = install_speech_companions(this, window);
    install_phrase_hotkeys(window, settings_, config_manager_, this);
    // The microphone joins the call last, once the window can show its strip.
    schedule_mic_mixing_update();
    return true;
  } catch (const std::exception &e) {
    logger_->error("UI phase failed: {}", describe_exception_with_trace(std::current_exception()));
  }
  return false;
}

void OndrelApp::on_about_to_quit() {
  logger_->info("Application shutting down");
  try {
    if (main_window_) {
      main_window_->set_force_quit(true);  // the program is ending: no question, no tray
      main_window_->close();
    }
  } catch (const std::exception &e) {
    logger_->error("Error during application cleanup: {}", e.what());
  }
}

QCoro::Task<void> OndrelApp::stop_service(const QString &name, const char *failure_message) {
  // A service that was never registered is skipped. A failed stop is logged and not rethrown, so
  // cleanup goes on to the next service.
  BaseService *service = get_service(name);
  if (!service) co_return;
  try {
    co_await service->stop();
  } catch (const std::exception &e) {
    logger_->error("{}: {}", failure_message, e.what());
  }
}

QCoro::Task<void> OndrelApp::cleanup_async() {
  try {
    logger_->info("Starting async cleanup - stopping services...");
    // The check only decides whether the log line is written; stop_service already skips a missing
    // service.
    if (get_service(QStringLiteral("tts"))) {
      // The speech service stops first, then configuration, voice profiles, device monitoring, the
      // audio coordinator and Whisper.
      co_await stop_service(QStringLiteral("tts"), "Error stopping TTS service");
      logger_->info("TTS service stopped");
    }
    co_await stop_service(QStringLiteral("config"), "Error stopping configuration service");
    co_await stop_service(QStringLiteral("voice_profiles"), "Error stopping voice manager");
    co_await stop_service(QStringLiteral("device_resilience"), "Error stopping device monitoring");
    co_await stop_service(QStringLiteral("audio_coordinator"), "Error stopping audio coordinator");
    co_await stop_service(QStringLiteral("whisper"), "Error stopping Whisper service");
    if (main_window_) {
      main_window_->set_force_quit(true);
      main_window_->close();
    }
    logger_->info("Releasing service references...");
    // The window was built with pointers to the voice manager and the coordinator, so it is
    // deleted before the services that own those objects are released.
    delete main_window_.data();
    config_manager_ = nullptr;
    audio_coordinator_ = nullptr;
    resilience_manager_ = nullptr;
    tts_service_ = nullptr;
    voice_manager_ = nullptr;
    whisper_service_ = nullptr;
    // The services themselves are destroyed here, after every raw pointer to them has been
    // cleared.
    services_.clear();
    // No GPU runtime is used by this build: there is no device cache to clear.
    logger_->info("Async cleanup complete");
  } catch (const std::exception &e) {
    logger_->error("Error during async cleanup: {}", e.what());
  }
}

}  // namespace ondrel
