#include "utils/async_semaphore.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace ondrel {

struct AsyncSemaphore::State {
  int permits = 0;
  std::deque<std::coroutine_handle<>> waiters;
  // Resumptions are posted, never run inside release(), so a coroutine that
  // drops its permit is not re-entered by the next owner. Destroying the
  // semaphore deletes the context, which drops resumptions still queued.
  QPointer<QObject> context;

  void release_one() {
    if (!waiters.empty()) {
      auto next = waiters.front();  // the permit passes straight to the oldest waiter
      waiters.pop_front();
      if (context) QMetaObject::invokeMethod(context, [next]() { next.resume(); }, Qt::QueuedConnection);
      return;
    }
    ++permits;
  }
};

AsyncSemaphore::Permit &AsyncSemaphore::Permit::operator=(Permit &&other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AsyncSemaphore::Permit::release() {
  if (auto state = std::move(state_)) state->release_one();
}

bool AsyncSemaphore::AcquireAwaiter::await_ready() {
  if (state_->permits > 0 && state_->waiters.empty()) {
    --state_->permits;
    return true;
  }
  return false;
}

void AsyncSemaphore::AcquireAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  state_->waiters.push_back(awaiting);
}

AsyncSemaphore::AsyncSemaphore(int permits) : state_(std::make_shared<State>()) {
  state_->permits = permits;
  state_->context = new QObject();
}

AsyncSemaphore::~AsyncSemaphore() {
  delete state_->context.data();
  state_->waiters.clear();
}

AsyncSemaphore::Permit AsyncSemaphore::try_acquire() {
  if (state_->permits > 0 && state_->waiters.empty()) {
    --state_->permits;
    return Permit(state_);
  }
  return Permit();
}

int AsyncSemaphore::available() const { return state_->permits; }
int AsyncSemaphore::waiting() const { return static_cast<int>(state_->waiters.size()); }

}  // namespace ondrel
