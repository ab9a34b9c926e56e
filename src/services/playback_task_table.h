#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QString>
#include <pthread.h>

#include "services/audio_clip.h"
#include "utils/logging.h"

namespace ondrel {

using PlaybackCompleteCallback = std::function<void(const QString &task_id)>;
using PlaybackErrorCallback = std::function<void(const QString &task_id, const QString &message)>;

// The clips one playback service is playing, and who hears when they end.
// Each clip runs on its own detached worker thread; it leaves the table when
// its worker reports back, so memory stays flat over any number of clips.
// GUI thread only.
template <typename Task>
class PlaybackTaskTable {
 public:
  explicit PlaybackTaskTable(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}
  PlaybackTaskTable(const PlaybackTaskTable &) = delete;
  PlaybackTaskTable &operator=(const PlaybackTaskTable &) = delete;

  // Tells every worker to stop, without waiting: a worker that still runs
  // holds its own references and ends on its own.
  ~PlaybackTaskTable() {
    for (auto &[id, task] : tasks_) release(*task);
  }

  // "<prefix>_<n>_<seconds since the epoch>"; clips and streaming sessions
  // share one counter.
  QString next_id(const QString &prefix) {
    ++counter_;
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(counter_).arg(QDateTime::currentSecsSinceEpoch());
  }

  // Adds |task| and runs |body| on a thread named |thread_name| (at most 15
  // characters are kept). When no thread can be started the task ends failed
  // at once and is not kept; returns whether the worker runs.
  bool launch(const std::shared_ptr<Task> &task, const QString &thread_name, std::function<void()> body) {
    tasks_[task->playback_id] = task;
    try {
      std::thread worker([name = thread_name.left(15).toStdString(), body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.c_str());
        body();
      });
      worker.detach();
      return true;
    } catch (const std::exception &e) {
      task->mark_failed(QStringLiteral("Failed to start thread: %1").arg(e.what()));
      task->notify_worker_ended();
      if (task->start_gate) task->start_gate->withdraw();
      tasks_.erase(task->playback_id);
      return false;
    }
  }

  // A worker has ended: the task leaves the table and the callback for its
  // outcome runs (a stopped clip has neither).
  void finish(const QString &task_id, bool completed, const QString &error) {
    tasks_.erase(task_id);
    try {
      if (completed && on_complete_) on_complete_(task_id);
      if (!completed && !error.isEmpty() && on_error_) on_error_(task_id, error);
    } catch (const std::exception &e) {
      logger_->error("Error in {} callback: {}", completed ? "playback_complete" : "playback_error", e.what());
    }
  }

  // Stops the clip and waits up to two seconds for its worker to end; false
  // for an unknown id.
  bool stop(const QString &task_id) {
    const auto it = tasks_.find(task_id);
    if (it == tasks_.end()) {
      logger_->warn("Task {} not found", task_id);
      return false;
    }
    const auto task = it->second;
    release(*task);
    if (!task->wait_finished(std::chrono::milliseconds(2000)))
      logger_->warn("Thread for task {} did not finish gracefully", task_id);
    tasks_.erase(task_id);
    return true;
  }

  std::vector<QString> ids() const {
    std::vector<QString> ids;
    for (const auto &[id, task] : tasks_) ids.push_back(id);
    return ids;
  }

  std::shared_ptr<Task> find(const QString &task_id) const {
    const auto it = tasks_.find(task_id);
    return it == tasks_.end() ? nullptr : it->second;
  }

  // Oldest first.
  std::vector<std::shared_ptr<Task>> list() const {
    std::vector<std::shared_ptr<Task>> tasks;
    for (const auto &[id, task] : tasks_) tasks.push_back(task);
    std::sort(tasks.begin(), tasks.end(), [](const auto &a, const auto &b) { return a->start_time() < b->start_time(); });
    return tasks;
  }

  int size() const { return static_cast<int>(tasks_.size()); }

  void set_complete_callback(PlaybackCompleteCallback callback) { on_complete_ = std::move(callback); }
  void set_error_callback(PlaybackErrorCallback callback) { on_error_ = std::move(callback); }

 private:
  static void release(Task &task) {
    if (!task.is_finished()) task.set_status(PlaybackStatus::STOPPED);
    if (task.start_gate) task.start_gate->open();
  }

  std::shared_ptr<spdlog::logger> logger_;
  std::map<QString, std::shared_ptr<Task>> tasks_;
  int counter_ = 0;
  PlaybackCompleteCallback on_complete_;
  PlaybackErrorCallback on_error_;
};

}  // namespace ondrel
