/*
 * Runs Whisper transcription in a Python worker process that recognisers share through a
 * shared_ptr. make_whisper_worker builds the launch (interpreter, script and the shipped FFmpeg
 * first on PATH); each WhisperWorkerRecognizer then sends JSON requests through call, which turns
 * the worker's failure kinds into RecognitionError texts for the user. unavailable_reason checks
 * the weights file and then sends a probe. transcribe checks cancellation and the file, sends one
 * transcribe message with absolute paths, and reads text and language from the reply.
 */
#include "engines/recognition/whisper_worker_recognizer.h"

#include <QDir>
#include <QFileInfo>

#include "engines/workers/python_worker_launch.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// toStdString encodes as UTF-8, which is the encoding the JSON messages carry.
std::string utf8(const QString &text) { return text.toStdString(); }

// Whisper decodes recordings with the FFmpeg program: the shipped one goes first on its search path.
void put_ffmpeg_first(WorkerLaunch &launch) {
  const QString ffmpeg = get_ffmpeg_path();
  // PATH is left unchanged unless the shipped FFmpeg location is an existing directory.
  if (ffmpeg.isEmpty() || !QFileInfo(ffmpeg).isDir()) return;
  const QString path = launch.environment.value(QStringLiteral("PATH"));
  // Prepending rather than appending makes the shipped FFmpeg win over any system copy.
  launch.environment.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(ffmpeg) + QDir::listSeparator() + path);
}

}  // namespace

std::shared_ptr<WorkerProcess> make_whisper_worker(const QString &python, WorkerProcess::Milliseconds stop_grace) {
  WorkerLaunch launch = python_worker_launch(resolve_python_interpreter(python), QStringLiteral("whisper_worker.py"),
                                             QStringLiteral("Whisper worker"), QStringLiteral("WhisperWorker"));
  put_ffmpeg_first(launch);
  return std::make_shared<WorkerProcess>(std::move(launch), stop_grace);
}

// The interpreter is resolved once here; python_ is used only to word error messages.
WhisperWorkerRecognizer::WhisperWorkerRecognizer(QString python, QString model_file, std::shared_ptr<WorkerProcess> worker)
    : python_(resolve_python_interpreter(python)), model_file_(std::move(model_file)), worker_(std::move(worker)) {}

nlohmann::json WhisperWorkerRecognizer::call(nlohmann::json request) {
  try {
    // 900000 ms is 15 minutes of silence before the worker counts as hung.
    return worker_->call(std::move(request), {}, kSilenceLimit);
  } catch (const WorkerStartError &) {
    throw RecognitionError(python_missing_message(python_));
  } catch (const WorkerReplyError &e) {
    // A missing package gets an install message naming openai-whisper and the built-in recogniser
    // as the alternative.
    if (e.kind() == QLatin1String("missing_package"))
      throw RecognitionError(package_missing_message(python_, QStringLiteral("openai-whisper"),
                                                     QStringLiteral("choose the built-in recogniser in Settings > TTS")));
    throw RecognitionError(QStringLiteral("Whisper could not transcribe the recording: %1").arg(QString::fromUtf8(e.what())));
  } catch (const WorkerStopped &e) {
    // A stopped worker is reported as cancellation, not as a failure.
    throw RecognitionCancelled(QString::fromUtf8(e.what()));
  } catch (const WorkerError &e) {
    throw RecognitionError(QString::fromUtf8(e.what()));
  }
}

QString WhisperWorkerRecognizer::unavailable_reason() {
  // The weights file is checked first, so a missing file never starts the worker.
  if (!QFileInfo(model_file_).isFile())
    return QStringLiteral("the Whisper model %1 is not there").arg(QDir::toNativeSeparators(model_file_));
  try {
    // The probe's reply is discarded; only whether it throws matters. RecognitionCancelled is a
    // RecognitionError, so it is caught too.
    call({{"op", "probe"}});
  } catch (const RecognitionError &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

RecognitionOutcome WhisperWorkerRecognizer::transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) {
  // Cancellation is checked only before sending; hooks.cancelled is not passed to the worker call.
  if (hooks.cancelled && hooks.cancelled->load()) throw RecognitionCancelled(QStringLiteral("Transcription cancelled"));
  if (!QFileInfo(request.file_path).isFile())
    throw RecognitionError(QStringLiteral("The recording '%1' was not found. Choose an existing file.")
                               .arg(QFileInfo(request.file_path).fileName()));
  // Absolute paths keep the worker independent of this process's working directory; an empty
  // language is sent as null.
  nlohmann::json message{{"op", "transcribe"},
                         {"model", utf8(QFileInfo(model_file_).absoluteFilePath())},
                         {"audio", utf8(QFileInfo(request.file_path).absoluteFilePath())},
                         {"language", request.language.isEmpty() ? nlohmann::json(nullptr) : nlohmann::json(utf8(request.language))},
                         {"word_timestamps", request.word_timestamps},
                         {"temperature", request.temperature}};
  const nlohmann::json result = call(std::move(message));
  if (hooks.progress) hooks.progress(1.0);
  RecognitionOutcome outcome;
  // A reply without "text" or "language" yields an empty string.
  outcome.text = QString::fromStdString(result.value("text", std::string()));
  outcome.language = QString::fromStdString(result.value("language", std::string()));
  return outcome;
}

}  // namespace ondrel
