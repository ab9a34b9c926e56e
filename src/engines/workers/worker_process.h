#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "engines/workers/worker_errors.h"
#include "engines/workers/worker_frame_reader.h"

namespace ondrel {

// How to start a worker: a program and its arguments (never a shell line).
struct WorkerLaunch {
  QString program;
  QStringList arguments;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Shown to the user and used as the logger name of the worker's standard error.
  QString display_name = QStringLiteral("engine worker");
  QString log_name = QStringLiteral("EngineWorker");
};

// One engine worker process, spoken to over its standard input and output
// (see resources/workers/ondrel_worker_protocol.py). The process starts on
// the first call, is restarted once when it dies under a request, and is
// stopped (then killed, if it ignores the stop) by stop() or destruction.
//
// call() blocks: use it from a worker thread, never the GUI thread. The
// process itself is driven by a thread of its own, so callers need no event
// loop. Calls are served one at a time in the order they arrive.
class WorkerProcess {
 public:
  using Milliseconds = std::chrono::milliseconds;
  using AudioHandler = std::function<void(const WorkerMessage &)>;
  static constexpr Milliseconds kDefaultStopGrace{5000};
  static constexpr Milliseconds kStartLimit{30000};
  // A running request says "working" every five seconds: a setup request (a
  // model load, which may take minutes) that stays silent this long is hung.
  static constexpr Milliseconds kSetupSilenceLimit{60000};

  explicit WorkerProcess(WorkerLaunch launch, Milliseconds stop_grace = kDefaultStopGrace,
                         Milliseconds setup_silence_limit = kSetupSilenceLimit);
  // Stops the process without waiting for it.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess &) = delete;
  WorkerProcess &operator=(const WorkerProcess &) = delete;

  // Sent to every process this object starts before anything else (a model
  // load), so a restarted worker is in the same state as the one that died.
  void set_setup_request(nlohmann::json request);

  // Sends |request| and returns its "result" reply. "audio" replies that come
  // first go to |on_audio| in order (numbered from 0; a retry after a crash
  // starts again at 0). |silence_limit|: the longest wait for any reply
  // before the worker is killed as hung. Throws WorkerError subclasses.
  nlohmann::json call(nlohmann::json request, const AudioHandler &on_audio = {},
                      std::optional<Milliseconds> silence_limit = std::nullopt);

  // Asks the process to end (a "shutdown" request and the end of its input)
  // and kills it if it is still there after the grace period. Returns at
  // once; a call under way fails with WorkerStopped. Final: later calls fail.
  void stop();
  // For tools and tests: waits until a stopped process has really ended.
  bool wait_until_stopped(Milliseconds limit);

  // How many processes this object has started (1 after a first call, 2 after a restart).
  int start_count() const;
  // The running process's id, or 0.
  qint64 process_id() const;
  const QString &display_name() const { return display_name_; }

 private:
  struct Core;
  class Host;
  void ensure_running();
  nlohmann::json exchange(nlohmann::json request, const AudioHandler &on_audio, std::optional<Milliseconds> silence_limit);

  std::shared_ptr<Core> core_;
  QString display_name_;
  std::mutex call_mutex_;
  std::optional<nlohmann::json> setup_request_;
  Milliseconds setup_silence_limit_;
  long long next_id_ = 0;
  int setup_done_for_ = 0;  // the process incarnation that has had its setup request
};

}  // namespace ondrel
