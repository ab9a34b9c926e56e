#pragma once

#include <coroutine>
#include <deque>
#include <memory>

class QObject;

namespace ondrel {

// A counting semaphore for coroutines on one thread (the GUI thread). Waiters
// are served strictly first come, first served: a released permit goes to the
// oldest waiter even if a newcomer asks at the same moment. Permits are
// released by RAII, so every path out of a coroutine gives them back.
class AsyncSemaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Permit(Permit &&other) noexcept = default;
    Permit &operator=(Permit &&other) noexcept;
    Permit(const Permit &) = delete;
    Permit &operator=(const Permit &) = delete;
    ~Permit() { release(); }

    void release();
    bool owns() const { return static_cast<bool>(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  class AcquireAwaiter {
   public:
    explicit AcquireAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> awaiting);
    Permit await_resume() { return Permit(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(int permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore &) = delete;
  AsyncSemaphore &operator=(const AsyncSemaphore &) = delete;

  // co_await semaphore.acquire() -> Permit
  [[nodiscard]] AcquireAwaiter acquire() { return AcquireAwaiter(state_); }
  // Takes a permit only when one is free and nobody is waiting.
  Permit try_acquire();

  int available() const;
  int waiting() const;

 private:
  std::shared_ptr<State> state_;
};

// A mutex for coroutines: co_await mutex.lock() -> Guard, released by RAII.
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  AsyncMutex() : semaphore_(1) {}
  [[nodiscard]] auto lock() { return semaphore_.acquire(); }
  Guard try_lock() { return semaphore_.try_acquire(); }
  bool is_locked() const { return semaphore_.available() == 0; }

 private:
  AsyncSemaphore semaphore_;
};

}  // namespace ondrel
