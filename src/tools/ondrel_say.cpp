// ondrel-say: speaks a text through the program's own speech service and
// writes a WAV file. For scripts, checks and benchmarks.
//
// ondrel-say [--speaker NAME] [--language LANG] [--instruct TEXT | --emotion E]
//            [--tier small|quality] [--design DESCRIPTION]
//            [--clone REFERENCE [--ref-text TEXT]] [--prompt EMBEDDING_PT]
//            [--save-prompt EMBEDDING_PT] [--engine builtin|qwen3 [--model-dir DIR]
//            [--python PATH] | --engine server --server URL [--server-model M]]
//            --out FILE.wav TEXT
//
// --engine qwen3 speaks with the real Qwen3-TTS model through the "qwen-tts"
// Python package of the given interpreter (default python3); --model-dir is a
// folder holding the model folders ("Qwen3-TTS-12Hz-1.7B-CustomVoice"...),
// otherwise the package downloads the models by their ids.
// --engine server speaks through an OpenAI-compatible speech server at URL
// (the API's base, "http://gpu-box:8000/v1"), asking for model M when given;
// the API key, if the server wants one, comes from ONDREL_SERVER_API_KEY.
//
// Exit codes: 0 spoken and written; 1 the speech or the file failed; 2 the
// command line is wrong (unknown option or value, no text, an --out that is
// not a regular file). Errors are one line on standard error; the details go
// to the program's log, whose path the error line names.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include "engines/engine_choice.h"
#include "engines/server/server_endpoint.h"
#include "models/tts_model_types.h"
#include "services/qwen_tts_service.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/wav_writer.h"

using namespace ondrel;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The log file this run writes, or empty when none could be opened.
QString &log_file() {
  static QString path;
  return path;
}

int fail(QString message, int code = kFailed) {
  // Point at the log only when there is one to look at.
  message.remove(QStringLiteral("Check logs for details."));
  message = message.simplified();
  if (!log_file().isEmpty() && code == kFailed) message += QStringLiteral(" (details: %1)").arg(log_file());
  std::fprintf(stderr, "ondrel-say: error: %s\n", message.toUtf8().constData());
  return code;
}

int usage_error(const QString &message) { return fail(message, kUsage); }

void open_log() {
  const QString logs = get_logs_path();
  if (!QDir().mkpath(logs)) return;
  const QString path = QDir(logs).filePath(QStringLiteral("ondrel.log"));
  QFile probe(path);
  if (!probe.open(QIODevice::Append)) return;
  probe.close();
  setup_logging(logs);
  log_file() = path;
}

// Output goes only where nothing is or over a regular file: never through a
// link, into a device or a pipe.
QString output_problem(const QString &path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    if (errno == ENOENT) return {};
    return QString::fromLocal8Bit(std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) return QStringLiteral("it is a symbolic link");
  if (S_ISDIR(info.st_mode)) return QStringLiteral("it is a folder");
  if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file (a device, pipe or socket)");
  return {};
}

struct Options {
  QString speaker, language, instruct, emotion, tier, design, clone, ref_text, prompt, save_prompt, out, text;
  EngineChoice engines;
};

