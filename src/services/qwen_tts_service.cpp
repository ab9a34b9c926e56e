/*
 * Turns text into speech with Qwen models and hands the audio to the caller through a response and
 * a set of callbacks. A model registry loads the model a request needs, a bounded semaphore limits
 * how many requests are in flight, and each model call runs as a job on an executor thread from a
 * snapshot of the registry. Batch requests make the audio in one call; streaming requests split
 * the text and make it sentence by sentence, and a failed stream is retried as a batch for the
 * sentences not yet heard. start() must succeed before any generation, since it creates the
 * executor and semaphore that every request checks. The last result is kept as a replay file in a
 * private per-process cache folder, and the counters and generation_state_ feed
 * get_service_metrics().
 */
#include "services/qwen_tts_service.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <qcoro/qcorotimer.h>

#include "models/emotion_preset.h"
#include "models/error.h"
#include "models/voice_profile.h"
#include "utils/logging.h"
#include "utils/phrase_chunks.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in seconds as a double; for example 1500 ms since |start| gives 1.5.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A folder only this user can enter: the replay file must not be planted or
// redirected by another local user.
QString shared_cache_root() {
  // Falls back from the runtime folder to the generic cache folder and then to ~/.cache; the
  // "ondrel" subfolder is always appended.
  QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.cache");
  return QDir(base).filePath(QStringLiteral("ondrel"));
}

// One folder per running program: two programs never replay each other's speech.
QString default_cache_dir() { return QDir(shared_cache_root()).filePath(QString::number(::getpid())); }

// Folders left behind by programs that are no longer running.
void remove_stale_cache_dirs() {
  // Only subfolders whose names parse as positive numbers other than this process's id are
  // considered, so "tmp" or "-3" are never touched. kill(pid, 0) sends no signal and only probes
  // the process; EPERM means it exists under another user, so that folder is kept too. For
  // example, "4242" with no such process is removed.
  const QDir root(shared_cache_root());
  for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    if (!numeric || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // still running
    QDir(root.filePath(name)).removeRecursively();
  }
}

// mkpath also succeeds for a folder that already exists, so the checks that follow matter: a
// symlink, a non-folder or a folder owned by another uid is refused. Only then is it set to
// owner-only read, write and enter; false on any failure.
bool make_private_folder(const QString &path) {
  if (!QDir().mkpath(path)) return false;
  const QFileInfo info(path);
  if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid()) return false;
  return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

// Built once, on the first call, from EmotionPreset::all(); emplace keeps the first entry if two
// presets share an id.
const std::map<QString, QString> &emotion_presets() {
  // The emotion buttons' own texts: a preset named here sounds exactly like
  // the same button in the window.
  static const std::map<QString, QString> presets = [] {
    std::map<QString, QString> table;
    for (const EmotionPreset &preset : EmotionPreset::all()) table.emplace(preset.id, preset.instruct);
    return table;
  }();
  return presets;
}

// An empty |cache_dir| gives the per-process default folder and makes this service its owner: only
// then does start() create the shared root and clear stale folders, and stop() delete the folder.
// A concurrency below 1 is raised to 1, so 0 gives one request at a time. A null |runtime| gives
// the registry's default runtime.
QwenTTSService::QwenTTSService(const QString &device, const QString &dtype, const QString &models_path,
                               const QString &cache_dir, int max_concurrent_requests, const QString &quality_tier,
                               std::shared_ptr<TtsRuntime> runtime, QObject *parent)
    : BaseService(QStringLiteral("QwenTTSService"), "QwenTTSService", parent),
      cache_dir_(cache_dir.isEmpty() ? default_cache_dir() : cache_dir),
      owns_cache_dir_(cache_dir.isEmpty()),
      max_concurrent_requests_(std::max(1, max_concurrent_requests)) {
  // Registry load progress comes back through _on_model_progress, which keeps the loading and
  // ready state that late-registered callbacks are caught up with.
  registry_ = std::make_unique<ModelRegistry>(
      device, dtype, models_path, [this](const ModelLoadProgress &progress) { _on_model_progress(progress); },
      quality_tier, runtime ? std::move(runtime) : ModelRegistry::default_runtime());
}

QwenTTSService::~QwenTTSService() {
  // The executor exists only between a successful start() and stop().
  if (executor_) executor_->shutdown();
}

