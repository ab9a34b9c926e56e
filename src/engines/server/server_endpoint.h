#pragma once

#include <functional>

#include <QString>
#include <QUrl>

#include "engines/server/server_connection.h"

namespace ondrel {

// An OpenAI-compatible server as the settings name it: the API's base
// address ("http://gpu-box:8000/v1") and the model to ask for (empty: the
// server's own choice, and no "model" field is sent).
struct ServerEndpoint {
  QString base_url;
  QString model;
  ServerConnection::TimeLimits limits;
  // The API key for each call (empty: none is sent). Called on the calling
  // thread, which may block on the secret store: never the GUI thread.
  std::function<QString()> api_key;
};

// {base}/{path} with exactly one slash between them.
QUrl endpoint_url(const QString &base_url, const QString &path);
// Why |base_url| cannot be used, or empty: not http or https, no host.
QString server_address_problem(const QString &base_url);

}  // namespace ondrel
