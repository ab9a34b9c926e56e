#pragma once

#include <functional>

#include <QString>

class QObject;

namespace ondrel {

// The API key for the speech and transcription servers. The environment
// variable ONDREL_SERVER_API_KEY, when set, is used as it stands (for the
// command line and tests); otherwise the key lives in the system's secret
// store (the Secret Service on Linux, the Credential Manager on Windows).
// It is never written to the settings, a file of ours or the log.
constexpr const char *kServerApiKeyVariable = "ONDREL_SERVER_API_KEY";

struct ApiKeyLookup {
  QString key;      // empty: none
  bool from_environment = false;
  QString problem;  // the secret store could not be asked: why (the key is then empty)
};

// Blocks until the secret store answers (it may ask the user to unlock it):
// call it on a worker thread, never on the GUI thread. The answer is kept
// for the rest of the process, and replaced by what store_server_api_key saves.
ApiKeyLookup read_server_api_key();
// The key for a request: the lookup's key, or empty.
QString server_api_key_for_request();

// For the settings dialog, on the GUI thread; |done| runs there with an empty
// problem on success. An empty key removes the stored one.
void store_server_api_key(const QString &key, QObject *context, std::function<void(const QString &problem)> done);
// Whether the store holds a key, without handing the key to the dialog.
void check_stored_server_api_key(QObject *context, std::function<void(bool stored, const QString &problem)> done);

}  // namespace ondrel