// The order matters: the registry is reopened and the executor and semaphore are created before
// the cache folders are checked. Any exception is logged and turns into ERROR status and false;
// only a full success reports HEALTHY to on_health_.
QCoro::Task<bool> QwenTTSService::start() {
  _update_status(ServiceStatus::STARTING);
  try {
    registry_->reopen();  // after a stop, for a restart
    executor_ = std::make_unique<Executor>(QStringLiteral("QwenTTS"), max_concurrent_requests_);
    semaphore_ = std::make_unique<AsyncSemaphore>(max_concurrent_requests_);
    if (owns_cache_dir_) {
      // The shared root is made private first, so the stale-folder sweep only runs inside a folder
      // that passed the ownership checks.
      if (!make_private_folder(shared_cache_root()))
        throw std::runtime_error(("cannot create cache folder " + shared_cache_root()).toStdString());
      remove_stale_cache_dirs();
    }
    if (!make_private_folder(cache_dir_)) throw std::runtime_error(("cannot create cache folder " + cache_dir_).toStdString());
    _update_status(ServiceStatus::RUNNING);
    if (on_health_) on_health_(ServiceHealthStatus::HEALTHY, std::nullopt);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to start TTS service: {}", e.what());
  }
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

QCoro::Task<bool> QwenTTSService::stop() {
  // Loads are cancelled before unload_all is awaited; then the executor is shut down and both it
  // and the semaphore are dropped. From then on _refuse_request answers SERVICE_NOT_RUNNING, and a
  // generation already past its checks throws TaskCancelledError at its executor_ test.
  _update_status(ServiceStatus::STOPPING);
  try {
    // A model load that never ends (a worker that does not answer) must not
    // hold the shutdown: it is cancelled first.
    registry_->cancel_loads();
    co_await registry_->unload_all();
    if (executor_) executor_->shutdown();
    executor_.reset();
    semaphore_.reset();
    registry_->shutdown();
    // The replay file is this run's only: the next start offers no replay.
    if (owns_cache_dir_) QDir(cache_dir_).removeRecursively();
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to stop TTS service: {}", e.what());
  }
  _update_status(ServiceStatus::ERROR);
  co_return false;
}

// Health here reflects only whether the service is running; model state is not checked.
QCoro::Task<HealthResult> QwenTTSService::health_check() {
  try {
    if (!is_running())
      co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("SERVICE_NOT_RUNNING"),
                                                QStringLiteral("TTS service is not running"), QString(),
                                                QStringLiteral("Start the TTS service"))};
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Failed to check TTS service health"),
                                              QString::fromUtf8(e.what()))};
  }
}

// A known preset id replaces |instruct| completely; an unknown or empty id leaves |instruct|
// unchanged.
QString QwenTTSService::_instruction_for(const QString &instruct, const QString &emotion_preset) {
  const auto found = emotion_presets().find(emotion_preset);
  return found != emotion_presets().end() ? found->second : instruct;
}

// The text shown in loading messages: the checkpoint path when one is given, else the model type's
// display name.
QString QwenTTSService::_load_source(const QwenTTSRequest &request) {
  return request.checkpoint_path.isEmpty() ? display_name(request.model_type) : request.checkpoint_path;
}

// Each generate_* wrapper fills a QwenTTSRequest for one model type and forwards it to generate();
// here the emotion preset may replace the instruction.
QCoro::Task<QwenTTSResponse> QwenTTSService::generate_custom_voice(QString text, QString speaker, QString language,
                                                                   QString instruct, QString emotion_preset,
                                                                   bool streaming) {
  QwenTTSRequest request;
  request.text = text;
  request.speaker = speaker;
  request.language = language;
  request.model_type = QwenModelType::CUSTOM_VOICE;
  request.instruct = _instruction_for(instruct, emotion_preset);
  request.streaming = streaming;
  co_return co_await generate(std::move(request));
}

// |variant| travels as voice_variant to the voice design call in _run_generation_step.
QCoro::Task<QwenTTSResponse> QwenTTSService::generate_voice_design(QString text, QString voice_description,
                                                                   QString language, QString instruct, bool streaming,
                                                                   int variant) {
  QwenTTSRequest request;
  request.text = text;
  request.voice_description = voice_description;
  request.voice_variant = variant;
  request.language = language;
  request.model_type = QwenModelType::VOICE_DESIGN;
  request.instruct = instruct;
  request.streaming = streaming;
  co_return co_await generate(std::move(request));
}

// Cloning uses the BASE model; an empty |ref_text| later forces speaker-embedding-only mode.
QCoro::Task<QwenTTSResponse> QwenTTSService::generate_voice_clone(QString text, QString ref_audio, QString ref_text,
                                                                  QString language, bool streaming,
                                                                  bool x_vector_only_mode) {
  QwenTTSRequest request;
  request.text = text;
  request.ref_audio = ref_audio;
  request.ref_text = ref_text;
  request.language = language;
  request.model_type = QwenModelType::BASE;
  request.x_vector_only_mode = x_vector_only_mode;
  request.streaming = streaming;
  co_return co_await generate(std::move(request));
}

QCoro::Task<QwenTTSResponse> QwenTTSService::generate_optimized_voice(QString text, QString checkpoint_path,
                                                                      QString speaker_name, QString language,
                                                                      QString instruct, QString emotion_preset,
                                                                      bool streaming) {
  // A checkpoint that is not an existing folder is refused here, before validation: no counter
  // moves and no callback fires.
  if (!QFileInfo(checkpoint_path).isDir()) {
    QwenTTSResponse response;
    response.error_message = QStringLiteral("Optimized voice checkpoint not found: %1").arg(checkpoint_path);
    co_return response;
  }
  QwenTTSRequest request;
  request.text = text;
  request.checkpoint_path = checkpoint_path;
  request.speaker = speaker_name;
  request.language = language;
  request.model_type = QwenModelType::CUSTOM_VOICE;
  request.instruct = _instruction_for(instruct, emotion_preset);
  request.streaming = streaming;
  co_return co_await generate(std::move(request));
}

