// Saves the settings of an application root over and over, as fast as it can,
// so a test can kill it at any moment and inspect what is left on disk.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "services/configuration_service.h"
#include "utils/portable_paths.h"

namespace {
QCoro::Task<void> save_forever(ondrel::ConfigurationManager &manager) {
  co_await manager.start();
  for (int round = 0;; ++round) {
    auto settings = manager.get_settings();
    settings->selected_voice_profile = QStringLiteral("Round %1").arg(round);
    // A large value makes each write take long enough to be interrupted.
    settings->advanced_settings["payload"] = std::string(256 * 1024, static_cast<char>('a' + round % 26));
    co_await manager.save_settings();
    std::printf("saved %d\n", round);
    std::fflush(stdout);
  }
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: settings_save_loop APP_ROOT\n");
    return 2;
  }
  ondrel::set_app_root_override(QString::fromLocal8Bit(argv[1]));
  ondrel::ConfigurationManager manager(ondrel::get_config_file_path());
  QTimer::singleShot(0, [&] { save_forever(manager); });
  return app.exec();
}
