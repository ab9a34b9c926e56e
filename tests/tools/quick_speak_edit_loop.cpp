// Edits the Quick Speak profile of a config folder over and over, as fast as
// it can (add a phrase, change one, remove the oldest: each edit saves the
// whole file), so a test can read or kill it at any moment. Every phrase's
// text ends in " end": a reader that finds one without it saw a torn file.
#include <cstdio>

#include <QCoreApplication>

#include "services/quick_speak_service.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: quick_speak_edit_loop CONFIG_DIR WRITER_NAME\n");
    return 2;
  }
  const QString writer = QString::fromLocal8Bit(argv[2]);
  ondrel::QuickSpeakService service(QString::fromLocal8Bit(argv[1]));
  // Long phrases make each save take long enough to be overlapped by the other writer's.
  const QString payload(4096, QLatin1Char('x'));
  const auto text = [&](int round, const char *edit) {
    return QStringLiteral("%1 %2 %3 %4 end").arg(writer, QString::fromLatin1(edit)).arg(round).arg(payload);
  };
  for (int round = 0;; ++round) {
    service.load_entries();  // the other writer's saves are read back in, as a second window would
    const auto added = service.add_entry(text(round, "added"), writer);
    bool ok = service.update_entry(added.id, text(round, "changed"), writer);
    const auto entries = service.get_entries();
    if (entries.size() > 12) ok = ok && service.delete_entry(entries.first().id);
    if (!ok) {
      std::fprintf(stderr, "edit failed: %s\n", service.last_error().toLocal8Bit().constData());
      return 1;
    }
    std::printf("saved %d\n", round);
    std::fflush(stdout);
  }
}
