/*
 * Runs jobs on detached worker threads fed from one queue, and hands continuations back through a
 * QObject context. The Executor and every worker share an ExecutorState holding the queue, its
 * mutex and a condition variable, so the state outlives the Executor while a job still runs.
 * enqueue adds a job or, once shut down, calls its cancel hook. shutdown and the destructor both
 * close and empty the queue, but only shutdown calls the removed jobs' cancel hooks.
 */
#include "utils/executor.h"

#include <pthread.h>

#include <condition_variable>
#include <thread>

#include <QMetaObject>
#include <QObject>

namespace ondrel {
namespace detail {

bool ResumeLink::post(std::function<void()> continuation) {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  // Holding the lock keeps cut from deleting the context between the check and the queued post;
  // the continuation then runs on the context's thread.
  return QMetaObject::invokeMethod(context_, std::move(continuation), Qt::QueuedConnection);
}

QObject *ResumeLink::cut() {
  std::lock_guard lock(mutex_);
  // After this, post returns false and late continuations are dropped.
  return std::exchange(context_, nullptr);
}

class ExecutorState {
 public:
  ExecutorState(QString name_, std::shared_ptr<ResumeLink> link_) : name(std::move(name_)), link(std::move(link_)) {}

  const QString name;
  const std::shared_ptr<ResumeLink> link;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool shut_down = false;
};

bool enqueue(const std::shared_ptr<ExecutorState> &state, Job job) {
  {
    std::lock_guard lock(state->mutex);
    if (!state->shut_down) {
      state->queue.push_back(std::move(job));
      state->wake.notify_one();
      return true;
    }
  }
  // The cancel hook runs after the lock is released, since it may post or take other locks.
  if (job.cancel) job.cancel();
  return false;
}

std::shared_ptr<ResumeLink> resume_link(const std::shared_ptr<ExecutorState> &state) { return state->link; }
QString executor_name(const std::shared_ptr<ExecutorState> &state) { return state->name; }

namespace {

void worker_loop(std::shared_ptr<ExecutorState> state, QString thread_name) {
  // The name is cut to 15 characters to fit the platform's thread-name limit.
  pthread_setname_np(pthread_self(), thread_name.left(15).toUtf8().constData());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->shut_down || !state->queue.empty(); });
      // After shutdown the queue has been swapped out, so workers wake, find it empty and exit.
      if (state->queue.empty()) return;  // shut down and drained
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // Runs outside the lock, so enqueue and other workers are not blocked by a long job.
    if (job.run) job.run();
  }
}

}  // namespace
}  // namespace detail

Executor::Executor(const QString &name, int thread_count) {
  auto link = std::make_shared<detail::ResumeLink>(new QObject());
  state_ = std::make_shared<detail::ExecutorState>(name, std::move(link));
  // A count below 1 still starts one thread; suffixes are added only for several, e.g. "tts" with
  // 2 gives "tts_0" and "tts_1".
  for (int i = 0; i < std::max(1, thread_count); ++i) {
    const QString thread_name = thread_count > 1 ? QStringLiteral("%1_%2").arg(name).arg(i) : name;
    std::thread(detail::worker_loop, state_, thread_name).detach();
  }
}

Executor::~Executor() {
  std::deque<detail::Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->shut_down = true;
    // Removed jobs get no cancel call here; they are destroyed when dropped goes out of scope,
    // after the lock is released.
    dropped.swap(state_->queue);
    state_->wake.notify_all();
  }
  // Deleting the context also discards continuations already posted to it.
  delete state_->link->cut();
}

// No cancel hook, so a post after shutdown is silently discarded.
void Executor::post(std::function<void()> job) { detail::enqueue(state_, detail::Job{std::move(job), {}}); }

void Executor::shutdown() {
  std::deque<detail::Job> cancelled;
  {
    std::lock_guard lock(state_->mutex);
    state_->shut_down = true;
    cancelled.swap(state_->queue);
    state_->wake.notify_all();
  }
  // Hooks run outside the lock; for awaited jobs each one resumes its coroutine with
  // TaskCancelledError.
  for (auto &job : cancelled) {
    if (job.cancel) job.cancel();
  }
}

bool Executor::is_shut_down() const {
  std::lock_guard lock(state_->mutex);
  return state_->shut_down;
}

QString Executor::name() const { return state_->name; }

int Executor::pending_jobs() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->queue.size());
}

}  // namespace ondrel
