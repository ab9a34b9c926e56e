// Resident memory of the window while it speaks a 1,000-sentence paste
// (goal: at most 150 MB at its peak). The real controller, services and
// window run in this process (offscreen) and play into the rig; the paste is
// spoken for a while (synthesis keeps only a little ahead of playback, so a
// longer wait shows the same), then stopped with Esc.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_paste_memory_bench [SECONDS]
#include <cstdio>
#include <cstdlib>

#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

namespace {

using namespace ondrel;
using namespace std::chrono_literals;

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const char *key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0.0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(int(qstrlen(key)) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0.0;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  OndrelApplication application(argc, argv);
  const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 40;
  if (!test::rig_available()) {
    std::fprintf(stderr, "the sound rig is not running (tests/rig/start_rig.sh)\n");
    return 1;
  }
  test::TempAppRoot root;
  OndrelApp app(&application);
  if (!test::run(app.initialize_async())) return 1;
  MainWindow *window = app.main_window();
  test::process_events_until([] { return false; }, 2s);
  const double before_mb = status_mb("VmRSS:");

  QString paste;
  for (int i = 1; i <= 1000; ++i) paste += QStringLiteral("Sentence %1 is here. ").arg(i);
  window->text_input()->setPlainText(paste);
  QTest::keyClick(window->text_input(), Qt::Key_Return);
  double highest_mb = 0.0;
  for (int s = 0; s < seconds; ++s) {
    test::process_events_until([] { return false; }, 1s);
    highest_mb = std::max(highest_mb, status_mb("VmRSS:"));
  }
  window->text_input()->clear();
  QTest::keyClick(window->text_input(), Qt::Key_Escape);
  test::process_events_until([] { return false; }, 2s);
  std::printf("paste_1000_sentences rss_before=%.1f MB rss_highest_while_speaking=%.1f MB peak(VmHWM)=%.1f MB "
              "rss_after_esc=%.1f MB (spoken for %d s; goal peak <= 150)\n",
              before_mb, highest_mb, status_mb("VmHWM:"), status_mb("VmRSS:"), seconds);
  test::run(app.cleanup_async());
  return 0;
}
