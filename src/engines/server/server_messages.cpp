/*
 * Turns call failures and HTTP error answers into a two-part message for the user: what happened
 * and what to do. Call errors are worded by their Kind, with the time limits shown in seconds.
 * Error answers are worded by their status, with the server's own text taken from the body through
 * server_error_text.
 */
#include "engines/server/server_messages.h"

#include <cmath>

#include "engines/server/server_answers.h"

namespace ondrel {
namespace {

// Drops user info, query and fragment, so the address shown to the user carries no credentials or
// parameters.
QString where(const QUrl &url) { return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment); }

// Whole seconds print without decimals and any other value with one: 5000 ms gives "5" and 2500 ms
// gives "2.5".
QString seconds(std::chrono::milliseconds limit) {
  const double value = double(limit.count()) / 1000.0;
  return value == std::floor(value) ? QString::number(qint64(value)) : QString::number(value, 'f', 1);
}

const QString kCheckAddress = QStringLiteral("Check that the server is running and the address in Settings > TTS > Engines.");

}  // namespace

ServerFault describe_call_error(const QString &role, const QUrl &url, const HttpCallError &error,
                                const ServerConnection::TimeLimits &limits) {
  const QString at = where(url);
  switch (error.kind()) {
    case HttpCallError::Kind::UNREACHABLE:
      return {QStringLiteral("The %1 at %2 could not be reached (%3).").arg(role, at, error.detail()), kCheckAddress};
    case HttpCallError::Kind::CONNECT_TIMEOUT:
      return {QStringLiteral("The %1 at %2 did not answer a connection within %3 s.").arg(role, at, seconds(limits.connect)),
              kCheckAddress};
    case HttpCallError::Kind::IDLE_TIMEOUT:
      // Tells a stall in the middle of an answer (status known and bytes received) apart from a
      // server that sent nothing at all; the first message leaves out the address.
      if (error.status() > 0 && error.bytes_received() > 0)
        return {QStringLiteral("The %1 stopped sending for %2 s in the middle of its answer, so the request was ended.")
                    .arg(role, seconds(limits.idle)),
                QStringLiteral("Try again; if it keeps happening, the server may be overloaded.")};
      return {QStringLiteral("The %1 at %2 sent nothing for %3 s, so the request was ended.").arg(role, at, seconds(limits.idle)),
              QStringLiteral("The server may be overloaded or still loading its model; try again shortly.")};
    case HttpCallError::Kind::TLS:
      return {QStringLiteral("The secure connection to the %1 at %2 failed (%3).").arg(role, at, error.detail()),
              QStringLiteral("Check the server's certificate; certificate errors are never ignored.")};
    case HttpCallError::Kind::CUT_OFF:
      return {QStringLiteral("The %1 stopped in the middle of its answer (%2).").arg(role, error.detail()),
              QStringLiteral("Try again; if it keeps happening, check the server's log.")};
    case HttpCallError::Kind::CANCELLED:
      // A cancellation carries no advice, so what_to_do is empty.
      return {QStringLiteral("The request to the %1 was cancelled.").arg(role), QString()};
    case HttpCallError::Kind::OTHER:
      break;
  }
  // OTHER leaves the switch and gets this generic message, with Qt's error text in parentheses.
  return {QStringLiteral("The request to the %1 at %2 failed (%3).").arg(role, at, error.detail()), kCheckAddress};
}

ServerFault describe_error_answer(const QString &role, const QUrl &url, const HttpAnswer &answer) {
  // For example, status 422 with reason "Unprocessable Entity" and the body {"detail":"unknown
  // voice"} gives "422 Unprocessable Entity: unknown voice".
  QString status = QString::number(answer.status);
  if (!answer.reason.isEmpty()) status += QLatin1Char(' ') + QString::fromUtf8(answer.reason);
  const QString words = server_error_text(answer.body);
  const QString said = words.isEmpty() ? status : QStringLiteral("%1: %2").arg(status, words);
  // 401 and 403 point to the API key, and 404 names the path that was requested. Any 5xx points to
  // the server's log, and any other status points to the model and voice settings.
  if (answer.status == 401 || answer.status == 403)
    return {QStringLiteral("The %1 refused the request (%2).").arg(role, said),
            QStringLiteral("Enter the server's API key in Settings > TTS > Engines, or set ONDREL_SERVER_API_KEY.")};
  if (answer.status == 404)
    return {QStringLiteral("The %1 has no %2 (%3).").arg(role, url.path(), said),
            QStringLiteral("Check the address (it usually ends in /v1) and the model in Settings > TTS > Engines.")};
  if (answer.status >= 500)
    return {QStringLiteral("The %1 failed (%2).").arg(role, said), QStringLiteral("Try again; if it keeps happening, check the server's log.")};
  return {QStringLiteral("The %1 did not accept the request (%2).").arg(role, said),
          QStringLiteral("Check the model in Settings > TTS > Engines and that the server supports this kind of voice.")};
}

}  // namespace ondrel