QCoro::Task<QwenTTSResponse> QwenTTSService::generate(QwenTTSRequest request) {
  // Builds a description of the voice for the log only. A saved prompt takes precedence, then a
  // checkpoint, then voice design, then a recording; otherwise the speaker name is used. The
  // instruction text itself is never logged, only whether one was given.
  QString voice = request.speaker;
  if (!request.voice_clone_prompt.empty()) voice = QStringLiteral("a saved voice prompt");
  else if (!request.checkpoint_path.isEmpty()) voice = request.checkpoint_path + QStringLiteral(" / ") + request.speaker;
  else if (request.model_type == QwenModelType::VOICE_DESIGN) voice = QStringLiteral("a described voice");
  else if (request.model_type == QwenModelType::BASE)
    voice = request.x_vector_only_mode ? QStringLiteral("a recording (speaker embedding only)")
                                       : QStringLiteral("a recording with its transcript");
  logger()->info("Generation: {} with {}, instruction {}", display_name(request.model_type), voice,
                 request.instruct.isEmpty() ? QStringLiteral("none") : QStringLiteral("given"));
  // The request's streaming flag alone picks the path; the streaming path may itself end in a
  // batch retry.
  if (request.streaming) co_return co_await _generate_streaming(std::move(request));
  co_return co_await _generate_batch(std::move(request));
}

// Every validation result, good or bad, is also passed to on_validation_.
TextValidationResult QwenTTSService::validate_text(const QString &text) {
  TextValidationResult result = validate_text_input(text);
  if (on_validation_) on_validation_(result);
  return result;
}

// Returns nothing when the request may go ahead, else a ready failed response. Text problems are
// checked before service state, so blank text on a stopped service reports EMPTY_TEXT. EMPTY and
// WHITESPACE_ONLY map to EMPTY_TEXT, and every other blocking status to TEXT_TOO_LONG. A refusal
// counts as failed and sets last_error_ but fires neither on_error_ nor on_failed_.
std::optional<QwenTTSResponse> QwenTTSService::_refuse_request(const TextValidationResult &validation,
                                                               GenerationMode mode) {
  TTSError error;
  if (!validation.can_proceed) {
    const bool empty = validation.status == TextValidationStatus::EMPTY ||
                       validation.status == TextValidationStatus::WHITESPACE_ONLY;
    error.code = empty ? TTSErrorCode::EMPTY_TEXT : TTSErrorCode::TEXT_TOO_LONG;
    error.user_message = validation.message.isEmpty() ? QStringLiteral("Invalid text input.") : validation.message;
    error.recovery_suggestion = empty ? QStringLiteral("Enter text to speak.") : QStringLiteral("Try with shorter text.");
  } else if (!is_running() || !executor_ || !semaphore_) {
    error.code = TTSErrorCode::SERVICE_NOT_RUNNING;
    error.user_message = QStringLiteral("TTS service is not running.");
    error.recovery_suggestion = QStringLiteral("Please wait for the service to start.");
  } else {
    if (!validation.warning.isEmpty()) logger()->warn("{}", validation.warning);
    return std::nullopt;
  }
  ++failed_requests_;
  last_error_ = error;
  QwenTTSResponse response;
  response.mode = mode;
  response.error_message = error.to_text();
  return response;
}

// Taken on the calling thread just before a job is posted, so the worker reads only this copy and
// never the registry.
QwenTTSService::StepContext QwenTTSService::_step_context() const {
  return StepContext{registry_->get_loaded_model(), registry_->current_model_type(), registry_->quality_tier()};
}

