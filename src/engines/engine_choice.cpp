/*
 * Turns saved settings into engine choices, and builds the speech runtime and recogniser factories
 * from them. Every recogniser made by one Whisper factory shares one WhisperShared. It holds a
 * worker process by weak pointer, so the worker lives only while a recogniser holds it. It also
 * holds a single decision, made on first use, whether Whisper can run. A recogniser that finds
 * Whisper unusable transcribes with PocketSphinx instead and adds a note saying why. Server
 * endpoints get a trimmed URL and model.
 */
#include "engines/engine_choice.h"

#include <mutex>
#include <optional>

#include <QDir>
#include <QFileInfo>

#include "engines/recognition/pocketsphinx_recognizer.h"
#include "engines/recognition/server_recognizer.h"
#include "engines/server/server_api_key.h"
#include "engines/recognition/whisper_worker_recognizer.h"
#include "engines/tts/builtin_tts_engine.h"
#include "engines/tts/qwen_worker_tts_engine.h"
#include "engines/tts/server_tts_engine.h"
#include "engines/workers/python_worker_launch.h"
#include "models/app_settings.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// What the recognisers of one factory share: one Whisper worker while any of
// them lives, and the one decision whether Whisper can run.
struct WhisperShared {
  EngineChoice choice;
  QString model_file;
  std::mutex mutex;
  std::weak_ptr<WorkerProcess> worker;
  // No value: not yet decided. Empty text: Whisper is usable. Any other text: the reason it is not
  // used.
  std::optional<QString> unavailable;  // decided on first use; empty text: usable

  // Under the lock, returns the worker a live recogniser still holds, or starts a new one and
  // keeps only a weak reference. make_whisper_worker may throw WorkerError, which use_whisper
  // handles.
  std::shared_ptr<WorkerProcess> take_worker() {
    std::lock_guard lock(mutex);
    auto shared = worker.lock();
    if (!shared) {
      shared = make_whisper_worker(choice.python);
      worker = shared;
    }
    return shared;
  }
};

// Whisper, or the built-in recogniser when Whisper cannot run here.
class WhisperOrBuiltinRecognizer : public SpeechRecognizer {
 public:
  explicit WhisperOrBuiltinRecognizer(std::shared_ptr<WhisperShared> shared) : shared_(std::move(shared)) {}

  // Once Whisper is chosen it answers every request. Otherwise a PocketSphinx recogniser is made
  // on first need and kept.
  RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) override {
    if (use_whisper()) return whisper_->transcribe(request, hooks);
    if (!builtin_) builtin_ = std::make_unique<PocketSphinxRecognizer>();
    // The user chose Whisper: what the window shows says why another recogniser answered.
    RecognitionOutcome outcome;
    try {
      outcome = builtin_->transcribe(request, hooks);
    } catch (const RecognitionCancelled &) {
      // Cancellation passes through unchanged. Other recognition errors get the note appended to
      // their message.
      throw;
    } catch (const RecognitionError &e) {
      throw RecognitionError(QString::fromUtf8(e.what()) + QLatin1Char(' ') + stand_in_note());
    }
    const QString stand_in = stand_in_note();
    outcome.note = outcome.note.isEmpty() ? stand_in : stand_in + QLatin1Char(' ') + outcome.note;
    return outcome;
  }
  // Before the first transcription whisper_ is unset, so the name reads PocketSphinx until
  // use_whisper succeeds.
  QString engine_name() const override { return whisper_ ? QStringLiteral("Whisper") : QStringLiteral("PocketSphinx"); }

 private:
  // A recorded non-empty reason stops the attempt before any worker is started. A worker failure
  // becomes the recorded reason.
  bool use_whisper() {
    if (whisper_) return true;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->unavailable && !shared_->unavailable->isEmpty()) return false;
    }
    std::shared_ptr<WorkerProcess> worker;
    try {
      worker = shared_->take_worker();
    } catch (const WorkerError &e) {
      decide(QString::fromUtf8(e.what()));
      return false;
    }
    auto candidate = std::make_unique<WhisperWorkerRecognizer>(shared_->choice.python, shared_->model_file, worker);
    bool decided = false;
    {
      std::lock_guard lock(shared_->mutex);
      decided = shared_->unavailable.has_value();
    }
    // If any recogniser has already recorded a decision, the candidate's own check is skipped.
    // Otherwise the candidate's unavailable_reason becomes the shared decision.
    if (!decided && !decide(candidate->unavailable_reason())) return false;
    whisper_ = std::move(candidate);
    return true;
  }

  QString stand_in_note() const {
    // A missing model file gets its own note naming the path, whatever reason is recorded.
    if (!QFileInfo(shared_->model_file).isFile()) {
      return QStringLiteral("Bundled Whisper model not found at %1; the built-in recogniser transcribed instead.")
          .arg(QDir::toNativeSeparators(shared_->model_file));
    }
    std::lock_guard lock(shared_->mutex);
    return QStringLiteral("Whisper is not used (%1); the built-in recogniser transcribed instead.")
        .arg(shared_->unavailable.value_or(QStringLiteral("unavailable")));
  }

  // Records the first decision; true when Whisper is used.
  bool decide(const QString &reason) {
    // Only the first reason is stored and logged. Later calls just read it, so every recogniser of
    // the factory follows the same decision.
    std::lock_guard lock(shared_->mutex);
    if (!shared_->unavailable) {
      shared_->unavailable = reason;
      auto log = get_logger("WhisperSubprocessService");
      if (reason.isEmpty())
        log->info("Transcribing with Whisper ({})", shared_->model_file);
      else
        log->warn("Whisper is not used: {}. The built-in recogniser transcribes instead.", reason);
    }
    return shared_->unavailable->isEmpty();
  }

  std::shared_ptr<WhisperShared> shared_;
  std::unique_ptr<WhisperWorkerRecognizer> whisper_;
  std::unique_ptr<PocketSphinxRecognizer> builtin_;
};

}  // namespace