QCoro::Task<int> run(Options o) {
  QwenTTSService service(QStringLiteral("auto"), QStringLiteral("bfloat16"), tts_models_path(o.engines), QString(), 1,
                         o.tier, make_tts_runtime(o.engines));
  if (!co_await service.start()) co_return fail(QStringLiteral("the speech service could not start"));
  // The file takes each chunk as it is made: a long text never sits whole in
  // memory. It replaces --out only once the whole text is spoken.
  WavFileStream file;
  QString write_error;
  service.set_keep_streamed_audio(false);
  service.set_audio_chunk_ready_callback([&](const AudioChunk &chunk) {
    if (!write_error.isEmpty()) return;
    if (!file.is_open() && !file.open(o.out, chunk.sample_rate, &write_error)) return;
    file.append(chunk.audio_data.data(), chunk.audio_data.size(), &write_error);
  });
  QwenTTSResponse response;
  QString thrown;
  try {
    if (!o.prompt.isEmpty()) {
      response = co_await service.generate_with_embedding(o.text, o.prompt, o.language, o.instruct, o.emotion,
                                                          o.emotion, true);
    } else if (!o.clone.isEmpty()) {
      if (!o.save_prompt.isEmpty()) {
        VoiceClonePromptItem item = co_await service.create_voice_clone_prompt(o.clone, o.ref_text);
        co_await service.save_voice_clone_prompt(item, o.save_prompt);
        QwenTTSRequest request;
        request.text = o.text;
        request.language = o.language;
        request.model_type = QwenModelType::BASE;
        request.voice_clone_prompt = {item};
        response = co_await service.generate(request);
      } else {
        response = co_await service.generate_voice_clone(o.text, o.clone, o.ref_text, o.language, true,
                                                         o.ref_text.isEmpty());
      }
    } else if (!o.design.isEmpty()) {
      response = co_await service.generate_voice_design(o.text, o.design, o.language, o.instruct, true);
    } else {
      response = co_await service.generate_custom_voice(o.text, o.speaker, o.language, o.instruct, o.emotion, true);
    }
  } catch (const std::exception &e) {
    thrown = QString::fromUtf8(e.what());
  }
  co_await service.stop();
  if (!thrown.isEmpty()) co_return fail(thrown);
  if (!response.success) co_return fail(response.error_message);
  QString error;
  if (const QString problem = output_problem(o.out); !problem.isEmpty())
    co_return fail(QStringLiteral("will not write %1: %2").arg(o.out, problem));
  // A text retried whole after a failed chunk comes back in one piece.
  const bool whole_answer = response.mode == GenerationMode::BATCH || (!file.is_open() && write_error.isEmpty());
  if (whole_answer) file.abandon();
  const bool written = whole_answer ? write_wav_file(o.out, response.audio_data, response.sample_rate, &error)
                                    : write_error.isEmpty() && file.commit(&error);
  if (!written)
    co_return fail(QStringLiteral("cannot write %1: %2").arg(o.out, write_error.isEmpty() ? error : write_error));
  co_return 0;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ondrel"));
  // Scripts read the exit code and one error line: the service's log lines
  // and Qt's notices stay out of the way.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Speaks TEXT with Ondrel's speech service into a WAV file."));
  parser.addHelpOption();
  const QCommandLineOption speaker({QStringLiteral("speaker")}, QStringLiteral("Built-in speaker."), QStringLiteral("NAME"));
  const QCommandLineOption language({QStringLiteral("language")}, QStringLiteral("Language (default Auto)."),
                                    QStringLiteral("LANG"), QStringLiteral("Auto"));
  const QCommandLineOption instruct({QStringLiteral("instruct")}, QStringLiteral("Style instruction."), QStringLiteral("TEXT"));
  const QCommandLineOption emotion({QStringLiteral("emotion")},
                                   QStringLiteral("neutral, happy, sad, angry or flirtatious."), QStringLiteral("EMOTION"));
  const QCommandLineOption tier({QStringLiteral("tier")}, QStringLiteral("small or quality (default)."),
                                QStringLiteral("TIER"), QStringLiteral("quality"));
  const QCommandLineOption design({QStringLiteral("design")}, QStringLiteral("Voice description."), QStringLiteral("DESCRIPTION"));
  const QCommandLineOption clone({QStringLiteral("clone")}, QStringLiteral("Reference recording to clone."), QStringLiteral("REFERENCE"));
  const QCommandLineOption ref_text({QStringLiteral("ref-text")}, QStringLiteral("Transcript of the reference."), QStringLiteral("TEXT"));
  const QCommandLineOption prompt({QStringLiteral("prompt")}, QStringLiteral("Saved voice prompt (embedding.pt or voice folder)."),
                                  QStringLiteral("EMBEDDING_PT"));
  const QCommandLineOption save_prompt({QStringLiteral("save-prompt")}, QStringLiteral("Save the clone's prompt here."),
                                       QStringLiteral("EMBEDDING_PT"));
  const QCommandLineOption out({QStringLiteral("out")}, QStringLiteral("Output WAV file."), QStringLiteral("FILE.wav"));
  const QCommandLineOption engine({QStringLiteral("engine")}, QStringLiteral("builtin (default), qwen3 or server."),
                                  QStringLiteral("ENGINE"), EngineChoice::BUILTIN);
  const QCommandLineOption server({QStringLiteral("server")},
                                  QStringLiteral("The speech server's API base address (server only)."), QStringLiteral("URL"));
  const QCommandLineOption server_model({QStringLiteral("server-model")},
                                        QStringLiteral("The model to ask the server for (server only)."), QStringLiteral("M"));
  const QCommandLineOption model_dir({QStringLiteral("model-dir")},
                                     QStringLiteral("Folder holding the Qwen3-TTS model folders (qwen3 only)."),
                                     QStringLiteral("DIR"));
  const QCommandLineOption python({QStringLiteral("python")},
                                  QStringLiteral("Python interpreter with the qwen-tts package (default python3)."),
                                  QStringLiteral("PATH"));
  parser.addOptions({speaker, language, instruct, emotion, tier, design, clone, ref_text, prompt, save_prompt, out,
                     engine, model_dir, python, server, server_model});
  parser.addPositionalArgument(QStringLiteral("TEXT"), QStringLiteral("What to say."));
  if (!parser.parse(QCoreApplication::arguments())) return usage_error(parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) {
    std::printf("%s", parser.helpText().toUtf8().constData());
    return 0;
  }

  Options o;
  o.speaker = parser.isSet(speaker) ? parser.value(speaker) : custom_voice_speakers().first();
  o.language = parser.value(language);
  o.instruct = parser.value(instruct);
  o.emotion = parser.value(emotion);
  o.tier = parser.value(tier);
  o.design = parser.value(design);
  o.clone = parser.value(clone);
  o.ref_text = parser.value(ref_text);
  o.prompt = parser.value(prompt);
  o.save_prompt = parser.value(save_prompt);
  o.out = parser.value(out);
  o.text = parser.positionalArguments().join(QLatin1Char(' '));
  o.engines.tts_engine = parser.value(engine);
  o.engines.models_directory = parser.value(model_dir);
  o.engines.python = parser.value(python);
  o.engines.tts_server_url = parser.value(server);
  o.engines.tts_server_model = parser.value(server_model);

  if (o.out.isEmpty()) return usage_error(QStringLiteral("--out FILE.wav is required"));
  if (const QString problem = output_problem(o.out); !problem.isEmpty())
    return usage_error(QStringLiteral("will not write %1: %2").arg(o.out, problem));
  if (o.text.trimmed().isEmpty()) return usage_error(QStringLiteral("no text to speak: give the TEXT as the last argument"));
  if (parser.isSet(instruct) && parser.isSet(emotion)) return usage_error(QStringLiteral("use either --instruct or --emotion"));
  if (parser.isSet(emotion) && !emotion_presets().count(o.emotion))
    return fail(QStringLiteral("unknown emotion '%1' (neutral, happy, sad, angry, flirtatious)").arg(o.emotion));
  for (const auto &known : supported_languages()) {
    if (o.language.compare(known, Qt::CaseInsensitive) == 0) o.language = known;
  }
  if (!supported_languages().contains(o.language))
    return usage_error(QStringLiteral("unknown language '%1' (%2)").arg(o.language, supported_languages().join(QStringLiteral(", "))));
  if (!EngineChoice::tts_engines().contains(o.engines.tts_engine))
    return usage_error(QStringLiteral("--engine must be builtin, qwen3 or server"));
  if ((parser.isSet(server) || parser.isSet(server_model)) && o.engines.tts_engine != EngineChoice::SERVER)
    return usage_error(QStringLiteral("--server and --server-model need --engine server"));
  if (o.engines.tts_engine == EngineChoice::SERVER) {
    if (!parser.isSet(server)) return usage_error(QStringLiteral("--engine server needs --server URL"));
    if (const QString problem = server_address_problem(o.engines.tts_server_url); !problem.isEmpty())
      return usage_error(QStringLiteral("--server: %1").arg(problem));
  }
  if ((parser.isSet(model_dir) || parser.isSet(python)) && o.engines.tts_engine != EngineChoice::QWEN3)
    return usage_error(QStringLiteral("--model-dir and --python need --engine qwen3"));
  if (parser.isSet(model_dir) && !QFileInfo(o.engines.models_directory).isDir())
    return usage_error(QStringLiteral("--model-dir %1 is not a folder").arg(o.engines.models_directory));
  if (o.tier != QLatin1String("small") && o.tier != QLatin1String("quality"))
    return usage_error(QStringLiteral("--tier must be small or quality"));
  const int voice_options = int(!o.design.isEmpty()) + int(!o.clone.isEmpty()) + int(!o.prompt.isEmpty()) + int(parser.isSet(speaker));
  if (voice_options > 1) return usage_error(QStringLiteral("choose one of --speaker, --design, --clone, --prompt"));
  if (!o.save_prompt.isEmpty() && o.clone.isEmpty()) return usage_error(QStringLiteral("--save-prompt needs --clone"));
  if (parser.isSet(ref_text) && o.clone.isEmpty()) return usage_error(QStringLiteral("--ref-text needs --clone"));

  if (std::freopen("/dev/null", "w", stdout) == nullptr) return fail(QStringLiteral("cannot silence the log"));
  open_log();
  return QCoro::waitFor(run(o));
}
