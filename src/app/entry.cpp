#include "app/entry.h"

#include <cstdio>

#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QSplashScreen>

#include "app/error_display.h"
#include "app/global_shortcut_controller.h"
#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
#include "app/shutdown.h"
#include "app/signal_quit.h"
#include "app/single_instance.h"
#include "app/splash.h"
#include "ui/main_window.h"
#include "utils/exception_handler.h"
#include "utils/logging.h"
#include "utils/one_shot_event.h"
#include "utils/portable_paths.h"
#include "utils/task_runner.h"

namespace ondrel {
namespace {

std::unique_ptr<OndrelApplication> setup_application(int &argc, char **argv) {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  auto application = std::make_unique<OndrelApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Ondrel"));
  QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Ondrel TTS Desktop"));
  QCoreApplication::setOrganizationName(QStringLiteral("Ondrel"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("ondrel.app"));
  // Desktops match the window to its menu entry and icon by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("app.ondrel.Ondrel"));
  const QString resources_beside = QFileInfo(get_resource_root()).dir().filePath(QStringLiteral("resources"));
  for (const QString &icon : {get_resource_path(QStringLiteral("icon/Ondrel.png")),
                              resources_beside + QStringLiteral("/icon.ico"),
                              resources_beside + QStringLiteral("/icon.png")}) {
    if (QFileInfo::exists(icon)) {
      QApplication::setWindowIcon(QIcon(icon));
      break;
    }
  }
  // Closing the splash during start-up must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  return application;
}

QCoro::Task<int> async_main(QApplication *application, std::shared_ptr<spdlog::logger> logger,
                            SingleInstance *instance) {
  try {
    auto closing = std::make_shared<OneShotEvent<bool>>();
    auto started = std::make_shared<bool>(false);
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [closing, started, logger] {
      // Start-up cannot be stopped half-way (services are being built), and
      // nothing of the user's is unsaved yet: the process ends at once.
      if (!*started) {
        logger->info("Shutdown requested during start-up; ending now");
        terminate_process(0);
      }
      closing->set(true);
    });

    auto splash = create_splash_screen();
    show_splash_message(splash.get(), QStringLiteral("Initializing Ondrel..."));
    auto controller = std::make_unique<OndrelApp>(application);
    show_splash_message(splash.get(), QStringLiteral("Loading audio modules..."));

    if (!co_await controller->initialize_async()) {
      logger->error("Failed to initialize Ondrel application");
      splash->close();
      co_return 1;
    }
    show_splash_message(splash.get(), QStringLiteral("Starting application..."));
    *started = true;
    if (auto *window = controller->main_window()) {
      splash->finish(window);
      connect_exception_display(window);
      if (instance) {
        // The same way up as the global shortcut's, which the desktop lets take the keyboard.
        QPointer<MainWindow> shown(window);
        QPointer<GlobalShortcutController> shortcut(controller->findChild<GlobalShortcutController *>());
        QObject::connect(instance, &SingleInstance::activation_requested, window, [shown, shortcut] {
          if (shortcut) {
            shortcut->bring_window_to_front();
          } else if (shown) {
            shown->show_and_raise();
          }
        });
      }
    } else {
      splash->close();
    }
    splash.reset();
    QApplication::setQuitOnLastWindowClosed(true);
    logger->info("Ondrel application initialized successfully");

    co_await closing->wait();
    OndrelApp *app = controller.get();
    const int exit_code =
        co_await shut_down([app]() { return app->cleanup_async(); }, ShutdownLimits{}, terminate_process);
    controller.reset();
    co_return exit_code;
  } catch (...) {
    logger->error("Fatal error in async_main: {}", describe_exception_with_trace(std::current_exception()));
  }
  co_return 1;
}

}  // namespace

int run_main(int argc, char *argv[]) {
  try {
    setup_logging(get_logs_path());
    auto logger = get_logger("ondrel");
    get_exception_handler().install();
    logger->info("Global exception handler installed");
    auto application = setup_application(argc, argv);
    install_quit_on_signals(application.get());
    // A second start on this data folder hands over to the running window.
    QString running_elsewhere;
    const std::unique_ptr<SingleInstance> instance = SingleInstance::claim(get_config_path(), &running_elsewhere);
    if (!instance) {
      std::fprintf(stdout, "%s\n", running_elsewhere.toUtf8().constData());
      flush_logs();
      return 0;
    }

    // One event loop on the GUI thread serves Qt events and every task. When
    // the window closes, exec() returns after the quit notification and a
    // second run of the same loop lets the shutdown finish.
    std::optional<int> exit_code;
    QEventLoop finish_loop;
    async_main(application.get(), logger, instance.get()).then([&](int code) {
      exit_code = code;
      finish_loop.quit();
      QCoreApplication::exit(code);
    });
    if (!exit_code) application->exec();
    if (!exit_code) finish_loop.exec();

    logger->info("Ondrel application exited with code: {}", *exit_code);
    logger->info("Forcing process termination...");
    terminate_process(*exit_code);
  } catch (...) {
    const QString text = describe_exception(std::current_exception());
    std::fprintf(stderr, "Fatal error starting Ondrel: %s\n", text.toUtf8().constData());
    get_logger("ondrel")->error("Fatal error in main(): {}", describe_exception_with_trace(std::current_exception()));
    flush_logs();
    return 1;
  }
}

}  // namespace ondrel
