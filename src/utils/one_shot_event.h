#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace ondrel {

// An event that fires once with a value; coroutines on the GUI thread await
// it. Waiters are resumed through the event loop, never inside set().
template <typename T>
class OneShotEvent {
  struct State {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
    QPointer<QObject> context;
  };

 public:
  OneShotEvent() : state_(std::make_shared<State>()) { state_->context = new QObject(); }
  ~OneShotEvent() { delete state_->context.data(); }
  OneShotEvent(const OneShotEvent &) = delete;
  OneShotEvent &operator=(const OneShotEvent &) = delete;

  // Fires the event; later calls are ignored. Returns true for the first call.
  bool set(T value) {
    if (state_->value) return false;
    state_->value = std::move(value);
    for (auto waiter : std::exchange(state_->waiters, {})) {
      if (state_->context) QMetaObject::invokeMethod(state_->context, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    return true;
  }

  bool is_set() const { return state_->value.has_value(); }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    T await_resume() const { return *state->value; }
  };
  [[nodiscard]] Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ondrel
