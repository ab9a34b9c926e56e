#pragma once

#include <QString>
#include <QUrl>

#include "engines/server/server_connection.h"

namespace ondrel {

// A server fault as the user reads it: what happened, then what to do.
struct ServerFault {
  QString what_happened;
  QString what_to_do;
  QString text() const { return what_happened + QLatin1Char(' ') + what_to_do; }
};

// |role| names the server for the user ("speech server", "transcription server").
ServerFault describe_call_error(const QString &role, const QUrl &url, const HttpCallError &error,
                                const ServerConnection::TimeLimits &limits);
ServerFault describe_error_answer(const QString &role, const QUrl &url, const HttpAnswer &answer);

}  // namespace ondrel
