// Starts the configuration manager of an application root the way the
// program does at start-up (load, restore the saved voice), stops it and
// exits. Tests run it under other users and kill it at random moments.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "services/configuration_service.h"
#include "utils/portable_paths.h"

namespace {
QCoro::Task<void> start_and_stop(ondrel::ConfigurationManager &manager) {
  // Tells a test that the process is up and the settings are about to be read.
  std::printf("loading\n");
  std::fflush(stdout);
  const bool started = co_await manager.start();
  co_await manager.restore_voice_selection();
  co_await manager.stop();
  std::printf("%s\n", started ? "started" : "failed");
  std::fflush(stdout);
  QCoreApplication::exit(started ? 0 : 1);
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: settings_start APP_ROOT\n");
    return 2;
  }
  ondrel::set_app_root_override(QString::fromLocal8Bit(argv[1]));
  ondrel::ConfigurationManager manager(ondrel::get_config_file_path());
  QTimer::singleShot(0, [&] { start_and_stop(manager); });
  return app.exec();
}
