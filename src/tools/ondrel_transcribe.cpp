// ondrel-transcribe: prints what is said in each recording, one line per file,
// with the program's own transcription service. For scripts and for checking
// transcripts by hand.
//
// ondrel-transcribe [--language L] [--engine builtin|whisper [--model FILE]
//                   [--python PATH] | --engine server --server URL
//                   [--server-model M]] [--] FILE...
//
// --engine server sends each recording to an OpenAI-compatible transcription
// server at URL (the API's base, "http://gpu-box:8000/v1"), asking for model M
// when given; the API key, if the server wants one, comes from
// ONDREL_SERVER_API_KEY.
//
// --engine whisper transcribes with the "openai-whisper" Python package of the
// given interpreter (default python3) and the weights FILE (default: the
// program's "whisper_models/base.pt"); when Whisper cannot run, the tool says
// why and exits with 1 rather than answering with another recogniser.
//
// A file that cannot be transcribed (missing, empty, not audio, silent) gets an
// empty line, so the lines still match the files, and an error on standard
// error; the exit code is then 1.

#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "engines/engine_choice.h"
#include "engines/recognition/whisper_worker_recognizer.h"
#include "engines/server/server_endpoint.h"
#include "services/whisper_subprocess.h"

using namespace ondrel;

namespace {

void print_error(const QString &message) {
  std::fprintf(stderr, "ondrel-transcribe: %s\n", message.toUtf8().constData());
}

QCoro::Task<int> run(QStringList files, QString language, FILE *out, RecognizerFactory factory) {
  WhisperSubprocessService service(std::move(factory));
  co_await service.start();
  int exit_code = 0;
  for (const QString &file : files) {
    const TranscriptionResult result = co_await service.transcribe_file(file, language);
    if (!result.ok()) {
      print_error(QStringLiteral("%1: %2").arg(file, *result.error));
      exit_code = 1;
    } else if (result.note) {
      print_error(QStringLiteral("%1: %2").arg(file, *result.note));
    }
    // Transcripts are single lines; anything else would break the one-line-per-file promise.
    std::fprintf(out, "%s\n", result.text.simplified().toUtf8().constData());
    std::fflush(out);
  }
  co_await service.stop();
  co_return exit_code;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ondrel"));
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Prints what is said in each FILE, one line per file. Put -- before names that start with -."));
  parser.addHelpOption();
  const QCommandLineOption language({QStringLiteral("language")},
                                    QStringLiteral("Language of the recordings (default: recogniser decides)."),
                                    QStringLiteral("L"));
  parser.addOption(language);
  const QCommandLineOption engine({QStringLiteral("engine")}, QStringLiteral("builtin (default), whisper or server."),
                                  QStringLiteral("ENGINE"), EngineChoice::BUILTIN);
  const QCommandLineOption server({QStringLiteral("server")},
                                  QStringLiteral("The transcription server's API base address (server only)."),
                                  QStringLiteral("URL"));
  const QCommandLineOption server_model({QStringLiteral("server-model")},
                                        QStringLiteral("The model to ask the server for (server only)."), QStringLiteral("M"));
  const QCommandLineOption model({QStringLiteral("model")},
                                 QStringLiteral("Whisper weights file (default: whisper_models/base.pt)."),
                                 QStringLiteral("FILE"));
  const QCommandLineOption python({QStringLiteral("python")},
                                  QStringLiteral("Python interpreter with the openai-whisper package (default python3)."),
                                  QStringLiteral("PATH"));
  parser.addOptions({engine, model, python, server, server_model});
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Recordings to transcribe."),
                               QStringLiteral("FILE..."));
  if (!parser.parse(QCoreApplication::arguments())) {
    print_error(parser.errorText());
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::printf("%s", parser.helpText().toUtf8().constData());
    return 0;
  }
  const QStringList files = parser.positionalArguments();
  if (files.isEmpty()) {
    print_error(QStringLiteral("no FILE given (see --help)"));
    return 2;
  }

  EngineChoice engines;
  engines.recognition_engine = parser.value(engine);
  engines.python = parser.value(python);
  engines.whisper_model_file = parser.value(model);
  engines.recognition_server_url = parser.value(server);
  engines.recognition_server_model = parser.value(server_model);
  if (!EngineChoice::recognition_engines().contains(engines.recognition_engine)) {
    print_error(QStringLiteral("--engine must be builtin, whisper or server"));
    return 2;
  }
  if ((parser.isSet(server) || parser.isSet(server_model)) && engines.recognition_engine != EngineChoice::SERVER) {
    print_error(QStringLiteral("--server and --server-model need --engine server"));
    return 2;
  }
  if (engines.recognition_engine == EngineChoice::SERVER) {
    const QString problem = parser.isSet(server) ? server_address_problem(engines.recognition_server_url)
                                                 : QStringLiteral("--engine server needs --server URL");
    if (!problem.isEmpty()) {
      print_error(parser.isSet(server) ? QStringLiteral("--server: %1").arg(problem) : problem);
      return 2;
    }
  }
  if ((parser.isSet(model) || parser.isSet(python)) && engines.recognition_engine != EngineChoice::WHISPER) {
    print_error(QStringLiteral("--model and --python need --engine whisper"));
    return 2;
  }
  // Standard output carries only transcripts: the service's log goes nowhere.
  FILE *transcripts = fdopen(dup(fileno(stdout)), "w");
  if (transcripts == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
    print_error(QStringLiteral("cannot set up the output"));
    return 2;
  }
  RecognizerFactory factory = make_recognizer_factory(engines);
  if (engines.recognition_engine == EngineChoice::WHISPER) {
    // Asked for by name: Whisper runs, or the tool says why it cannot.
    const QString model_file = engines.whisper_model_file.isEmpty() ? default_whisper_model_file() : engines.whisper_model_file;
    std::shared_ptr<WorkerProcess> worker;
    QString reason;
    try {
      worker = make_whisper_worker(engines.python);
      reason = WhisperWorkerRecognizer(engines.python, model_file, worker).unavailable_reason();
    } catch (const std::exception &e) {
      reason = QString::fromUtf8(e.what());
    }
    if (!reason.isEmpty()) {
      print_error(QStringLiteral("Whisper cannot run: %1").arg(reason));
      return 1;
    }
    factory = [engines, model_file, worker]() -> std::unique_ptr<SpeechRecognizer> {
      return std::make_unique<WhisperWorkerRecognizer>(engines.python, model_file, worker);
    };
  }

  const int exit_code = QCoro::waitFor(run(files, parser.value(language), transcripts, std::move(factory)));
  std::fclose(transcripts);
  return exit_code;
}
