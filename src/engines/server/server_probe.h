#pragma once

#include <QString>
#include <QStringList>

#include "engines/server/server_endpoint.h"

namespace ondrel {

// What "Test connection" found out about a server.
struct ServerProbeResult {
  bool reachable = false;
  QStringList models;  // as the server lists them (GET {base}/models)
  QStringList voices;  // speech servers that list their voices (GET {base}/audio/voices)
  bool voices_listed = false;
  QString problem;     // empty when the server answered as expected
  // Lines for the user: what was reached, the model, the voices, or exactly what failed.
  QString summary(const QString &role, const ServerEndpoint &endpoint) const;
};

// Asks the server for its models and, for a speech server, its voices.
// Blocking: run it on a worker thread.
ServerProbeResult probe_server(const ServerEndpoint &endpoint, bool speech_server);

}  // namespace ondrel
