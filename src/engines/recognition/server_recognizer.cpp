/*
 * Sends a recording to an OpenAI-compatible transcription endpoint in a single multipart POST and
 * reads the text back from its JSON answer. Checks run before any network use, in order:
 * cancellation, server address, readable file, size limit. The form is then built, sent through
 * connection_, and every failure becomes RecognitionError or RecognitionCancelled with a text for
 * the user, with faults also logged. Since the upload is one call, progress is reported only once,
 * as 1.0, after a good answer.
 */
#include "engines/recognition/server_recognizer.h"

#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "engines/server/server_messages.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

const QString kRole = QStringLiteral("transcription server");

}  // namespace

// Judged by suffix only, case-insensitively: "Talk.MP3" gives "audio/mpeg"; an unknown or missing
// suffix gives application/octet-stream.
QByteArray recording_content_type(const QString &file_name) {
  const QString suffix = QFileInfo(file_name).suffix().toLower();
  if (suffix == QLatin1String("wav")) return "audio/wav";
  if (suffix == QLatin1String("mp3")) return "audio/mpeg";
  if (suffix == QLatin1String("m4a") || suffix == QLatin1String("mp4")) return "audio/mp4";
  if (suffix == QLatin1String("flac")) return "audio/flac";
  if (suffix == QLatin1String("ogg") || suffix == QLatin1String("oga")) return "audio/ogg";
  if (suffix == QLatin1String("webm")) return "audio/webm";
  return "application/octet-stream";
}

// connection_ is built from endpoint_.limits after endpoint_ has been moved in; this relies on
// endpoint_ being declared before connection_.
ServerRecognizer::ServerRecognizer(ServerEndpoint endpoint)
    : endpoint_(std::move(endpoint)), connection_(endpoint_.limits) {}

RecognitionOutcome ServerRecognizer::transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) {
  // Checked once before any work; after this, cancellation is left to the send call.
  if (hooks.cancelled && hooks.cancelled->load()) throw RecognitionCancelled(QStringLiteral("Transcription cancelled"));
  if (const QString problem = server_address_problem(endpoint_.base_url); !problem.isEmpty())
    throw RecognitionError(QStringLiteral("The transcription server cannot be used: %1. Enter its address in Settings > TTS > Engines.")
                               .arg(problem));
  const QFileInfo info(request.file_path);
  QFile file(request.file_path);
  // isFile also rejects directories; a file that exists but cannot be opened gets the same
  // not-found message.
  if (!info.isFile() || !file.open(QIODevice::ReadOnly))
    throw RecognitionError(QStringLiteral("The recording '%1' was not found. Choose an existing file.").arg(info.fileName()));
  // The size is checked before readAll, because the whole file is read into memory for the form;
  // 262144000 bytes is reported as 250 MB.
  if (file.size() > kMaxUploadBytes)
    throw RecognitionError(QStringLiteral("The recording '%1' is too large to send to the transcription server (%2 MB). Use a shorter recording.")
                               .arg(info.fileName())
                               .arg(file.size() >> 20));

  HttpCall call;
  call.method = "POST";
  call.url = endpoint_url(endpoint_.base_url, QStringLiteral("audio/transcriptions"));
  // A bearer token is sent only when api_key is set, and it is fetched anew for each
  // transcription.
  if (endpoint_.api_key) call.bearer_token = endpoint_.api_key().toUtf8();
  call.form.push_back(FormPart{"file", info.fileName().toUtf8(), recording_content_type(info.fileName()), file.readAll()});
  // A blank model name is left out rather than sent empty; language below is sent as given,
  // untrimmed.
  if (!endpoint_.model.trimmed().isEmpty()) call.form.push_back(FormPart{"model", {}, {}, endpoint_.model.trimmed().toUtf8()});
  if (!request.language.isEmpty()) call.form.push_back(FormPart{"language", {}, {}, request.language.toUtf8()});
  // Always json, because the answer is parsed as JSON below.
  call.form.push_back(FormPart{"response_format", {}, {}, "json"});
  // Zero or a negative temperature is not sent at all.
  if (request.temperature > 0.0) call.form.push_back(FormPart{"temperature", {}, {}, QByteArray::number(request.temperature)});

  HttpAnswer answer;
  try {
    answer = connection_.send(call, {}, hooks.cancelled);
  } catch (const HttpCallError &e) {
    // Cancellation is neither logged nor described as a fault.
    if (e.kind() == HttpCallError::Kind::CANCELLED) throw RecognitionCancelled(QStringLiteral("Transcription cancelled"));
    const ServerFault fault = describe_call_error(kRole, call.url, e, connection_.limits());
    get_logger("ServerRecognizer")->error("{}", fault.what_happened);
    throw RecognitionError(fault.text());
  }
  if (!answer.is_success()) {
    const ServerFault fault = describe_error_answer(kRole, call.url, answer);
    get_logger("ServerRecognizer")->error("{}", fault.what_happened);
    throw RecognitionError(fault.text());
  }
  // With exceptions turned off, invalid JSON yields a discarded value instead of throwing.
  const auto parsed =
      nlohmann::json::parse(answer.body.constData(), answer.body.constData() + answer.body.size(), nullptr, false);
  // The answer must be an object with a string "text"; an HTML error page, for example, ends here
  // with its content type named.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string()) {
    throw RecognitionError(QStringLiteral("The transcription server's answer holds no text (%1). Check that the address points at an "
                                          "OpenAI-compatible transcription server.")
                               .arg(answer.content_type.isEmpty() ? QStringLiteral("no content type") : QString::fromLatin1(answer.content_type)));
  }
  if (hooks.progress) hooks.progress(1.0);
  RecognitionOutcome outcome;
  outcome.text = QString::fromStdString(parsed["text"].get<std::string>());
  // "language" is optional; when it is missing or not a string, outcome.language stays empty.
  if (const auto language = parsed.find("language"); language != parsed.end() && language->is_string())
    outcome.language = QString::fromStdString(language->get<std::string>());
  return outcome;
}

}  // namespace ondrel
