/*
 * Tests running a callable under a time limit. The result, or the callable's own exception, comes
 * back to the caller. A hang raises TimeoutError naming the call and the limit, and the decorator
 * applies the same limit on every call. The limit formatting and the audio device limits are also
 * pinned.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "utils/timeout.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

TEST(RunWithTimeout, ReturnsTheResultOfAQuickCall) {
  EXPECT_EQ(run_with_timeout(QStringLiteral("quick"), [] { return 5; }, 2.0), 5);
}

TEST(RunWithTimeout, RethrowsTheCallsOwnErrorInTheCaller) {
  EXPECT_THROW(run_with_timeout(QStringLiteral("failing"), []() -> int { throw std::out_of_range("index"); }, 2.0),
               std::out_of_range);
}

TEST(RunWithTimeout, AbandonsAHangingCallAtTheLimit) {
  QElapsedTimer timer;
  timer.start();
  try {
    run_with_timeout(QStringLiteral("Pa_Initialize"), [] { std::this_thread::sleep_for(5s); }, 0.3);
    FAIL() << "expected a TimeoutError";
  } catch (const TimeoutError &e) {
    // The message joins the given label with the formatted limit.
    EXPECT_STREQ(e.what(), "Pa_Initialize timed out after 0.3s");
  }
  // The caller is released at the limit, not when the hanging call ends.
  EXPECT_LT(timer.elapsed(), 4000);
}

TEST(RunWithTimeout, FormatsWholeSecondLimitsWithOneDecimal) {
  struct Case {
    double seconds;
    const char *text;
  };
  // Whole numbers get ".0", while others print only the digits they need, as 0.25 shows.
  for (const auto &c : {Case{15.0, "15.0"}, Case{3, "3.0"}, Case{2.5, "2.5"}, Case{0.25, "0.25"}}) {
    EXPECT_EQ(format_timeout_seconds(c.seconds), QString::fromLatin1(c.text));
  }
}

TEST(TimeoutDecorator, WrapsEveryCallWithTheLimit) {
  auto slow_add = timeout_decorator(
      QStringLiteral("slow_add"),
      [](int a, int b) {
        // Only a negative first argument hangs, so one wrapper shows both outcomes.
        if (a < 0) std::this_thread::sleep_for(3s);
        return a + b;
      },
      0.2);
  EXPECT_EQ(slow_add(2, 3), 5);
  EXPECT_THROW(slow_add(-1, 1), TimeoutError);
}

TEST(AudioTimeoutConfig, HasTheDeviceLimits) {
  // Exact comparison holds because both values are exactly representable doubles.
  EXPECT_EQ(AudioTimeoutConfig::PORTAUDIO_INIT_TIMEOUT, 15.0);
  EXPECT_EQ(AudioTimeoutConfig::DEVICE_INFO_TIMEOUT, 3.0);
}

}  // namespace
}  // namespace ondrel
