/*
 * Speaks text through an OpenAI-compatible speech server over HTTP. Each generate method of
 * ServerTtsModel builds a JSON body with request_body and passes it to speak, which posts it to
 * audio/speech asking for streamed raw 16-bit PCM, decodes pieces as they arrive and forwards them
 * to the current audio piece sink; WAV and text answers are instead kept whole and decoded or
 * reported at the end. Saved voice prompts and prompt creation throw SpeechEngineFault.
 * ServerTtsRuntime checks the address and derives the model kind from the id's suffix, and
 * fetch_server_voices reads the voice list from audio/voices.
 */
#include "engines/tts/server_tts_engine.h"

#include <QFile>
#include <QFileInfo>

#include "engines/server/server_answers.h"
#include "engines/server/server_messages.h"
#include "services/audio_clip.h"
#include "utils/audio_file_reader.h"
#include "utils/executor.h"
#include "utils/logging.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Names the server in the fault texts built by describe_call_error and describe_error_answer.
const QString kRole = QStringLiteral("speech server");

std::string utf8(const QString &text) { return text.toStdString(); }

// A WAV type makes speak read the answer whole and decode it with decode_wav_answer, not as raw
// PCM.
bool is_wav_type(const QByteArray &type) {
  return type == "audio/wav" || type == "audio/x-wav" || type == "audio/wave" || type == "audio/vnd.wave";
}
// Types that are certainly not sound: an error page or JSON in place of audio.
bool is_text_type(const QByteArray &type) {
  // The "+json" suffix also catches types such as "application/problem+json".
  return type.startsWith("text/") || type == "application/json" || type.endsWith("+json") || type == "application/xml";
}

// Only the last path segment's suffix counts: "org/X-1.7B-VoiceDesign" gives VOICE_DESIGN; no
// known suffix gives nullopt, which load_model reports as a fine-tuned model.
std::optional<QwenModelType> kind_of(const QString &model_id) {
  const QString name = model_id.section(QLatin1Char('/'), -1);
  if (name.endsWith(QLatin1String("-CustomVoice"))) return QwenModelType::CUSTOM_VOICE;
  if (name.endsWith(QLatin1String("-VoiceDesign"))) return QwenModelType::VOICE_DESIGN;
  if (name.endsWith(QLatin1String("-Base"))) return QwenModelType::BASE;
  return std::nullopt;
}

// Each byte pair is a little-endian signed 16-bit sample scaled into [-1, 1): bytes 0x00 0x80 give
// -32768 and so -1.0. A trailing odd byte is ignored here, which is why speak carries it over
// between pieces.
void append_pcm16(const QByteArray &bytes, std::vector<float> &out) {
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    const auto value = static_cast<int16_t>(uint16_t(data[i]) | uint16_t(data[i + 1]) << 8);
    out.push_back(float(value) / 32768.0f);
  }
}

// Parse errors become a SpeechEngineFault; a missing channel count is taken as 1 and a missing
// rate as kPcmRateHz, and only a known non-16-bit format is rejected. Channels are averaged into
// mono: a stereo frame of 0.5 and -0.1 gives 0.2.
GeneratedAudio decode_wav_answer(const QByteArray &bytes) {
  WavClip clip;
  try {
    clip = parse_wav_clip(bytes);
  } catch (const std::exception &e) {
    throw SpeechEngineFault(QStringLiteral("The speech server sent a WAV file that cannot be read (%1).").arg(QString::fromUtf8(e.what())),
                            QStringLiteral("Check that the server is an OpenAI-compatible speech server."));
  }
  const int channels = std::max(1, clip.channels);
  const int rate = clip.sample_rate_hz > 0 ? clip.sample_rate_hz : ServerTtsModel::kPcmRateHz;
  if (clip.has_format && clip.bits_per_sample != 16)
    throw SpeechEngineFault(QStringLiteral("The speech server sent %1-bit audio, which Ondrel does not read.").arg(clip.bits_per_sample),
                            QStringLiteral("Ask the server for \"pcm\" answers."));
  std::vector<float> interleaved;
  append_pcm16(clip.pcm, interleaved);
  GeneratedAudio audio;
  audio.sample_rate_hz = rate;
  audio.samples.reserve(interleaved.size() / size_t(channels));
  // This bound drops a trailing partial frame.
  for (size_t frame = 0; frame + size_t(channels) <= interleaved.size(); frame += size_t(channels)) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += interleaved[frame + size_t(c)];
    audio.samples.push_back(sum / float(channels));
  }
  return audio;
}