// Called from executor jobs that capture only |context| and |request|, so it uses its own logger
// and no member state. It throws when no model is loaded or when the loaded model's type differs
// from the requested one.
GeneratedAudio QwenTTSService::_run_generation_step(const StepContext &context, const QwenTTSRequest &request) {
  auto log = get_logger("QwenTTSService");
  if (!context.model) throw std::runtime_error("No model loaded");
  if (context.current_kind != request.model_type)
    throw std::runtime_error(("Model type mismatch: requested " + display_name(request.model_type) + " but " +
                              (context.current_kind ? display_name(*context.current_kind) : QStringLiteral("None")) +
                              " is loaded")
                                 .toStdString());
  switch (request.model_type) {
    case QwenModelType::CUSTOM_VOICE: {
      std::optional<QString> instruct;
      if (!request.instruct.isEmpty()) instruct = request.instruct;
      // In tiers whose custom voice models take no instructions, a given instruction is dropped
      // with a log line instead of failing the request.
      if (!supports_instruct_in_tier(QwenModelType::CUSTOM_VOICE, context.tier) && instruct) {
        log->info("Instruction dropped: the {} models take no instructions", tier_display_name(context.tier));
        instruct.reset();
      }
      return context.model->generate_custom_voice(request.text, request.language, request.speaker, instruct);
    }
    case QwenModelType::VOICE_DESIGN:
      return context.model->generate_voice_design(request.text, request.language, request.voice_description,
                                                  request.voice_variant);
    case QwenModelType::BASE: {
      // A saved voice prompt takes precedence, so ref_audio and ref_text are ignored when one is
      // present.
      if (!request.voice_clone_prompt.empty())
        return context.model->generate_voice_clone(request.text, request.language, request.voice_clone_prompt);
      if (request.ref_audio.isEmpty())
        throw std::runtime_error("Voice cloning requires ref_audio path or voice_clone_prompt");
      if (!QFileInfo(request.ref_audio).isFile())
        throw std::runtime_error(("Reference audio file not found: " + request.ref_audio).toStdString());
      // Any non-empty problem text from clone_reference_problem becomes the exception message.
      if (const QString problem = clone_reference_problem(request.ref_audio); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
      bool x_vector_only = request.x_vector_only_mode;
      // Cloning with a transcript is impossible without one, so an empty ref_text forces
      // x-vector-only mode, whatever the request asked for.
      if (request.ref_text.isEmpty() && !x_vector_only) {
        log->warn("No reference text: cloning in x-vector mode");
        x_vector_only = true;
      }
      return context.model->generate_voice_clone(request.text, request.language, request.ref_audio, request.ref_text,
                                                 x_vector_only);
    }
  }
  // Reached only for a model type value outside the three cases above.
  throw std::runtime_error("Unknown model type");
}

// One fixed file name inside the cache folder: each new result takes the place of the last one.
QString QwenTTSService::cache_file_path() const { return QDir(cache_dir_).filePath(QString::fromLatin1(CACHE_FILE_NAME)); }

// Empty when no result has been cached yet, or after stop() removed an owned folder.
QString QwenTTSService::get_cached_audio_path() const {
  const QString path = cache_file_path();
  return QFileInfo(path).isFile() ? path : QString();
}

// The folder is checked again on each write, since stop() may have removed it. A failure is logged
// and returns an empty path without throwing, so a cache problem never fails a generation that
// made audio.
QString QwenTTSService::_write_cache(const std::vector<float> &samples, int sample_rate_hz) {
  QString error;
  if (!make_private_folder(cache_dir_)) {
    error = QStringLiteral("cannot create %1").arg(cache_dir_);
  } else if (write_wav_file(cache_file_path(), samples, sample_rate_hz, &error)) {
    return cache_file_path();
  }
  logger()->error("Failed to cache audio: {}", error);
  return {};
}

// Maps the raw text to a TTSError, stores it as last_error_ and fires on_error_ and on_failed_;
// the failure counters are left to the callers.
TTSError QwenTTSService::_handle_generation_error(const QString &error_text, const QString &error_type,
                                                  bool used_fallback) {
  logger()->error("TTS Error [{}]: {}", error_type, error_text);
  TTSError error = map_tts_error(error_text, used_fallback);
  last_error_ = error;
  if (on_error_) on_error_(error);
  if (on_failed_) on_failed_(error.to_text());
  return error;
}

// The fault's own explanations become the user message and advice; it is always marked recoverable
// with code UNKNOWN.
TTSError QwenTTSService::_report_engine_fault(const SpeechEngineFault &fault) {
  logger()->error("TTS Error [SpeechEngineFault]: {}", fault.what());
  TTSError error;
  error.code = TTSErrorCode::UNKNOWN;
  error.user_message = fault.what_happened();
  error.recovery_suggestion = fault.what_to_do();
  error.technical_details = QString::fromUtf8(fault.what());
  error.is_recoverable = true;
  last_error_ = error;
  if (on_error_) on_error_(error);
  if (on_failed_) on_failed_(error.to_text());
  return error;
}

// Keeps on_cancelled_ to one call per generation: cancel_generation clears the flag and notifies
// at once, and the generator's later call returns early. Only _generate_streaming clears it at its
// start.
void QwenTTSService::_notify_cancelled() {
  if (cancel_notified_) return;  // cancel_generation already said so
  cancel_notified_ = true;
  if (on_cancelled_) on_cancelled_();
}

// Returns nothing once the model is ready, else the failure text. "Loading..." is sent only when
// the kind differs or the checkpoint path differs from the loaded one. A failed load counts as
// failed, sets ERROR and fires on_failed_.
QCoro::Task<std::optional<QString>> QwenTTSService::_load_model_for(QwenModelType kind, QString checkpoint_path,
                                                                    QString source) {
  generation_state_ = GenerationState::LOADING_MODEL;
  // Only a real load is shown as loading; a model in memory is simply used.
  const bool already_loaded = registry_->is_model_ready(kind) && registry_->current_checkpoint_path() == checkpoint_path;
  if (!already_loaded && on_model_loading_) on_model_loading_(QStringLiteral("Loading %1...").arg(source));
  const auto [loaded, load_error] = co_await registry_->ensure_model_loaded(kind, false, checkpoint_path);
  if (loaded) co_return std::nullopt;
  ++failed_requests_;
  generation_state_ = GenerationState::ERROR;
  const QString failure = QStringLiteral("Failed to load model: %1").arg(load_error);
  if (on_failed_) on_failed_(failure);
  co_return failure;
}

// Batch flow: count the request, validate, wait for a permit, load the model, run one executor
// job, release the permit, write the cache file, then report. The permit is held through both the
// load and the generation.
QCoro::Task<QwenTTSResponse> QwenTTSService::_generate_batch(QwenTTSRequest request) {
  ++total_requests_;
  generation_state_ = GenerationState::IDLE;
  const auto started = Clock::now();
  QwenTTSResponse response;
  response.mode = GenerationMode::BATCH;
  // Validation runs before the semaphore, so a refused request never waits for a permit.
  if (auto refused = _refuse_request(validate_text(request.text), GenerationMode::BATCH)) co_return *refused;
  QString error_text, error_type;
  try {
    auto permit = co_await semaphore_->acquire();
    const QString source = _load_source(request);
    // The failure has already been counted and reported in _load_model_for.
    if (auto failure = co_await _load_model_for(request.model_type, request.checkpoint_path, source)) {
      response.error_message = *failure;
      co_return response;
    }
    if (on_model_ready_) on_model_ready_(display_name(request.model_type));
    generation_state_ = GenerationState::GENERATING;
    if (on_started_) on_started_();
    // The executor is gone only after stop(), so a stop during the load is treated as a
    // cancellation.
    if (!executor_) throw TaskCancelledError("Task cancelled: the TTS service has stopped");
    const StepContext context = _step_context();
    // The job holds copies of the snapshot and the request and does not capture this.
    auto job = [context, request]() { return _run_generation_step(context, request); };
    auto pending = executor_->run(job);
    GeneratedAudio audio = co_await pending;
    permit.release();
    // An empty path still counts as success; only on_complete_ is skipped.
    const QString path = _write_cache(audio.samples, audio.sample_rate_hz);
    ++successful_requests_;
    last_generation_time_ = seconds_since(started);
    generation_state_ = GenerationState::COMPLETE;
    if (!path.isEmpty() && on_complete_) on_complete_(path);
    response.success = true;
    response.audio_data = std::move(audio.samples);
    response.sample_rate = audio.sample_rate_hz;
    response.audio_file_path = path;
    response.generation_time_seconds = seconds_since(started);
    co_return response;
  } catch (const TaskCancelledError &) {
    generation_state_ = GenerationState::CANCELLED;
    _notify_cancelled();
    response.error_message = QStringLiteral("Generation was cancelled");
    co_return response;
  } catch (const SpeechEngineFault &e) {
    ++failed_requests_;
    generation_state_ = GenerationState::ERROR;
    response.error_message = _report_engine_fault(e).to_text();
    co_return response;
  } catch (const std::exception &e) {
    error_text = QString::fromUtf8(e.what());
    error_type = exception_type_name(typeid(e));
  }
  logger()->error("Generation failed: {}", error_text);
  ++failed_requests_;
  generation_state_ = GenerationState::ERROR;
  response.error_message = _handle_generation_error(error_text, error_type, false).to_text();
  co_return response;
}

// Streaming flow: the text is split into sentences, and each sentence is made by its own executor
// job and passed to on_chunk_, with pieces played early when the engine hands them out. After the
// last sentence the replay file is committed. A cancellation ends the stream as cancelled, and an
// engine fault or a partly heard sentence is reported as it stands; any other failure is retried
// as a batch for the sentences not yet heard.
QCoro::Task<QwenTTSResponse> QwenTTSService::_generate_streaming(QwenTTSRequest request) {
  ++total_requests_;
  ++streaming_requests_;
  const auto started = Clock::now();
  cancel_requested_ = false;
  cancel_notified_ = false;
  generation_state_ = GenerationState::IDLE;
  // Kept only if no sentence produces audio, as with text whose chunks are all blank.
  int sample_rate = 24000;
  // The replay file takes each chunk as it comes; the joined copy is kept
  // only for callers that want the whole text in the response.
  ReplayRecorder replay = _replay_recorder();
  std::vector<float> joined;
  int chunks_generated = 0;
  std::optional<double> first_chunk_latency;
  QwenTTSResponse response;
  response.mode = GenerationMode::STREAMING;
  if (auto refused = _refuse_request(validate_text(request.text), GenerationMode::STREAMING)) co_return *refused;
  // Sentence by sentence, the first one phrase first: sound starts once a phrase is made.
  const QStringList chunks = split_first_phrase(split_into_chunks(request.text));
  // The chunk position is set before each job, so after a throw it names the sentence that failed;
  // skipped blank chunks still count as positions.
  qsizetype failed_chunk = 0;  // where a failure struck: the batch retry starts there
  QString streaming_error, streaming_error_type;
  std::optional<SpeechEngineFault> engine_fault;
  bool heard_part_of_failed_chunk = false;
  bool cancelled = false;
  try {
    auto permit = co_await semaphore_->acquire();
    const QString source = _load_source(request);
    if (auto failure = co_await _load_model_for(request.model_type, request.checkpoint_path, source)) {
      response.error_message = *failure;
      co_return response;
    }
    if (on_model_ready_) on_model_ready_(source);
    generation_state_ = GenerationState::STREAMING;
    if (on_started_) on_started_();
    // Cancellation is seen only between sentences; a sentence in progress is stopped by the model
    // interrupt in cancel_generation. Blank chunks are skipped without counting, so chunk_index
    // counts produced sentences, not positions.
    for (int i = 0; i < chunks.size(); ++i) {
      if (cancel_requested_) {
        cancelled = true;
        break;
      }
      if (chunks[i].trimmed().isEmpty()) continue;
      failed_chunk = i;
      // A copy of the request carrying one sentence, with streaming off, so that
      // _run_generation_step sees a plain request.
      QwenTTSRequest chunk_request = request;
      chunk_request.text = chunks[i];
      chunk_request.streaming = false;
      if (!executor_) throw TaskCancelledError("Task cancelled: the TTS service has stopped");
      const StepContext context = _step_context();
      // An engine that receives its audio in pieces (a speech server) hands
      // them out while the sentence is still arriving: each is played at once.
      auto relay = std::make_shared<PieceRelay>();
      // Goes null if the service is destroyed before a queued piece runs.
      QPointer<QwenTTSService> guard(this);
      const int chunk_index = chunks_generated;
      const QString segment = chunks[i];
      PieceRelay *relay_state = relay.get();  // the queued calls keep it alive
      // The reference to first_chunk_latency is read only while |closed| is false, which lasts
      // only while this sentence's job is being awaited.
      relay->deliver = [this, guard, relay_state, chunk_index, segment, &first_chunk_latency, started](
                           std::vector<float> samples, int rate) {
        // Empty pieces are dropped; the counted samples are later skipped in the whole-sentence
        // chunk so that nothing is played twice.
        if (!guard || relay_state->closed || samples.empty()) return;
        relay_state->delivered += samples.size();
        if (!first_chunk_latency) {
          first_chunk_latency = seconds_since(started);
          logger()->info("First chunk latency: {:.2f}s", *first_chunk_latency);
        }
        if (on_chunk_) on_chunk_(AudioChunk{std::move(samples), rate, chunk_index, false, segment});
      };
      // The sink is installed on the worker thread for the duration of the step; each piece is
      // queued to the GUI thread on the application object, where the relay checks the guard and
      // |closed|.
      auto job2 = [context, chunk_request, relay]() {
        // Posted to the application object, which outlives the service; the
        // service's guard is then read on the GUI thread only.
        ScopedAudioPieceSink sink([relay](const std::vector<float> &samples, int rate) {
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [relay, samples, rate] { relay->deliver(samples, rate); },
              Qt::QueuedConnection);
        });
        return _run_generation_step(context, chunk_request);
      };
      auto pending = executor_->run(job2);
      GeneratedAudio audio;
      // On a failed job the relay is closed and whether any piece was heard is noted, which rules
      // out a retry of this sentence; the error is then rethrown to the outer handlers.
      try {
        audio = co_await pending;
      } catch (...) {
        relay->closed = true;
        heard_part_of_failed_chunk = relay->delivered > 0;
        throw;
      }
      // Closed before the remainder is sent, so pieces still queued are dropped instead of playing
      // again audio already counted in |rest|.
      relay->closed = true;
      sample_rate = audio.sample_rate_hz;
      // The replay file always gets the whole sentence, however much was played in pieces.
      replay.append(audio.samples, sample_rate);
      if (keep_streamed_audio_) joined.insert(joined.end(), audio.samples.begin(), audio.samples.end());
      ++chunks_generated;
      if (!first_chunk_latency) {
        first_chunk_latency = seconds_since(started);
        logger()->info("First chunk latency: {:.2f}s", *first_chunk_latency);
      }
      // What was not handed out in pieces yet (all of it, for most engines).
      std::vector<float> rest(audio.samples.begin() + std::ptrdiff_t(std::min(relay->delivered, audio.samples.size())),
                              audio.samples.end());
      // For example, 48000 samples with 30000 already played in pieces leaves 18000; the min()
      // gives an empty rest when all were played. The index is chunks_generated - 1 after the
      // increment, and the last flag means the last chunk position.
      AudioChunk chunk{std::move(rest), sample_rate, chunks_generated - 1, i == chunks.size() - 1, chunks[i]};
      if (on_chunk_) on_chunk_(chunk);
      // A zero sleep returns to the event loop so that queued work such as playback runs between
      // sentences.
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // let queued work (playback) run
      // Pacing runs between sentences, never after the last. If the service is gone when pacing
      // ends, the default, unsuccessful response is returned at once.
      if (chunk_pacing_ && i + 1 < chunks.size()) {
        auto pacing = chunk_pacing_;  // the caller may set another meanwhile
        co_await pacing();
        if (!guard) co_return response;
      }
    }
    if (!cancelled) {
      permit.release();
      const QString path = _commit_replay(replay);
      ++successful_requests_;
      last_generation_time_ = seconds_since(started);
      generation_state_ = GenerationState::COMPLETE;
      if (first_chunk_latency) {
        // A running mean over streaming_requests_: an average of 0.8 s over 3 requests and a new
        // 0.4 s with n = 4 gives (0.8 × 3 + 0.4) / 4 = 0.7 s.
        const int n = std::max(1, streaming_requests_);
        avg_first_chunk_latency_ = (avg_first_chunk_latency_ * (n - 1) + *first_chunk_latency) / n;
      }
      if (!path.isEmpty() && on_complete_) on_complete_(path);
      response.success = true;
      response.audio_data = std::move(joined);
      response.sample_rate = sample_rate;
      response.audio_file_path = path;
      response.generation_time_seconds = seconds_since(started);
      response.chunks_generated = chunks_generated;
      response.first_chunk_latency = first_chunk_latency;
      co_return response;
    }
  } catch (const TaskCancelledError &) {
    // Raised by the executor test when the service stopped, or by the job itself.
    cancelled = true;
  } catch (const SpeechEngineFault &e) {
    engine_fault = e;
    streaming_error = QString::fromUtf8(e.what());
    streaming_error_type = exception_type_name(typeid(e));
  } catch (const std::exception &e) {
    streaming_error = QString::fromUtf8(e.what());
    streaming_error_type = exception_type_name(typeid(e));
  }
  // A cancel that arrived while a sentence was failing also counts as a cancellation, not as an
  // error.
  if (cancelled || cancel_requested_) {
    replay.abandon();
    generation_state_ = GenerationState::CANCELLED;
    _notify_cancelled();
    response.error_message = QStringLiteral("Generation was cancelled");
    response.chunks_generated = chunks_generated;
    co_return response;
  }
  // A fault that a retry would only repeat (a server that is down, refused
  // the key, timed out), or a sentence cut off after part of it was heard
  // (a retry would say its start twice), is reported as it stands.
  if (engine_fault || heard_part_of_failed_chunk) {
    replay.abandon();
    ++failed_requests_;
    generation_state_ = GenerationState::ERROR;
    const TTSError error = engine_fault ? _report_engine_fault(*engine_fault)
                                        : _handle_generation_error(streaming_error, streaming_error_type, false);
    response.error_message = error.to_text();
    response.chunks_generated = chunks_generated;
    co_return response;
  }

  logger()->error("Streaming generation failed: {}", streaming_error);
  logger()->warn("[QwenTTS] Streaming failed, falling back to batch");
  // Counts the fallback; the batch retry below counts as a request of its own in _generate_batch.
  ++fallback_count_;
  generation_state_ = GenerationState::GENERATING;
  request.streaming = false;
  // Sentences already handed out have been heard: the retry speaks only the
  // rest, or the listener would lose it (or hear the start twice).
  const bool partly_delivered = chunks_generated > 0;
  // Only the sentences from the failed one on are retried, joined with spaces: with chunks A, B
  // and C failing at C, the retry text is "C". With nothing heard, the whole original text is
  // retried.
  if (partly_delivered) request.text = chunks.mid(failed_chunk).join(QLatin1Char(' '));
  QwenTTSResponse batch;
  QString thrown_error, thrown_type;
  try {
    // _generate_batch reports its own failures through the callbacks; this catch handles only
    // exceptions that escape it.
    batch = co_await _generate_batch(request);
  } catch (const std::exception &e) {
    thrown_error = QString::fromUtf8(e.what());
    thrown_type = exception_type_name(typeid(e));
  }
  response.chunks_generated = chunks_generated;
  // An exception escaping the retry is reported with used_fallback true.
  if (!thrown_error.isEmpty()) {
    ++failed_requests_;
    generation_state_ = GenerationState::ERROR;
    response.error_message = _handle_generation_error(thrown_error, thrown_type, true).to_text();
    co_return response;
  }
  // The retried rest is sent as one final chunk and joined to what was already heard.
  if (batch.success && partly_delivered)
    co_return _join_retried_rest(std::move(batch), std::move(joined), replay, chunks_generated, request.text);
  replay.abandon();
  // With nothing heard, the batch response is returned as it is, with the cache path from its own
  // write.
  if (batch.success) co_return batch;
  ++failed_requests_;
  generation_state_ = GenerationState::ERROR;
  // Both attempts failed: the user sees the shortened streaming error, and the technical details
  // hold both errors.
  TTSError error;
  error.code = TTSErrorCode::UNKNOWN;
  error.user_message = QStringLiteral("Speech generation failed: ") + shorten_error_detail(streaming_error);
  error.recovery_suggestion = QStringLiteral("Check logs for details.");
  error.technical_details = QStringLiteral("Streaming error: %1; Batch error: %2").arg(streaming_error, batch.error_message);
  error.is_recoverable = true;
  error.used_fallback = true;
  last_error_ = error;
  if (on_error_) on_error_(error);
  if (on_failed_) on_failed_(error.to_text());
  response.error_message = error.to_text();
  co_return response;
}

