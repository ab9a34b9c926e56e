/*
 * Tests an asynchronous counting semaphore and mutex with QCoro coroutines that resume on the Qt
 * event loop. Coroutines are started without being awaited, and test::process_events_until pumps
 * events until they have moved on. The hold coroutine takes a permit, records its id, then parks
 * on a shared gate, so permits stay taken until the gate is set. The tests check first-come order,
 * handing a released permit straight to a waiting coroutine, release when the coroutine throws,
 * moving a permit, mutual exclusion, and dropping waiters when the semaphore is destroyed.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "support/async_test.h"
#include "utils/async_semaphore.h"
#include "utils/one_shot_event.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// The permit is held until the coroutine ends, that is, until the gate opens.
QCoro::Task<void> hold(AsyncSemaphore &semaphore, int id, std::vector<int> &order, OneShotEvent<bool> &gate) {
  auto permit = co_await semaphore.acquire();
  order.push_back(id);
  co_await gate.wait();
}

TEST(AsyncSemaphore, WaitersAreServedFirstComeFirstServed) {
  AsyncSemaphore semaphore(1);
  std::vector<int> order;
  OneShotEvent<bool> gate;
  // The first coroutine gets the permit at once and runs as far as the gate inside this loop; the
  // other four queue up.
  for (int id = 0; id < 5; ++id) hold(semaphore, id, order, gate);
  EXPECT_EQ(order, std::vector<int>{0});
  EXPECT_EQ(semaphore.waiting(), 4);
  // Opening the gate lets holder 0 finish; its permit passes to 1, then to 2, and so on in queue
  // order.
  gate.set(true);
  ASSERT_TRUE(test::process_events_until([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // When all have finished, the single permit is free again.
  ASSERT_TRUE(test::process_events_until([&] { return semaphore.available() == 1; }));
}

TEST(AsyncSemaphore, ReleasedPermitGoesToTheOldestWaiterNotToANewcomer) {
  AsyncSemaphore semaphore(1);
  auto first = semaphore.try_acquire();
  ASSERT_TRUE(first.owns());
  std::vector<int> order;
  OneShotEvent<bool> gate;
  gate.set(true);
  hold(semaphore, 1, order, gate);  // waits
  // The permit goes to the queued waiter at once; the waiter itself only resumes on a later
  // event-loop turn.
  first.release();
  // The permit is already promised to waiter 1: a newcomer cannot take it.
  EXPECT_FALSE(semaphore.try_acquire().owns());
  ASSERT_TRUE(test::process_events_until([&] { return order.size() == 1; }));
}

TEST(AsyncSemaphore, PermitIsReleasedWhenTheCoroutineThrows) {
  AsyncSemaphore semaphore(2);
  // The permit is given back while the exception unwinds the coroutine.
  auto failing = [&]() -> QCoro::Task<void> {
    auto permit = co_await semaphore.acquire();
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("boom");
  };
  auto task = [&]() -> QCoro::Task<bool> {
    try {
      co_await failing();
    } catch (const std::runtime_error &) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(test::run(task()));
  EXPECT_EQ(semaphore.available(), 2);
}

TEST(AsyncSemaphore, CountsPermits) {
  AsyncSemaphore semaphore(3);
  auto a = semaphore.try_acquire();
  auto b = semaphore.try_acquire();
  EXPECT_EQ(semaphore.available(), 1);
  // Move-assigning first gives back the permit b held, then takes over a's, so two permits are
  // free.
  b = std::move(a);  // the permit b held is given back
  EXPECT_EQ(semaphore.available(), 2);
  b.release();
  EXPECT_EQ(semaphore.available(), 3);
}

// Each section holds the guard through a 5 ms sleep, so overlapping sections would push max_inside
// above one.
TEST(AsyncMutex, SerialisesCriticalSections) {
  AsyncMutex mutex;
  int inside = 0, max_inside = 0, finished = 0;
  auto section = [&]() -> QCoro::Task<void> {
    auto guard = co_await mutex.lock();
    max_inside = std::max(max_inside, ++inside);
    co_await QCoro::sleepFor(5ms);
    --inside;
    ++finished;
  };
  for (int i = 0; i < 4; ++i) section();
  ASSERT_TRUE(test::process_events_until([&] { return finished == 4; }));
  EXPECT_EQ(max_inside, 1);
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncSemaphore, DestroyedSemaphoreDropsPendingWaiters) {
  bool resumed = false;
  {
    AsyncSemaphore semaphore(1);
    auto held = semaphore.try_acquire();
    auto waiter = [&]() -> QCoro::Task<void> {
      auto permit = co_await semaphore.acquire();
      resumed = true;
    };
    waiter();
    // The release queues the waiter's resumption; the semaphore is destroyed before the event loop
    // runs it.
    held.release();  // resumption is queued...
  }                  // ...and dropped with the semaphore
  // The condition never holds, so this simply pumps events for the full 100 ms.
  test::process_events_until([] { return false; }, 100ms);
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace ondrel
