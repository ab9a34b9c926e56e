// Adds entries to the spoken history of an application root as fast as it
// can, so a test can kill it at any moment and inspect what is left on disk.
#include <cstdio>

#include <QCoreApplication>

#include "services/history/speech_history.h"
#include "utils/portable_paths.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: history_save_loop APP_ROOT\n");
    return 2;
  }
  ondrel::set_app_root_override(QString::fromLocal8Bit(argv[1]));
  ondrel::SpeechHistory history;
  history.load();
  // Long texts make each write take long enough to be interrupted.
  const QString filler(2000, QLatin1Char('w'));
  for (int round = 0;; ++round) {
    history.add(QStringLiteral("Round %1 %2").arg(round).arg(filler), QStringLiteral("Voice"),
                QStringLiteral("neutral"), QString());
    history.flush();
    std::printf("saved %d\n", round);
    std::fflush(stdout);
  }
}
