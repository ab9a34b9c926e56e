#include "app/ondrel_app.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>

#include "services/configuration_service.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

OndrelApp::OndrelApp(QApplication *application, QObject *parent)
    : QObject(parent), application_(application), logger_(get_logger("OndrelApp")) {
  if (application_) connect(application_, &QCoreApplication::aboutToQuit, this, &OndrelApp::on_about_to_quit);
}

OndrelApp::~OndrelApp() {
  delete main_window_.data();
}

BaseService *OndrelApp::get_service(const QString &name) const {
  for (const auto &[registered, service] : services_) {
    if (registered == name) return service.get();
  }
  return nullptr;
}

void OndrelApp::register_service(const QString &name, std::unique_ptr<BaseService> service) {
  const QString service_name = service ? service->service_name() : QString();
  for (auto &entry : services_) {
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
  try {
    logger_->info("Initializing Ondrel application components asynchronously");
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
    logger_->info("Ondrel application initialization completed successfully");
    co_return true;
  } catch (const std::exception &e) {
    const QString text = describe_exception_with_trace(std::current_exception());
    logger_->error("Error during application initialization: {}", text);
    const QString title = QStringLiteral("Initialization Error");
    const QString message = QStringLiteral("Failed to initialize Ondrel application:\n") + QString::fromUtf8(e.what());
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
    register_service(QStringLiteral("config"), std::move(manager));
    co_await config_manager_->start();

    std::shared_ptr<AppSettings> loaded;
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
  // Audio, speech and the voice library join this phase as they arrive.
  co_return true;
}

bool OndrelApp::initialize_ui() {
  try {
    // Services join as they start; the window works without them.
    auto *window = new MainWindow(nullptr, settings_, nullptr);
    main_window_ = window;
    window->show_and_raise();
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
    if (get_service(QStringLiteral("tts"))) {
      co_await stop_service(QStringLiteral("tts"), "Error stopping TTS service");
      logger_->info("TTS service stopped");
    }
    co_await stop_service(QStringLiteral("config"), "Error stopping configuration service");
    co_await stop_service(QStringLiteral("voice_profiles"), "Error stopping voice manager");
    co_await stop_service(QStringLiteral("audio_coordinator"), "Error stopping audio coordinator");
    co_await stop_service(QStringLiteral("whisper"), "Error stopping Whisper service");
    if (main_window_) {
      main_window_->set_force_quit(true);
      main_window_->close();
    }
    logger_->info("Releasing service references...");
    delete main_window_.data();
    config_manager_ = nullptr;
    services_.clear();
    // No GPU runtime is used by this build: there is no device cache to clear.
    logger_->info("Async cleanup complete");
  } catch (const std::exception &e) {
    logger_->error("Error during async cleanup: {}", e.what());
  }
}

}  // namespace ondrel
