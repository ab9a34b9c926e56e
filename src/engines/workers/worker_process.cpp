/*
 * Runs an engine worker as a child process and lets blocking callers exchange JSON requests with
 * it. Callers touch only the shared Core, through its mutex and condition variable. The Host lives
 * on its own QThread, owns the QProcess, and is reached only through queued invocations. The Host
 * fills Core's inbox from parsed stdout, records exits and errors, and notifies waiters.
 * ensure_running starts or restarts the process and sends the optional setup request; exchange
 * sends one request and waits for its replies; call serialises both and retries once after a
 * crash.
 */
#include "engines/workers/worker_process.h"

#include <condition_variable>
#include <deque>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "utils/logging.h"

namespace ondrel {
namespace {

// Only this many recent stderr lines are kept; last_words quotes the newest one in crash messages.
constexpr size_t kStderrTailLines = 12;

QByteArray json_line(const nlohmann::json &message) {
  // The JSON is dumped compactly, with invalid UTF-8 replaced rather than throwing, and ended with
  // a newline. This is the same one-object-per-line framing the replies use.
  QByteArray line = QByteArray::fromStdString(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  line.append('\n');
  return line;
}

}  // namespace

// State shared by the callers and the thread that drives the process.
struct WorkerProcess::Core {
  WorkerLaunch launch;
  Milliseconds stop_grace;
  std::shared_ptr<spdlog::logger> logger = get_logger("WorkerProcess");
  std::shared_ptr<spdlog::logger> worker_log;

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by |mutex|.
  Host *host = nullptr;
  // ensure_running increments start_requests, and Host::start copies that number into incarnation
  // when it resets the flags. A waiter can therefore tell whether ready and exited describe the
  // start it asked for, rather than an earlier process.
  int start_requests = 0;   // how many starts callers have asked for
  int incarnation = 0;      // which of them the flags below describe
  bool ready = false;       // the process said "ready" and has not ended
  bool exited = false;
  QString exit_description;
  QString start_error;
  QString protocol_error;
  bool stop_requested = false;
  bool stopped = false;
  // on_stdout drops replies whose "id" differs from this; exchange sets it before sending.
  long long current_id = 0;
  std::deque<WorkerMessage> inbox;
  std::deque<QString> stderr_tail;
  // Zero while no process is running.
  qint64 pid = 0;

