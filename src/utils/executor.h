#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QString>

class QObject;

namespace ondrel {

// Raised in an awaiting coroutine when its job was cancelled before it started.
class TaskCancelledError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

// Where finished jobs hand their continuation back: a QObject that lives on the
// thread that created the executor. Once the owner is gone the link is cut and
// late results are dropped instead of resuming a coroutine of a dead service.
class ResumeLink {
 public:
  explicit ResumeLink(QObject *context) : context_(context) {}
  bool post(std::function<void()> continuation);
  QObject *cut();  // returns the context for deletion on its own thread

 private:
  std::mutex mutex_;
  QObject *context_;
};

struct Job {
  std::function<void()> run;
  std::function<void()> cancel;
};

class ExecutorState;

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
};

bool enqueue(const std::shared_ptr<ExecutorState> &state, Job job);
std::shared_ptr<ResumeLink> resume_link(const std::shared_ptr<ExecutorState> &state);
QString executor_name(const std::shared_ptr<ExecutorState> &state);

template <typename T>
class RunAwaiter {
 public:
  RunAwaiter(std::shared_ptr<ExecutorState> state, std::function<T()> fn)
      : state_(std::move(state)), fn_(std::move(fn)), outcome_(std::make_shared<Outcome<T>>()) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> awaiting) {
    auto link = resume_link(state_);
    auto outcome = outcome_;
    auto resume = [awaiting]() { awaiting.resume(); };
    Job job;
    job.run = [fn = std::move(fn_), outcome, link, resume]() {
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          outcome->done = true;
        } else {
          outcome->value.emplace(fn());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      link->post(resume);
    };
    job.cancel = [outcome, link, resume, name = executor_name(state_)]() {
      outcome->error = std::make_exception_ptr(
          TaskCancelledError(("Task cancelled: executor " + name + " has shut down").toStdString()));
      link->post(resume);
    };
    enqueue(state_, std::move(job));
  }

  T await_resume() {
    if (outcome_->error) std::rethrow_exception(outcome_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome_->value);
  }

 private:
  std::shared_ptr<ExecutorState> state_;
  std::function<T()> fn_;
  std::shared_ptr<Outcome<T>> outcome_;
};

}  // namespace detail

// A named pool of worker threads owned by one service. Blocking work is handed
// to it with `co_await executor.run(fn)`; the coroutine resumes on the thread
// that created the executor (the GUI thread), with fn's result or its exception.
//
// Destroying the executor abandons it without waiting: jobs not yet started are
// dropped, a running job finishes on its own and its result is discarded.
class Executor {
 public:
  explicit Executor(const QString &name, int thread_count = 1);
  ~Executor();
  Executor(const Executor &) = delete;
  Executor &operator=(const Executor &) = delete;

  // g++ 12 destroys the by-value captures of a lambda written inside a
  // co_await expression twice. So a job that owns data (captures a QString,
  // a container, a shared_ptr...) must be a named variable:
  //     auto job = [path] { return read(path); };
  //     auto result = co_await executor_.run(job);
  // Lambdas that capture nothing, or only references and plain values, may be
  // written inline. Passing an owning temporary does not compile.
  template <typename F>
    requires std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>
  [[nodiscard]] auto run(F &&fn) {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    return detail::RunAwaiter<Result>(state_, std::function<Result()>(std::forward<F>(fn)));
  }
  template <typename F>
    requires(!std::is_lvalue_reference_v<F> && !std::is_trivially_destructible_v<std::decay_t<F>>)
  auto run(F &&fn) = delete;  // name the job first (see above)

  // Fire and forget; the job is dropped if the executor has shut down.
  void post(std::function<void()> job);

  // Stops taking work. Jobs not yet started resume their coroutines with
  // TaskCancelledError; running jobs finish without being waited for.
  void shutdown();

  bool is_shut_down() const;
  QString name() const;
  int pending_jobs() const;

 private:
  std::shared_ptr<detail::ExecutorState> state_;
};

}  // namespace ondrel