// The reference recording as the server takes it: a WAV as a data URL. Other
// formats (an MP3 kept as "source_audio.wav") are decoded and sent as WAV.
QString reference_data_url(const QString &path) {
  // The first 12 bytes decide: a RIFF/WAVE header means the file is sent as it is, anything else
  // is decoded and re-encoded as 16-bit WAV at its own rate. Any open failure is reported as not
  // found.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(("Reference audio file not found: " + path).toStdString());
  QByteArray wav = file.read(12);
  if (wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE") {
    wav += file.readAll();
  } else {
    const DecodedAudio decoded = read_audio_file(path);
    wav = encode_wav_pcm16(decoded.samples, decoded.sample_rate_hz);
  }
  return QStringLiteral("data:audio/wav;base64,") + QString::fromLatin1(wav.toBase64());
}

}  // namespace

ServerTtsModel::ServerTtsModel(QString model_id, QwenModelType kind, ServerEndpoint endpoint)
    : model_id_(std::move(model_id)), kind_(kind), endpoint_(std::move(endpoint)), connection_(endpoint_.limits) {}

// The model field is sent trimmed and only when not blank; the language is left out when empty or
// "Auto" in any case, so "auto" is omitted too. Every request asks for streamed "pcm".
nlohmann::json ServerTtsModel::request_body(const QString &text, const QString &language, const QString &task_type) const {
  nlohmann::json body;
  body["input"] = utf8(text);
  if (!endpoint_.model.trimmed().isEmpty()) body["model"] = utf8(endpoint_.model.trimmed());
  body["task_type"] = utf8(task_type);
  if (!language.isEmpty() && language.compare(QLatin1String("Auto"), Qt::CaseInsensitive) != 0) body["language"] = utf8(language);
  body["response_format"] = "pcm";
  body["stream"] = true;
  return body;
}

GeneratedAudio ServerTtsModel::generate_custom_voice(const QString &text, const QString &language,
                                                     const QString &speaker, const std::optional<QString> &instruct) {
  nlohmann::json body = request_body(text, language, QStringLiteral("CustomVoice"));
  // Speaker names go lower-cased, "Aiden" as "aiden"; instructions only when not blank, and then
  // untrimmed.
  body["voice"] = utf8(speaker.toLower());
  if (instruct && !instruct->trimmed().isEmpty()) body["instructions"] = utf8(*instruct);
  return speak(body);
}

GeneratedAudio ServerTtsModel::generate_voice_design(const QString &text, const QString &language,
                                                     const QString &instruct, int) {
  // The server picks its own voice for a description: the variant number has no equivalent there.
  nlohmann::json body = request_body(text, language, QStringLiteral("VoiceDesign"));
  body["instructions"] = utf8(instruct);
  return speak(body);
}

GeneratedAudio ServerTtsModel::generate_voice_clone(const QString &, const QString &,
                                                    const std::vector<VoiceClonePromptItem> &) {
  throw SpeechEngineFault(QStringLiteral("A speech server cannot speak with a saved voice prompt (embedding.pt)."),
                          QStringLiteral("Choose a voice with a recording, or the built-in or Qwen3-TTS engine in Settings > TTS > Engines."));
}

GeneratedAudio ServerTtsModel::generate_voice_clone(const QString &text, const QString &language,
                                                    const QString &ref_audio, const QString &ref_text,
                                                    bool x_vector_only_mode) {
  nlohmann::json body = request_body(text, language, QStringLiteral("Base"));
  // The recording travels inside the body as a base64 data URL, so the server needs no access to
  // the file.
  body["ref_audio"] = utf8(reference_data_url(ref_audio));
  body["ref_text"] = utf8(ref_text);
  body["x_vector_only_mode"] = x_vector_only_mode;
  return speak(body);
}