// Plays the retried rest as one last chunk at index |chunks_heard| and flagged final. The replay
// file gets the whole text. The response audio is the heard part joined to the rest only when
// streamed audio is kept, and is otherwise cleared. For example, 2 sentences heard gives a rest
// chunk with index 2 and a chunks_generated of 3.
QwenTTSResponse QwenTTSService::_join_retried_rest(QwenTTSResponse rest, std::vector<float> heard,
                                                   ReplayRecorder &replay, int chunks_heard, const QString &rest_text) {
  if (on_chunk_) on_chunk_(AudioChunk{rest.audio_data, rest.sample_rate, chunks_heard, true, rest_text});
  // The replay file holds the whole text, as after an unbroken stream.
  replay.append(rest.audio_data, rest.sample_rate);
  rest.audio_file_path = _commit_replay(replay);
  if (keep_streamed_audio_) {
    heard.insert(heard.end(), rest.audio_data.begin(), rest.audio_data.end());
    rest.audio_data = std::move(heard);
  } else {
    rest.audio_data.clear();
  }
  rest.chunks_generated = chunks_heard + 1;
  return rest;
}

ReplayRecorder QwenTTSService::_replay_recorder() {
  // When the folder cannot be made, the recorder is given the reason instead.
  if (!make_private_folder(cache_dir_)) return ReplayRecorder(cache_file_path(), QStringLiteral("cannot create %1").arg(cache_dir_));
  return ReplayRecorder(cache_file_path());
}