  QString last_words() const {
    // Empty when the worker has written nothing to stderr.
    return stderr_tail.empty() ? QString() : stderr_tail.back();
  }
};

// Lives on the process thread and owns the QProcess.
class WorkerProcess::Host : public QObject {
 public:
  explicit Host(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // Kills and deletes any previous process first, then resets the Core flags under the lock. If a
  // stop was already requested, nothing is started and the caller's wait ends on stop_requested
  // instead.
  void start(int incarnation) {
    discard_process();
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stop_requested) return;
      core_->incarnation = incarnation;
      core_->ready = false;
      core_->exited = false;
      core_->exit_description.clear();
      core_->start_error.clear();
      core_->protocol_error.clear();
      core_->inbox.clear();
      core_->pid = 0;
    }
    reader_.reset();
    stderr_partial_.clear();
    process_ = new QProcess(this);
    process_->setProgram(core_->launch.program);
    process_->setArguments(core_->launch.arguments);
    process_->setProcessEnvironment(core_->launch.environment);
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] { on_stdout(); });
    connect(process_, &QProcess::readyReadStandardError, this, [this] { on_stderr(); });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { on_finished(code, status); });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // Only FailedToStart is recorded here; a process that started and then died reaches
      // on_finished instead.
      if (error != QProcess::FailedToStart) return;
      std::lock_guard lock(core_->mutex);
      core_->start_error = process_->errorString();
      core_->changed.notify_all();
    });
    core_->logger->info("Starting {}: {} {}", core_->launch.display_name, core_->launch.program,
                        core_->launch.arguments.join(QLatin1Char(' ')));
    process_->start(QIODevice::ReadWrite);
    std::lock_guard lock(core_->mutex);
    // QProcess reports 0 here when no process is running.
    core_->pid = process_->processId();
  }

  void send(const QByteArray &line) {
    // A line sent after the process has ended is dropped; the waiting caller learns of the end
    // through exited.
    if (process_ && process_->state() == QProcess::Running) process_->write(line);
  }

  void kill_process() {
    if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
  }

  // Asks the worker to end by sending a shutdown op and closing its stdin. on_finished then calls
  // finish_stop. If no process is running, finish_stop runs at once.
  void stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
      finish_stop();
      return;
    }
    process_->write(json_line({{"op", "shutdown"}}));
    process_->closeWriteChannel();
    // A precise timer: a coarse one may fire 5% early, and the worker is owed its full grace.
    QTimer::singleShot(core_->stop_grace, Qt::PreciseTimer, this, [this] {
      if (!process_ || process_->state() == QProcess::NotRunning) return;
      core_->logger->warn("{} did not stop within {} ms; killing it", core_->launch.display_name,
                          core_->stop_grace.count());
      process_->kill();
    });
  }

 private:
  void discard_process() {
    if (!process_) return;
    // Disconnecting first keeps the killed process's finished signal from reaching on_finished and
    // marking the new incarnation as exited.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(2000);
    }
    delete process_;
    process_ = nullptr;
  }

  void on_stdout() {
    const QByteArray bytes = process_->readAllStandardOutput();
    std::vector<WorkerMessage> messages;
    try {
      messages = reader_.feed(bytes.constData(), static_cast<size_t>(bytes.size()));
    } catch (const WorkerError &e) {
      // A framing error is stored for exchange to throw, and then the process is killed; its exit
      // still goes through on_finished.
      core_->logger->error("{}: {}; stopping it", core_->launch.display_name, e.what());
      {
        std::lock_guard lock(core_->mutex);
        core_->protocol_error = QString::fromUtf8(e.what());
        core_->changed.notify_all();
      }
      process_->kill();
      return;
    }
    if (messages.empty()) return;
    std::lock_guard lock(core_->mutex);
    for (WorkerMessage &message : messages) {
      // "ready" sets the flag whatever its id, and is never queued.
      if (message.type() == "ready") {
        core_->ready = true;
        continue;
      }
      // A late reply to a request its caller gave up on is dropped.
      if (message.header.value("id", -1LL) != core_->current_id) continue;
      core_->inbox.push_back(std::move(message));
    }
    core_->changed.notify_all();
  }

  void on_stderr() {
    // stderr arrives in arbitrary chunks; an unfinished last line waits in stderr_partial_ until
    // its newline arrives.
    stderr_partial_.append(process_->readAllStandardError());
    qsizetype newline;
    while ((newline = stderr_partial_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(stderr_partial_.left(newline)).trimmed();
      stderr_partial_.remove(0, newline + 1);
      if (line.isEmpty()) continue;
      core_->worker_log->info("{}", line);
      std::lock_guard lock(core_->mutex);
      core_->stderr_tail.push_back(line);
      if (core_->stderr_tail.size() > kStderrTailLines) core_->stderr_tail.pop_front();
    }
  }

  void on_finished(int code, QProcess::ExitStatus status) {
    // Reads stderr once more so that lines written just before the exit are in stderr_tail for
    // last_words.
    on_stderr();
    // CrashExit also covers kills made by this class, such as after a timeout or a framing error.
    const QString description = status == QProcess::CrashExit ? QStringLiteral("it was killed by a signal")
                                                              : QStringLiteral("exit code %1").arg(code);
    bool stopping = false;
    {
      std::lock_guard lock(core_->mutex);
      core_->exited = true;
      core_->ready = false;
      core_->exit_description = description;
      core_->pid = 0;
      // After an unexpected exit, process_ is left in place; the next start deletes it.
      stopping = core_->stop_requested;
      core_->changed.notify_all();
    }
    if (stopping) {
      core_->logger->info("{} stopped ({})", core_->launch.display_name, description);
      finish_stop();
    } else {
      core_->logger->warn("{} ended unexpectedly ({})", core_->launch.display_name, description);
    }
  }

  // deleteLater is used because this can run inside the process's own finished signal. Clearing
  // host makes exchange throw WorkerStopped and stops stop() from posting here. Quitting the
  // thread then deletes both the Host and the thread through the finished connections.
  void finish_stop() {
    if (process_) {
      process_->disconnect(this);
      process_->deleteLater();
      process_ = nullptr;
    }
    {
      std::lock_guard lock(core_->mutex);
      core_->stopped = true;
      core_->host = nullptr;
      core_->changed.notify_all();
    }
    thread()->quit();
  }

  std::shared_ptr<Core> core_;
  QProcess *process_ = nullptr;
  WorkerFrameReader reader_;
  QByteArray stderr_partial_;
};

