#include "app/signal_quit.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/shutdown.h"
#include "utils/logging.h"

namespace ondrel {
namespace {
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);  // the only async-signal-safe step
}

// Waits for a signal on a thread of its own, so that a signal is heard even
// while the GUI thread is busy (start-up, a blocked call). The quit goes to
// the GUI loop; if the process is still there when the shutdown limit has
// passed, it is ended from here.
void watch_signals() {
  char byte;
  for (;;) {
    const ssize_t got = ::read(signal_pipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  if (auto *application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
  std::this_thread::sleep_for(ShutdownLimits{}.failsafe);
  get_logger("ondrel")->warn("Force exit triggered - the program did not end within {} seconds of the signal",
                             ShutdownLimits{}.failsafe.count() / 1000);
  terminate_process(0);
}
}  // namespace

void install_quit_on_signals(QObject *parent) {
  Q_UNUSED(parent);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  std::thread(watch_signals).detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace ondrel