// An empty path means the commit failed; the reason is logged and the empty path returned.
QString QwenTTSService::_commit_replay(ReplayRecorder &replay) {
  QString error;
  const QString path = replay.commit(&error);
  if (path.isEmpty()) logger()->error("Failed to cache audio: {}", error);
  return path;
}

// Works only while generating or streaming; during LOADING_MODEL it returns false. It sets the
// flag the streaming loop checks between sentences, notifies on_cancelled_ at once and interrupts
// the loaded model, which is the only thing that cuts short a call already in progress.
bool QwenTTSService::cancel_generation() {
  if (generation_state_ != GenerationState::GENERATING && generation_state_ != GenerationState::STREAMING) return false;
  cancel_requested_ = true;
  generation_state_ = GenerationState::CANCELLED;
  cancel_notified_ = false;
  _notify_cancelled();
  // An engine that can cut its call short (a server request) stops now.
  if (auto model = registry_->get_loaded_model()) model->interrupt();
  return true;
}

// Model loading counts as generating here, although cancel_generation refuses it.
bool QwenTTSService::is_generating() const {
  return generation_state_ == GenerationState::LOADING_MODEL || generation_state_ == GenerationState::GENERATING ||
         generation_state_ == GenerationState::STREAMING;
}

// Loads directly through the registry: no "Loading..." text from _load_model_for, and only the
// registry's progress callback reports.
QCoro::Task<LoadResult> QwenTTSService::preload_model(QwenModelType kind) {
  co_return co_await registry_->ensure_model_loaded(kind);
}