VoiceClonePromptItem ServerTtsModel::create_voice_clone_prompt(const QString &, const QString &) {
  throw SpeechEngineFault(QStringLiteral("A speech server makes no voice clone prompts."),
                          QStringLiteral("Extract voices with the built-in or Qwen3-TTS engine in Settings > TTS > Engines."));
}

VoiceClonePromptItem ServerTtsModel::create_voice_clone_prompt(const std::vector<float> &, int, const QString &) {
  // Delegates to the overload that throws, so both give the same fault.
  return create_voice_clone_prompt(QString(), QString());
}

// call_mutex_ is held for the whole request, so one model sends one request at a time. The first
// piece decides the mode: a text type, a WAV type or bytes starting with "RIFF" switch to reading
// the answer whole; anything else is treated as raw PCM at kPcmRateHz and streamed to the sink.
GeneratedAudio ServerTtsModel::speak(const nlohmann::json &body) {
  std::lock_guard lock(call_mutex_);
  HttpCall call;
  call.method = "POST";
  call.url = endpoint_url(endpoint_.base_url, QStringLiteral("audio/speech"));
  call.content_type = "application/json";
  call.body = QByteArray::fromStdString(body.dump());
  if (endpoint_.api_key) call.bearer_token = endpoint_.api_key().toUtf8();

  GeneratedAudio audio;
  audio.sample_rate_hz = kPcmRateHz;
  // May be null; then samples are only collected.
  const AudioPieceSink *sink = current_audio_piece_sink();
  QByteArray carry;      // an odd byte waiting for its partner
  QByteArray whole;      // a WAV or text answer, read to its end
  bool whole_answer = false;
  bool not_audio = false;
  QByteArray type;
  bool first = true;
  auto on_data = [&](const HttpAnswer &head, const QByteArray &piece) {
    if (first) {
      first = false;
      type = head.content_type;
      not_audio = is_text_type(type);
      whole_answer = not_audio || is_wav_type(type) || piece.startsWith("RIFF");
    }
    if (whole_answer) {
      whole += piece;
      // Returning false stops the transfer at 64 MiB; speak sees this afterwards as
      // answer.stopped_early.
      return whole.size() < (64 << 20);  // no answer is allowed to fill the memory
    }
    QByteArray bytes = carry + piece;
    carry.clear();
    // With an empty carry a 5-byte piece decodes 4 bytes and keeps the fifth; a following 3-byte
    // piece then decodes 1 + 3 = 4 bytes.
    if (bytes.size() % 2) carry = bytes.right(1), bytes.chop(1);
    const size_t before = audio.samples.size();
    append_pcm16(bytes, audio.samples);
    // Only the samples added by this piece are copied and handed on.
    if (sink && audio.samples.size() > before) {
      const std::vector<float> fresh(audio.samples.begin() + std::ptrdiff_t(before), audio.samples.end());
      (*sink)(fresh, kPcmRateHz);
    }
    return true;
  };

  HttpAnswer answer;
  try {
    answer = connection_.send(call, on_data);
  } catch (const HttpCallError &e) {
    // A cancelled call is a cancelled task, not a server fault.
    if (e.kind() == HttpCallError::Kind::CANCELLED) throw TaskCancelledError("Task cancelled: the request to the speech server was stopped");
    const ServerFault fault = describe_call_error(kRole, call.url, e, connection_.limits());
    get_logger("ServerTtsModel")->error("{} ({} bytes of audio had arrived)", fault.what_happened, e.bytes_received());
    // After a cut-off, or an idle timeout once audio has arrived, the fault says how much was
    // heard: samples divided by kPcmRateHz, so 1.5 times kPcmRateHz samples reads "1.5 s". An idle
    // timeout before any audio is a plain fault.
    if (e.kind() == HttpCallError::Kind::CUT_OFF || (e.kind() == HttpCallError::Kind::IDLE_TIMEOUT && !audio.samples.empty())) {
      const double heard = double(audio.samples.size()) / kPcmRateHz;
      throw SpeechEngineFault(fault.what_happened + QStringLiteral(" %1 s of speech had arrived and was played; the rest of the text was not spoken.")
                                                        .arg(QString::number(heard, 'f', 1)),
                              QStringLiteral("Try the rest again."));
    }
    throw SpeechEngineFault(fault.what_happened, fault.what_to_do);
  }
  if (!answer.is_success()) {
    const ServerFault fault = describe_error_answer(kRole, call.url, answer);
    get_logger("ServerTtsModel")->error("{}", fault.what_happened);
    throw SpeechEngineFault(fault.what_happened, fault.what_to_do);
  }
  // A successful status with a text type is still no audio; the server's error words are quoted
  // when server_error_text finds any.
  if (not_audio) {
    const QString words = server_error_text(whole);
    throw SpeechEngineFault(QStringLiteral("The speech server answered with %1 instead of audio%2")
                                .arg(QString::fromLatin1(type), words.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + words + QLatin1Char('.')),
                            QStringLiteral("Check that the address points at an OpenAI-compatible speech server."));
  }
  if (whole_answer) {
    // Reaching the 64 MiB cap is reported instead of decoding a cut answer.
    if (answer.stopped_early)
      throw SpeechEngineFault(QStringLiteral("The speech server's answer was larger than any sentence can be."),
                              QStringLiteral("Check the server."));
    // Replaces the still empty streaming buffer, and the sink gets the whole clip once, at the
    // clip's own rate.
    audio = decode_wav_answer(whole);
    if (sink && !audio.samples.empty()) (*sink)(audio.samples, audio.sample_rate_hz);
  }
  if (audio.samples.empty())
    throw SpeechEngineFault(QStringLiteral("The speech server answered without any audio."),
                            QStringLiteral("Check the server's log; the voice or the model may be wrong."));
  return audio;
}

