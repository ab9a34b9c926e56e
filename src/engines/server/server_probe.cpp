/*
 * Checks a transcription or speech server for the "Test connection" action and turns what it found
 * into text for the user. probe_server first rejects an unusable base address without any request.
 * It then sends one request for the models list. For a speech server, it also asks for the voices.
 * It records in `ServerProbeResult` whether an answer came back at all and the first problem met.
 * `summary` reads those fields in a fixed order: unreachable, reached with a problem, then the
 * model and voice lines.
 */
#include "engines/server/server_probe.h"

#include "engines/server/server_answers.h"
#include "engines/server/server_messages.h"
#include "engines/tts/server_tts_engine.h"

namespace ondrel {

ServerProbeResult probe_server(const ServerEndpoint &endpoint, bool speech_server) {
  ServerProbeResult result;
  const QString role = speech_server ? QStringLiteral("speech server") : QStringLiteral("transcription server");
  // The address is checked before a connection is built, so `reachable` stays false and `summary`
  // shows only this problem text.
  if (const QString problem = server_address_problem(endpoint.base_url); !problem.isEmpty()) {
    result.problem = QStringLiteral("The %1 cannot be used: %2.").arg(role, problem);
    return result;
  }
  ServerConnection connection(endpoint.limits);
  HttpCall call;
  call.url = endpoint_url(endpoint.base_url, QStringLiteral("models"));
  if (endpoint.api_key) call.bearer_token = endpoint.api_key().toUtf8();
  try {
    const HttpAnswer answer = connection.send(call);
    // Any HTTP answer, even an error status, counts as reached; `summary` then reports "Reached …,
    // but" rather than only the problem.
    result.reachable = true;
    if (!answer.is_success()) {
      result.problem = describe_error_answer(role, call.url, answer).text();
      return result;
    }
    result.models = parse_model_list(answer.body);
  } catch (const HttpCallError &e) {
    result.problem = describe_call_error(role, call.url, e, connection.limits()).text();
    return result;
  }
  // Voices are asked for only once the models were listed. A SpeechEngineFault leaves
  // `voices_listed` false, so `summary` prints no voices line at all instead of "none listed".
  if (speech_server) {
    try {
      result.voices = fetch_server_voices(connection, endpoint);
      result.voices_listed = true;
    } catch (const SpeechEngineFault &) {
      // Many servers have no voices list; the speakers are then the model's own.
    }
  }
  return result;
}

QString ServerProbeResult::summary(const QString &role, const ServerEndpoint &endpoint) const {
  if (!reachable) return problem;
  QStringList lines;
  if (!problem.isEmpty()) return QStringLiteral("Reached %1, but: %2").arg(endpoint.base_url.trimmed(), problem);
  lines << QStringLiteral("✓ The %1 at %2 answers.").arg(role, endpoint.base_url.trimmed());
  const QString wanted = endpoint.model.trimmed();
  if (models.isEmpty()) {
    lines << QStringLiteral("It lists no models.");
  } else if (wanted.isEmpty()) {
    lines << QStringLiteral("Model: %1 (the server's own choice; set one to be sure).").arg(models.join(QStringLiteral(", ")));
  } else if (models.contains(wanted)) {
    lines << QStringLiteral("Model: %1 is served.").arg(wanted);
  } else {
    lines << QStringLiteral("⚠ The model '%1' is not among the served ones: %2.").arg(wanted, models.join(QStringLiteral(", ")));
  }
  if (voices_listed)
    lines << (voices.isEmpty() ? QStringLiteral("Voices: none listed.") : QStringLiteral("Voices: %1.").arg(voices.join(QStringLiteral(", "))));
  return lines.join(QLatin1Char('\n'));
}

}  // namespace ondrel