QCoro::Task<bool> QwenTTSService::set_quality_tier(QString tier) {
  const bool changed = co_await registry_->set_quality_tier(tier);
  // Logged only when the registry reports a change.
  if (changed) logger()->info("Quality tier set to {}; takes effect on the next generation", ondrel::to_string(registry_->quality_tier()));
  co_return changed;
}

// A null runtime gives the default. The ready model name is cleared so that a ready callback set
// later is not told about the old engine's model.
QCoro::Task<void> QwenTTSService::set_engine(std::shared_ptr<TtsRuntime> runtime, QString models_path) {
  if (!runtime) runtime = ModelRegistry::default_runtime();
  co_await registry_->set_runtime(std::move(runtime), std::move(models_path));
  last_ready_model_.clear();
}

// A callback set while a load is running is given the latest loading message at once.
void QwenTTSService::set_model_loading_callback(std::function<void(const QString &)> callback) {
  on_model_loading_ = std::move(callback);
  if (on_model_loading_ && model_loading_) on_model_loading_(last_loading_message_);
}

// A callback set after a load finished is told about the ready model at once, but never while
// another load runs.
void QwenTTSService::set_model_ready_callback(std::function<void(const QString &)> callback) {
  on_model_ready_ = std::move(callback);
  if (on_model_ready_ && !model_loading_ && !last_ready_model_.isEmpty()) on_model_ready_(last_ready_model_);
}

