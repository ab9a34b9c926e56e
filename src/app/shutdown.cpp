/*
 * Runs the caller's cleanup coroutine under two limits. A single-shot Qt timer and the cleanup
 * race to set one shared one-shot event, and whichever sets it decides between a normal return and
 * a forced exit. A detached thread backs both up: it ends the process even if the event loop stops
 * turning and the Qt timer never fires. Both paths end through a terminate callable, which in
 * production is terminate_process: it flushes the logs and the standard streams, then leaves with
 * _exit.
 */
#include "app/shutdown.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include <QTimer>

#include "utils/logging.h"
#include "utils/one_shot_event.h"

namespace ondrel {

// _exit skips atexit handlers, static destructors and stdio buffer flushing, so the logs and both
// streams are flushed by hand first, or their last lines would be lost.
void terminate_process(int exit_code) {
  flush_logs();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exit_code);
}

FailsafeTimer::FailsafeTimer(std::chrono::milliseconds limit, TerminateProcess terminate)
    : cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  // The thread is detached and captures only the shared atomic flag, the limit and its own copy of
  // terminate, so it can outlive the FailsafeTimer. Polling every 50 ms means a cancel takes
  // effect within about 50 ms. Without a cancel, a 10 s limit ends in terminate(0) after roughly
  // 10 s.
  std::thread([cancelled = cancelled_, limit, terminate = std::move(terminate)]() {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (*cancelled) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked once more after the deadline, because a cancel can land during the last sleep.
    if (*cancelled) return;
    get_logger("OndrelApp")->warn("Force exit triggered - cleanup timed out after {} seconds",
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    terminate(0);
  }).detach();
}

FailsafeTimer::~FailsafeTimer() { cancel(); }

void FailsafeTimer::cancel() { *cancelled_ = true; }

namespace {
// Any exception from cleanup is logged and swallowed, and the event is set to false either way. A
// failed cleanup therefore still counts as finished rather than timed out.
QCoro::Task<void> run_cleanup(std::function<QCoro::Task<void>()> cleanup, std::shared_ptr<OneShotEvent<bool>> finished) {
  try {
    co_await cleanup();
  } catch (const std::exception &e) {
    get_logger("OndrelApp")->error("Error during async cleanup: {}", e.what());
  }
  finished->set(false);
}
}  // namespace

QCoro::Task<int> shut_down(std::function<QCoro::Task<void>()> cleanup, ShutdownLimits limits,
                           TerminateProcess terminate) {
  auto logger = get_logger("OndrelApp");
  FailsafeTimer failsafe(limits.failsafe, terminate);
  logger->info("Force exit failsafe armed ({}s timeout)",
               std::chrono::duration_cast<std::chrono::seconds>(limits.failsafe).count());
  logger->info("Application shutting down - cleaning up services...");

  auto finished = std::make_shared<OneShotEvent<bool>>();  // true: the limit passed first
  QTimer limit_timer;
  limit_timer.setSingleShot(true);
  // The limit timer sets true. Together with the false set by run_cleanup, the awaited value tells
  // which of the two came first.
  QObject::connect(&limit_timer, &QTimer::timeout, [finished] { finished->set(true); });
  limit_timer.start(limits.cleanup);
  run_cleanup(std::move(cleanup), finished);

  // Suspends until either the cleanup or the limit timer sets the shared event.
  const bool timed_out = co_await finished->wait();
  if (timed_out) {
    logger->warn("Cleanup timed out after {} seconds, forcing exit",
                 std::chrono::duration_cast<std::chrono::seconds>(limits.cleanup).count());
    // The failsafe is cancelled before terminating, so its thread cannot call terminate a second
    // time.
    failsafe.cancel();
    terminate(0);
    // This is reached only if the terminate callable returns instead of ending the process.
    co_return 0;
  }
  failsafe.cancel();
  logger->info("Cleanup complete, exiting normally...");
  co_return 0;
}

}  // namespace ondrel
