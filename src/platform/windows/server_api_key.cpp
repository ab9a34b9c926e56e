// Windows: the key is a generic credential "Ondrel/server_api_key" in the
// user's Credential Manager, which answers at once without asking the user.
#include "engines/server/server_api_key.h"

#include <windows.h>
#include <wincred.h>

#include <atomic>
#include <mutex>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "utils/logging.h"

namespace ondrel {
namespace {

// The single credential name used for reading, writing and deleting the key.
const wchar_t *const kTarget = L"Ondrel/server_api_key";

std::mutex &cache_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Shared with store_server_api_key under cache_mutex. An empty optional means the store has not
// been read yet; a key of "" means the store was read and held no key.
std::optional<QString> &cached_key() {
  static std::optional<QString> key;
  return key;
}

// A set variable, trimmed, wins over both the cache and the store.
std::optional<QString> environment_key() {
  if (!qEnvironmentVariableIsSet(kServerApiKeyVariable)) return std::nullopt;
  return qEnvironmentVariable(kServerApiKeyVariable).trimmed();
}

QString store_problem(DWORD error) {
  if (error == ERROR_ACCESS_DENIED)
    return QStringLiteral("the system's secret store refused access (error %1)").arg(error);
  if (error == ERROR_NO_SUCH_LOGON_SESSION)
    return QStringLiteral("the system's secret store is not available (no logon session)");
  return QStringLiteral("the system's secret store failed (error %1)").arg(error);
}

struct StoreRead {
  bool found = false;
  QString key;
  QString problem;
};

// ERROR_NOT_FOUND leaves found false and problem empty, so a missing credential is not reported as
// a failure. Any other error fills problem. A found blob is decoded as UTF-8, trimmed, and the
// buffer is released with CredFree.
StoreRead read_store() {
  StoreRead read;
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_NOT_FOUND) read.problem = store_problem(error);
    return read;
  }
  read.found = true;
  read.key = QString::fromUtf8(reinterpret_cast<const char *>(credential->CredentialBlob),
                               int(credential->CredentialBlobSize))
                 .trimmed();
  ::CredFree(credential);
  return read;
}

// Empty on success.
QString write_store(const QString &key) {
  // An empty key deletes the credential, and a credential that is already absent counts as
  // success.
  if (key.isEmpty()) {
    if (::CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0) || ::GetLastError() == ERROR_NOT_FOUND) return {};
    return store_problem(::GetLastError());
  }
  QByteArray secret = key.toUtf8();
  std::wstring user = L"Ondrel";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t *>(kTarget);
  credential.CredentialBlobSize = DWORD(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user.data();
  const bool written = ::CredWriteW(&credential, 0);
  // The error is taken right after CredWriteW, before any other call can change it; the UTF-8 copy
  // of the secret is then zeroed.
  const DWORD error = ::GetLastError();
  secret.fill('\0');
  return written ? QString() : store_problem(error);
}

// The dialog's callbacks run after the call returns, as they do where the store answers later.
void answer_later(QObject *context, std::function<void()> answer) {
  // The queued call runs on the context's thread, on a later pass of its event loop.
  QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
}

}  // namespace

// Looks first at the environment, then at the cache, then at the store. A successful read is
// cached even when no credential was found, so later calls skip the store until a new key is
// stored.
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
  const StoreRead read = read_store();
  if (!read.problem.isEmpty()) {
    lookup.problem = read.problem;
    static std::atomic<bool> told{false};
    // exchange makes the warning appear once per process, on the first failed read.
    if (!told.exchange(true))
      get_logger("ServerApiKey")
          ->warn("No API key from the secret store: {}. Requests go without one unless {} is set.", lookup.problem,
                 kServerApiKeyVariable);
    return lookup;  // not kept: the store may work next time
  }
  lookup.key = read.key;
  std::lock_guard lock(cache_mutex());
  cached_key() = lookup.key;
  return lookup;
}

QString server_api_key_for_request() { return read_server_api_key().key; }

void store_server_api_key(const QString &key, QObject *context, std::function<void(const QString &)> done) {
  // The key is trimmed first, so a key of only whitespace deletes the credential. The cache is
  // updated only when the write succeeded, and done is skipped if the context is gone before the
  // queued call runs.
  const QString saved = key.trimmed();
  const QString problem = write_store(saved);
  if (problem.isEmpty()) {
    std::lock_guard lock(cache_mutex());
    cached_key() = saved;
  }
  QPointer<QObject> guard(context);
  answer_later(context, [guard, problem, done] {
    if (guard && done) done(problem);
  });
}

void check_stored_server_api_key(QObject *context, std::function<void(bool, const QString &)> done) {
  // Reads the store directly, bypassing the environment and the cache; done gets true only for a
  // found, non-empty key.
  const StoreRead read = read_store();
  answer_later(context, [read, done] {
    if (done) done(read.found && !read.key.isEmpty(), read.problem);
  });
}

}  // namespace ondrel
