/*
 * Finds the server API key by trying the environment variable first, then a process-wide cache,
 * then a blocking read from the system secret store through QtKeychain. Writes and removals go to
 * the store without blocking and update the same cache when they succeed, so the next read returns
 * the saved key without asking the store. Store failures are turned into sentences by
 * store_problem and are never cached, so the store is asked again on the next read.
 */
#include "engines/server/server_api_key.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <QDBusConnection>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "utils/logging.h"

namespace ondrel {
namespace {

const QString kService = QStringLiteral("Ondrel");
const QString kEntry = QStringLiteral("server_api_key");

// Function-local statics give one mutex and one cached key per process, created on first use. The
// cache is read and written under this mutex from the reading thread and from the store callbacks.
std::mutex &cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
// nullopt means the store has not been asked yet. An empty QString means the store was asked and
// held no key, and that answer is kept as well.
std::optional<QString> &cached_key() {
  static std::optional<QString> key;
  return key;
}

// A variable that is set but blank yields an empty key. It still counts as coming from the
// environment and so stops the store lookup.
std::optional<QString> environment_key() {
  if (!qEnvironmentVariableIsSet(kServerApiKeyVariable)) return std::nullopt;
  return qEnvironmentVariable(kServerApiKeyVariable).trimmed();
}

QString store_problem(const QKeychain::Job &job) {
  // The Secret Service is reached over the session bus; without one the store's own error says only "Unknown error".
  if (job.error() != QKeychain::AccessDenied && job.error() != QKeychain::AccessDeniedByUser &&
      !QDBusConnection::sessionBus().isConnected())
    return QStringLiteral("the system's secret store is not available (no session bus)");
  // Otherwise the kind of error picks the wording, with the store's own error string in
  // parentheses.
  switch (job.error()) {
    case QKeychain::NoBackendAvailable:
      return QStringLiteral("the system's secret store is not available (%1)").arg(job.errorString());
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return QStringLiteral("the system's secret store refused access (%1)").arg(job.errorString());
    default:
      return QStringLiteral("the system's secret store failed (%1)").arg(job.errorString());
  }
}

}  // namespace

ApiKeyLookup read_server_api_key() {
  ApiKeyLookup lookup;
  if (auto key = environment_key()) {
    lookup.key = *key;
    lookup.from_environment = true;
    return lookup;
  }
  {
    std::lock_guard lock(cache_mutex());
    if (cached_key()) {
      lookup.key = *cached_key();
      return lookup;
    }
  }
  // The job lives on the stack, so auto-delete is turned off. A local event loop then waits for
  // either the job's finished signal or the 60 s timer.
  QKeychain::ReadPasswordJob job(kService);
  job.setAutoDelete(false);
  job.setKey(kEntry);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  // The store may ask the user to unlock it; a store that never answers must not hang speech.
  QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  if (job.error() == QKeychain::NoError) {
    lookup.key = job.textData().trimmed();
  } else if (job.error() != QKeychain::EntryNotFound) {
    lookup.problem = store_problem(job);
    // Said once: a server that wants no key works on, and every sentence asks again.
    static std::atomic<bool> told{false};
    // exchange returns the old value, so only the first failure in the process writes the warning.
    if (!told.exchange(true))
      get_logger("ServerApiKey")
          ->warn("No API key from the secret store: {}. Requests go without one unless {} is set.", lookup.problem,
                 kServerApiKeyVariable);
    return lookup;  // not kept: the store may work next time
  }
  std::lock_guard lock(cache_mutex());
  cached_key() = lookup.key;
  return lookup;
}

// The environment flag and the problem are dropped. When the store fails the key is empty, and the
// request is sent without an Authorization header.
QString server_api_key_for_request() { return read_server_api_key().key; }

void store_server_api_key(const QString &key, QObject *context, std::function<void(const QString &)> done) {
  QKeychain::Job *job = nullptr;
  // A blank or whitespace-only key deletes the entry; any other key is stored trimmed. Either job
  // frees itself after it finishes.
  if (key.trimmed().isEmpty()) {
    auto *removal = new QKeychain::DeletePasswordJob(kService);
    removal->setKey(kEntry);
    job = removal;
  } else {
    auto *write = new QKeychain::WritePasswordJob(kService);
    write->setKey(kEntry);
    write->setTextData(key.trimmed());
    job = write;
  }
  job->setAutoDelete(true);
  const QString saved = key.trimmed();
  // The callback is connected with context as its receiver, so it runs on context's thread. The
  // guard calls done only while context still exists.
  QPointer<QObject> guard(context);
  QObject::connect(job, &QKeychain::Job::finished, context, [guard, saved, done](QKeychain::Job *finished) {
    QString problem;
    // Deleting a key that was never stored counts as success, so clearing the key sets the cache
    // to empty and reports no problem.
    if (finished->error() == QKeychain::NoError || (saved.isEmpty() && finished->error() == QKeychain::EntryNotFound)) {
      std::lock_guard lock(cache_mutex());
      cached_key() = saved;
    } else {
      problem = store_problem(*finished);
    }
    if (guard && done) done(problem);
  });
  job->start();
}

// Reads the store without touching the cache and reports only whether a non-blank key is there. A
// missing entry gives false with no problem.
void check_stored_server_api_key(QObject *context, std::function<void(bool, const QString &)> done) {
  auto *job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(kEntry);
  job->setAutoDelete(true);
  QObject::connect(job, &QKeychain::Job::finished, context, [done](QKeychain::Job *finished) {
    // The cast holds because the only job connected here is the ReadPasswordJob created above.
    auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
    if (finished->error() == QKeychain::NoError) {
      const bool stored = !read->textData().trimmed().isEmpty();
      if (done) done(stored, QString());
    } else if (finished->error() == QKeychain::EntryNotFound) {
      if (done) done(false, QString());
    } else if (done) {
      done(false, store_problem(*finished));
    }
  });
  job->start();
}

}  // namespace ondrel