// No thread or process exists until the first call reaches ensure_running.
WorkerProcess::WorkerProcess(WorkerLaunch launch, Milliseconds stop_grace, Milliseconds setup_silence_limit)
    : core_(std::make_shared<Core>()), display_name_(launch.display_name), setup_silence_limit_(setup_silence_limit) {
  core_->worker_log = get_logger(launch.log_name.toStdString());
  core_->launch = std::move(launch);
  core_->stop_grace = stop_grace;
}

// Only requests the stop and does not wait. The Host keeps Core alive through its shared_ptr until
// the Host itself is deleted.
WorkerProcess::~WorkerProcess() { stop(); }

void WorkerProcess::set_setup_request(nlohmann::json request) {
  // Taking call_mutex_ keeps the request from changing while a call is using it.
  std::lock_guard serial(call_mutex_);
  setup_request_ = std::move(request);
}

int WorkerProcess::start_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->start_requests;
}

qint64 WorkerProcess::process_id() const {
  std::lock_guard lock(core_->mutex);
  return core_->pid;
}

// Repeated calls do nothing. Without a host there is nothing to shut down, so stopped is set at
// once; otherwise finish_stop sets it on the host thread.
void WorkerProcess::stop() {
  Host *host = nullptr;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stop_requested) return;
    core_->stop_requested = true;
    core_->changed.notify_all();
    host = core_->host;
    if (!host) {
      core_->stopped = true;
      return;
    }
  }
  QMetaObject::invokeMethod(host, [host] { host->stop(); }, Qt::QueuedConnection);
}

bool WorkerProcess::wait_until_stopped(Milliseconds limit) {
  std::unique_lock lock(core_->mutex);
  // Returns false if stopped is still unset when the limit runs out.
  return core_->changed.wait_for(lock, limit, [this] { return core_->stopped; });
}

// The fast path applies only when the process has said "ready", has not exited, and belongs to the
// latest start.
void WorkerProcess::ensure_running() {
  std::unique_lock lock(core_->mutex);
  if (core_->stop_requested) throw WorkerStopped(QStringLiteral("The %1 was stopped").arg(display_name_));
  if (core_->ready && !core_->exited && core_->incarnation == core_->start_requests) {
    const int incarnation = core_->incarnation;
    lock.unlock();
    // A setup request that failed (a model that did not load) is tried again.
    if (setup_request_ && setup_done_for_ != incarnation) {
      exchange(*setup_request_, {}, setup_silence_limit_);
      setup_done_for_ = incarnation;
    }
    return;
  }

  if (!core_->host) {
    auto *thread = new QThread;
    thread->setObjectName(core_->launch.log_name);
    auto *host = new Host(core_);
    host->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, host, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread object is deleted by an event loop that outlives this caller.
    if (QCoreApplication::instance()) thread->moveToThread(QCoreApplication::instance()->thread());
    core_->host = host;
    thread->start();
  }
  // Each start gets a new number. For example, after two starts wanted is 3, and only flags
  // stamped with incarnation 3 end the wait below.
  const int wanted = ++core_->start_requests;
  Host *host = core_->host;
  QMetaObject::invokeMethod(host, [host, wanted] { host->start(wanted); }, Qt::QueuedConnection);
  const bool settled = core_->changed.wait_for(lock, kStartLimit, [&] {
    return core_->stop_requested ||
           (core_->incarnation == wanted && (core_->ready || core_->exited || !core_->start_error.isEmpty()));
  });
  if (core_->stop_requested) throw WorkerStopped(QStringLiteral("The %1 was stopped").arg(display_name_));
  if (!core_->start_error.isEmpty()) {
    throw WorkerStartError(QStringLiteral("%1 could not be started (%2)")
                               .arg(core_->launch.program, core_->start_error));
  }
  if (core_->exited) {
    const QString words = core_->last_words();
    throw WorkerCrashed(QStringLiteral("The %1 ended while starting (%2)%3")
                            .arg(display_name_, core_->exit_description,
                                 words.isEmpty() ? QString() : QStringLiteral(": ") + words));
  }
  // The process is only killed here; its exit later sets exited, so the next call starts a new
  // process.
  if (!settled) {
    lock.unlock();
    QMetaObject::invokeMethod(host, [host] { host->kill_process(); }, Qt::QueuedConnection);
    throw WorkerTimedOut(QStringLiteral("The %1 timed out while starting").arg(display_name_));
  }
  lock.unlock();
  // A setup error, including a WorkerReplyError, propagates from here and leaves setup_done_for_
  // unchanged.
  if (setup_request_) {
    exchange(*setup_request_, {}, setup_silence_limit_);
    setup_done_for_ = wanted;
  }
}