// Mirrors the registry's progress so that late callbacks can be caught up. LOADING clears the
// ready name and READY clears the loading message. ERROR only ends the loading state, so after it
// no ready name is left.
void QwenTTSService::_on_model_progress(const ModelLoadProgress &progress) {
  switch (progress.state) {
    case ModelState::LOADING:
      model_loading_ = true;
      last_loading_message_ = progress.message;
      last_ready_model_.clear();
      if (on_model_loading_) on_model_loading_(progress.message);
      break;
    case ModelState::READY:
      model_loading_ = false;
      last_loading_message_.clear();
      last_ready_model_ = display_name(progress.model_type);
      if (on_model_ready_) on_model_ready_(last_ready_model_);
      break;
    case ModelState::ERROR:
      model_loading_ = false;
      last_loading_message_.clear();
      break;
    default:
      break;
  }
}

// success_rate is a percentage: 3 successes in 4 requests gives 75.0, and no requests gives 0.0.
// The last generation time and the last error are null until they are first set.
QVariantMap QwenTTSService::get_service_metrics() const {
  QVariantMap metrics = get_status_info();
  metrics[QStringLiteral("total_requests")] = total_requests_;
  metrics[QStringLiteral("successful_requests")] = successful_requests_;
  metrics[QStringLiteral("failed_requests")] = failed_requests_;
  metrics[QStringLiteral("streaming_requests")] = streaming_requests_;
  metrics[QStringLiteral("fallback_count")] = fallback_count_;
  metrics[QStringLiteral("success_rate")] =
      total_requests_ > 0 ? double(successful_requests_) / double(total_requests_) * 100.0 : 0.0;
  metrics[QStringLiteral("last_generation_time")] = last_generation_time_ ? QVariant(*last_generation_time_) : QVariant();
  metrics[QStringLiteral("avg_first_chunk_latency")] = avg_first_chunk_latency_;
  metrics[QStringLiteral("generation_state")] = ondrel::to_string(generation_state_);
  metrics[QStringLiteral("last_error")] = last_error_ ? QVariant(last_error_->to_map()) : QVariant();
  metrics[QStringLiteral("registry_status")] = registry_->get_registry_status();
  return metrics;
}

}  // namespace ondrel