ServerTtsRuntime::ServerTtsRuntime(ServerEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

// device, dtype and attention are ignored; the address is checked first, then the model kind.
std::shared_ptr<TtsModel> ServerTtsRuntime::load_model(const QString &model_id_or_path, const QString &, const QString &,
                                                       const QString &) {
  if (const QString problem = server_address_problem(endpoint_.base_url); !problem.isEmpty())
    throw SpeechEngineFault(QStringLiteral("The speech server cannot be used: %1.").arg(problem),
                            QStringLiteral("Enter its address in Settings > TTS > Engines."));
  const auto kind = kind_of(model_id_or_path);
  if (!kind)
    throw SpeechEngineFault(QStringLiteral("A speech server cannot speak the fine-tuned model in %1.").arg(model_id_or_path),
                            QStringLiteral("Choose another voice, or the built-in engine in Settings > TTS > Engines."));
  // Each model gets its own copy of the endpoint and its own connection built from the endpoint's
  // limits.
  return std::make_shared<ServerTtsModel>(model_id_or_path, *kind, endpoint_);
}

// Unlike speak, every call error here, cancellation included, becomes a SpeechEngineFault; a
// successful body goes to parse_voice_list.
QStringList fetch_server_voices(ServerConnection &connection, const ServerEndpoint &endpoint) {
  HttpCall call;
  call.url = endpoint_url(endpoint.base_url, QStringLiteral("audio/voices"));
  if (endpoint.api_key) call.bearer_token = endpoint.api_key().toUtf8();
  HttpAnswer answer;
  try {
    answer = connection.send(call);
  } catch (const HttpCallError &e) {
    const ServerFault fault = describe_call_error(kRole, call.url, e, connection.limits());
    throw SpeechEngineFault(fault.what_happened, fault.what_to_do);
  }
  if (!answer.is_success()) {
    const ServerFault fault = describe_error_answer(kRole, call.url, answer);
    throw SpeechEngineFault(fault.what_happened, fault.what_to_do);
  }
  return parse_voice_list(answer.body);
}

}  // namespace ondrel