nlohmann::json WorkerProcess::exchange(nlohmann::json request, const AudioHandler &on_audio,
                                       std::optional<Milliseconds> silence_limit) {
  // Ids increase with each request of this object and start at 1.
  const long long id = ++next_id_;
  request["id"] = id;
  Host *host = nullptr;
  {
    std::lock_guard lock(core_->mutex);
    core_->current_id = id;
    // Setting current_id and clearing the inbox under one lock discards any reply left over from
    // an earlier request.
    core_->inbox.clear();
    host = core_->host;
  }
  if (!host) throw WorkerStopped(QStringLiteral("The %1 was stopped").arg(display_name_));
  const QByteArray line = json_line(request);
  QMetaObject::invokeMethod(host, [host, line] { host->send(line); }, Qt::QueuedConnection);

  // Audio parts must arrive numbered 0, 1, 2 and so on; a gap or repeat throws.
  long long expected_seq = 0;
  for (;;) {
    std::unique_lock lock(core_->mutex);
    auto has_news = [&] {
      return !core_->inbox.empty() || core_->exited || core_->stop_requested || !core_->protocol_error.isEmpty();
    };
    if (silence_limit) {
      // The limit applies to each wait, not to the whole request, so a worker that keeps sending
      // audio parts never times out.
      if (!core_->changed.wait_for(lock, *silence_limit, has_news)) {
        // The killed process may still look alive until its exit is reported, so ready is cleared
        // here to force a restart.
        core_->ready = false;  // the next call starts a fresh process
        lock.unlock();
        QMetaObject::invokeMethod(host, [host] { host->kill_process(); }, Qt::QueuedConnection);
        throw WorkerTimedOut(QStringLiteral("The %1 gave no answer for %2 seconds and was stopped; it timed out")
                                 .arg(display_name_)
                                 .arg(silence_limit->count() / 1000.0));
      }
    } else {
      core_->changed.wait(lock, has_news);
    }
    if (!core_->inbox.empty()) {
      WorkerMessage message = std::move(core_->inbox.front());
      core_->inbox.pop_front();
      lock.unlock();
      const std::string type = message.type();
      if (type == "audio") {
        const long long seq = message.header.value("seq", -1LL);
        if (seq != expected_seq)
          throw WorkerProtocolError(QStringLiteral("The %1 sent audio out of order (part %2 where %3 was due)")
                                        .arg(display_name_)
                                        .arg(seq)
                                        .arg(expected_seq));
        ++expected_seq;
        if (on_audio) on_audio(message);
      } else if (type == "result") {
        return std::move(message.header);
      } else if (type == "error") {
        throw WorkerReplyError(QString::fromStdString(message.header.value("kind", std::string("error"))),
                               QString::fromStdString(message.header.value("message", std::string("unknown error"))));
      }
      // Messages of any other type are ignored.
      continue;
    }
    // The inbox is empty here, so the wake-up came from a stop, a framing error or an exit,
    // checked in that order.
    if (core_->stop_requested) throw WorkerStopped(QStringLiteral("The %1 was stopped").arg(display_name_));
    if (!core_->protocol_error.isEmpty()) throw WorkerProtocolError(core_->protocol_error);
    const QString words = core_->last_words();
    throw WorkerCrashed(QStringLiteral("The %1 stopped unexpectedly (%2)%3")
                            .arg(display_name_, core_->exit_description,
                                 words.isEmpty() ? QString() : QStringLiteral(": ") + words));
  }
}

// Serialised by call_mutex_. Only WorkerCrashed leads to one restart and retry; every other error
// propagates from the first attempt. The first exchange copies the request, so the retry can still
// use it.
nlohmann::json WorkerProcess::call(nlohmann::json request, const AudioHandler &on_audio,
                                   std::optional<Milliseconds> silence_limit) {
  std::lock_guard serial(call_mutex_);
  try {
    ensure_running();
    return exchange(request, on_audio, silence_limit);
  } catch (const WorkerCrashed &first) {
    core_->logger->warn("{}; restarting it once", first.what());
  }
  try {
    ensure_running();
    return exchange(std::move(request), on_audio, silence_limit);
  } catch (const WorkerCrashed &second) {
    core_->logger->error("{} (after a restart)", second.what());
    std::unique_lock lock(core_->mutex);
    // The lock is held while reading exit_description, which the host thread writes.
    throw WorkerCrashed(QStringLiteral("The %1 stopped unexpectedly twice in a row (%2).")
                            .arg(display_name_, core_->exit_description));
  }
}

}  // namespace ondrel