// whisper_model_file is not copied, so it keeps its empty default and the factory uses
// default_whisper_model_file.
EngineChoice engine_choice_from_settings(const AppSettings &settings) {
  EngineChoice choice;
  choice.tts_engine = settings.tts_engine;
  choice.recognition_engine = settings.recognition_engine;
  choice.python = settings.python_interpreter;
  choice.models_directory = settings.tts_models_directory;
  choice.tts_server_url = settings.tts_server_url;
  choice.tts_server_model = settings.tts_server_model;
  choice.recognition_server_url = settings.recognition_server_url;
  choice.recognition_server_model = settings.recognition_server_model;
  return choice;
}

ServerEndpoint tts_server_endpoint(const EngineChoice &choice) {
  ServerEndpoint endpoint;
  endpoint.base_url = choice.tts_server_url.trimmed();
  endpoint.model = choice.tts_server_model.trimmed();
  endpoint.api_key = server_api_key_for_request;
  return endpoint;
}

ServerEndpoint recognition_server_endpoint(const EngineChoice &choice) {
  ServerEndpoint endpoint;
  endpoint.base_url = choice.recognition_server_url.trimmed();
  endpoint.model = choice.recognition_server_model.trimmed();
  endpoint.api_key = server_api_key_for_request;
  return endpoint;
}

// Any value other than "qwen3" or "server", unknown strings included, gives the built-in runtime.
std::shared_ptr<TtsRuntime> make_tts_runtime(const EngineChoice &choice) {
  if (choice.tts_engine == EngineChoice::QWEN3) return std::make_shared<QwenWorkerTtsRuntime>(choice.python);
  if (choice.tts_engine == EngineChoice::SERVER) return std::make_shared<ServerTtsRuntime>(tts_server_endpoint(choice));
  return std::make_shared<BuiltinTtsRuntime>();
}

QString tts_models_path(const EngineChoice &choice) {
  // Empty unless the engine is Qwen3 and the folder is not blank. A relative folder goes through
  // resolve_app_path.
  if (choice.tts_engine != EngineChoice::QWEN3 || choice.models_directory.trimmed().isEmpty()) return {};
  return resolve_app_path(choice.models_directory.trimmed());
}

// When neither location has the file, the resource path is still returned, so the missing-file
// note names it.
QString default_whisper_model_file() {
  const QString shipped = get_resource_path(QStringLiteral("whisper_models/base.pt"));
  if (QFileInfo(shipped).isFile()) return shipped;
  const QString beside = resolve_app_path(QStringLiteral("whisper_models/base.pt"));
  if (QFileInfo(beside).isFile()) return beside;
  return shipped;
}

// Each call of a server factory makes a fresh ServerRecognizer from a copied endpoint. Any engine
// other than server or whisper gives PocketSphinx. The Whisper shared state is made once per
// factory, so recognisers from different factories never share a worker.
RecognizerFactory make_recognizer_factory(const EngineChoice &choice) {
  if (choice.recognition_engine == EngineChoice::SERVER) {
    const ServerEndpoint endpoint = recognition_server_endpoint(choice);
    return [endpoint] { return std::make_unique<ServerRecognizer>(endpoint); };
  }
  if (choice.recognition_engine != EngineChoice::WHISPER)
    return [] { return std::make_unique<PocketSphinxRecognizer>(); };
  auto shared = std::make_shared<WhisperShared>();
  shared->choice = choice;
  shared->model_file =
      choice.whisper_model_file.trimmed().isEmpty() ? default_whisper_model_file() : resolve_app_path(choice.whisper_model_file.trimmed());
  return [shared]() -> std::unique_ptr<SpeechRecognizer> { return std::make_unique<WhisperOrBuiltinRecognizer>(shared); };
}

}  // namespace ondrel
