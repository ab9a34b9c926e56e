// ondrel-transcribe: prints what is said in each recording, one line per file,
// with the program's own transcription service. For scripts and for checking
// transcripts by hand.
//
// ondrel-transcribe [--language L] [--] FILE...
//
// A file that cannot be transcribed (missing, empty, not audio, silent) gets an
// empty line, so the lines still match the files, and an error on standard
// error; the exit code is then 1.

#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "services/whisper_subprocess.h"

using namespace ondrel;

namespace {

void print_error(const QString &message) {
  std::fprintf(stderr, "ondrel-transcribe: %s\n", message.toUtf8().constData());
}

QCoro::Task<int> run(QStringList files, QString language, FILE *out) {
  WhisperSubprocessService service;
  co_await service.start();
  int exit_code = 0;
  for (const QString &file : files) {
    const TranscriptionResult result = co_await service.transcribe_file(file, language);
    if (!result.ok()) {
      print_error(QStringLiteral("%1: %2").arg(file, *result.error));
      exit_code = 1;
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

  // Standard output carries only transcripts: the service's log goes nowhere.
  FILE *transcripts = fdopen(dup(fileno(stdout)), "w");
  if (transcripts == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
    print_error(QStringLiteral("cannot set up the output"));
    return 2;
  }
  const int exit_code = QCoro::waitFor(run(files, parser.value(language), transcripts));
  std::fclose(transcripts);
  return exit_code;
}
