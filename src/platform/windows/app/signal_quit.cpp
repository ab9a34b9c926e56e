// Windows: Ctrl+C and Ctrl+Break in a console, a closed console, a logoff or a
// shutdown reach the program as console control events, on a thread of the
// system's own; they close it through the normal shutdown, and a process that
// is still there when the shutdown limit has passed is ended from that thread.
#include "app/signal_quit.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/shutdown.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

void quit_then_end() {
  if (auto *application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
  std::this_thread::sleep_for(ShutdownLimits{}.failsafe);
  get_logger("ondrel")->warn("Force exit triggered - the program did not end within {} seconds of the signal",
                             ShutdownLimits{}.failsafe.count() / 1000);
  terminate_process(0);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  static std::atomic<bool> heard{false};
  if (!heard.exchange(true)) std::thread(quit_then_end).detach();
  return TRUE;
}

}  // namespace

void install_quit_on_signals(QObject *parent) {
  Q_UNUSED(parent);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace ondrel
