/*
 * Checks the Executor that runs jobs on worker threads for coroutines. run() returns an awaitable
 * whose result or exception is delivered back on the GUI thread, and post() queues a job without a
 * result. A single-thread executor keeps submission order. shutdown() cancels queued jobs with
 * TaskCancelledError while the running job finishes, and destroying the executor during a job must
 * not resume the waiting coroutine. Each test drives the Qt event loop through test::run or
 * test::process_events_until until its condition holds.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "support/async_test.h"
#include "utils/executor.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

TEST(Executor, ResultAndContinuationComeBackToTheGuiThread) {
  Executor executor(QStringLiteral("TestPool"));
  QThread *gui = QThread::currentThread();
  QThread *worker_thread = nullptr;
  // The coroutine starts on the GUI thread, and the job records its own thread so the test can
  // prove it ran elsewhere.
  auto task = [&]() -> QCoro::Task<int> {
    auto job = [&worker_thread] {
      worker_thread = QThread::currentThread();
      return 41;
    };
    int value = co_await executor.run(job);
    // After co_await the coroutine must be back on the GUI thread, not on the worker.
    EXPECT_EQ(QThread::currentThread(), gui);
    co_return value + 1;
  };
  EXPECT_EQ(test::run(task()), 42);
  ASSERT_NE(worker_thread, nullptr);
  EXPECT_NE(worker_thread, gui);
}

TEST(Executor, WorkerExceptionIsRethrownInTheAwaitingCoroutine) {
  Executor executor(QStringLiteral("TestPool"));
  auto task = [&]() -> QCoro::Task<QString> {
    try {
      // The job throws on the worker, and the exception must reappear at this co_await.
      co_await executor.run([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error &e) {
      co_return QString::fromUtf8(e.what());
    }
    co_return QString();
  };
  EXPECT_EQ(test::run(task()), QStringLiteral("disk on fire"));
}

TEST(Executor, SingleThreadRunsJobsInSubmissionOrder) {
  Executor executor(QStringLiteral("Serial"), 1);
  std::vector<int> order;
  std::mutex order_mutex;
  int finished = 0;
  for (int i = 0; i < 20; ++i) {
    // Each job sleeps before recording itself, so a second thread would let later jobs overtake
    // earlier ones.
    executor.post([i, &order, &order_mutex, &finished] {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      ++finished;
    });
  }
  // The vector and the counter are read under the mutex because workers write them while the GUI
  // thread polls.
  ASSERT_TRUE(test::process_events_until([&] {
    std::lock_guard lock(order_mutex);
    return finished == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(Executor, ShutdownCancelsQueuedJobsAndLetsTheRunningOneFinish) {
  Executor executor(QStringLiteral("Cancel"), 1);
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<bool> queued_job_ran{false};
  QString blocked_result, cancelled_error;
  auto blocked = [&]() -> QCoro::Task<void> {
    auto job = [&release, &started] {
      started = true;
      while (!release) std::this_thread::sleep_for(1ms);
      return QStringLiteral("finished");
    };
    blocked_result = co_await executor.run(job);
  };
  auto queued = [&]() -> QCoro::Task<void> {
    try {
      co_await executor.run([&queued_job_ran] { queued_job_ran = true; });
    } catch (const TaskCancelledError &e) {
      cancelled_error = QString::fromUtf8(e.what());
    }
  };
  // Calling the coroutines starts them: blocked occupies the only thread, so queued waits in the
  // queue.
  blocked();
  queued();
  ASSERT_TRUE(test::process_events_until([&] { return started.load(); }));
  // shutdown() is called while the first job still spins, so the second job is still queued and
  // must be cancelled rather than run.
  executor.shutdown();
  release = true;
  ASSERT_TRUE(test::process_events_until([&] { return !blocked_result.isEmpty() && !cancelled_error.isEmpty(); }));
  EXPECT_EQ(blocked_result, QStringLiteral("finished"));
  EXPECT_FALSE(queued_job_ran);
  // The cancellation message names the executor, here 'Cancel'.
  EXPECT_TRUE(cancelled_error.contains(QStringLiteral("Cancel")));
  EXPECT_TRUE(executor.is_shut_down());
}

TEST(Executor, WorkSubmittedAfterShutdownFailsAtOnce) {
  Executor executor(QStringLiteral("Closed"));
  executor.shutdown();
  auto task = [&]() -> QCoro::Task<bool> {
    try {
      co_await executor.run([] { return 1; });
    } catch (const TaskCancelledError &) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(test::run(task()));
}

// The owner goes away while its worker is still busy: the worker finishes on
// its own, and the coroutine that waited for it is never resumed into the
// dead owner's state.
TEST(Executor, AbandonedWorkerFinishesAfterItsOwnerIsGone) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  auto worker_done = std::make_shared<std::atomic<bool>>(false);
  bool resumed = false;
  {
    auto executor = std::make_unique<Executor>(QStringLiteral("Abandoned"));
    auto task = [&]() -> QCoro::Task<void> {
      // worker_done is captured as a copied shared_ptr, so the job holds its own share of the
      // flag.
      auto job = [&release, &started, worker_done] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
        *worker_done = true;
        return 7;
      };
      co_await executor->run(job);
      resumed = true;
    };
    task();
    ASSERT_TRUE(test::process_events_until([&] { return started.load(); }));
    executor.reset();  // returns at once although the job is still running
  }
  release = true;
  ASSERT_TRUE(test::process_events_until([&] { return worker_done->load(); }));
  // Give any (wrongly) posted continuation a chance to run.
  test::process_events_until([] { return false; }, 200ms);
  // Had the continuation been delivered, resumed would be true.
  EXPECT_FALSE(resumed);
}

TEST(Executor, PoolRunsJobsInParallel) {
  Executor executor(QStringLiteral("Pool"), 4);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    executor.post([&] {
      const int now = ++running;
      int expected = peak.load();
      // The compare-exchange loop raises peak to the current count only when that count is higher;
      // a failed exchange reloads expected and retries.
      while (now > expected && !peak.compare_exchange_weak(expected, now)) {
      }
      std::this_thread::sleep_for(100ms);
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(test::process_events_until([&] { return done == 4; }));
  // With four threads and 100 ms per job, a peak above 1 shows that at least two jobs ran at once.
  EXPECT_GT(peak.load(), 1);
}

}  // namespace
}  // namespace ondrel
