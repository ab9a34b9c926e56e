/*
 * Tests shut_down, which runs a cleanup coroutine under two limits and exits with code zero in
 * every case. The TerminateProcess callback is the way out when cleanup outlasts its limit or
 * blocks the GUI thread. The tests count its calls to show that a quick or failing cleanup never
 * reaches it.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "app/shutdown.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "utils/one_shot_event.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Records terminate calls instead of ending the process. Its fields are atomic because, with the
// GUI thread asleep, the failsafe's call must come from another thread.
struct TerminateProbe {
  std::atomic<int> calls{0};
  std::atomic<int> code{-1};
  TerminateProcess function() {
    return [this](int exit_code) {
      code = exit_code;
      ++calls;
    };
  }
};

// Per the tests, 300 ms bounds the cleanup and 1000 ms is the failsafe.
const ShutdownLimits kShortLimits{300ms, 1000ms};

TEST(Shutdown, QuickCleanupExitsNormallyAndDisarmsTheFailsafe) {
  TerminateProbe probe;
  bool cleaned = false;
  auto cleanup = [&]() -> QCoro::Task<void> {
    cleaned = true;
    co_return;
  };
  test::LogCapture log;
  EXPECT_EQ(test::run(shut_down(cleanup, kShortLimits, probe.function())), 0);
  EXPECT_TRUE(cleaned);
  EXPECT_TRUE(log.contains("Cleanup complete, exiting normally..."));
  std::this_thread::sleep_for(1300ms);  // past the failsafe limit
  EXPECT_EQ(probe.calls.load(), 0);
}

TEST(Shutdown, CleanupThatNeverFinishesIsCutOffAtTheLimitWithExitCodeZero) {
  TerminateProbe probe;
  OneShotEvent<bool> never;
  auto cleanup = [&]() -> QCoro::Task<void> { co_await never.wait(); };
  test::LogCapture log;
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(test::run(shut_down(cleanup, kShortLimits, probe.function())), 0);
  EXPECT_EQ(probe.calls.load(), 1);
  EXPECT_EQ(probe.code.load(), 0);
  // 250 rather than 300 leaves room for timer slack.
  EXPECT_GE(timer.elapsed(), 250);
  EXPECT_TRUE(log.contains("Cleanup timed out after"));
}

TEST(Shutdown, CleanupThatBlocksTheGuiThreadIsEndedByTheFailsafe) {
  TerminateProbe probe;
  auto cleanup = [&]() -> QCoro::Task<void> {
    std::this_thread::sleep_for(1500ms);  // a stuck driver call on the GUI thread
    co_return;
  };
  test::LogCapture log;
  test::run(shut_down(cleanup, kShortLimits, probe.function()));
  // The failsafe fires during the 1500 ms sleep; later calls are tolerated.
  EXPECT_GE(probe.calls.load(), 1);
  EXPECT_EQ(probe.code.load(), 0);
  EXPECT_TRUE(log.contains("Force exit triggered"));
}

TEST(Shutdown, FailingCleanupStillExitsWithZero) {
  TerminateProbe probe;
  auto cleanup = []() -> QCoro::Task<void> {
    throw std::runtime_error("audio device stuck");
    co_return;
  };
  test::LogCapture log;
  EXPECT_EQ(test::run(shut_down(cleanup, kShortLimits, probe.function())), 0);
  EXPECT_TRUE(log.contains("audio device stuck"));
  EXPECT_EQ(probe.calls.load(), 0);
}

}  // namespace
}  // namespace ondrel
