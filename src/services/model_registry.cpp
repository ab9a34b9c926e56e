/*
 * Loads, tracks and unloads text-to-speech models, keeping at most one of them loaded.
 * ensure_model_loaded, set_quality_tier, set_runtime and unload_all all take the same async lock.
 * A load first unloads the current model, then runs the runtime's load_model on the single-thread
 * loader executor and awaits it. On success it records the instance in that kind's ModelInfo and
 * sets the current kind, checkpoint and tier. Each step is reported through the optional progress
 * callback. shutdown and reopen stop and recreate the loader executor without taking the lock.
 */
#include "services/model_registry.h"

#include <chrono>

#include <QDir>
#include <QFileInfo>

#include "engines/tts/builtin_tts_engine.h"
#include "utils/logging.h"

namespace ondrel {

std::shared_ptr<TtsRuntime> ModelRegistry::default_runtime() { return std::make_shared<BuiltinTtsRuntime>(); }

ModelRegistry::ModelRegistry(const QString &device, const QString &dtype, const QString &models_path,
                             ModelProgressCallback progress_callback, const QString &quality_tier,
                             std::shared_ptr<TtsRuntime> runtime)
    : requested_device_(device),
      models_path_(models_path),
      progress_callback_(std::move(progress_callback)),
      quality_tier_(quality_tier_from_string(quality_tier)),
      runtime_(std::move(runtime)),
      loader_(std::make_unique<Executor>(QStringLiteral("ModelLoader"), 1)),
      logger_(get_logger("ModelRegistry")) {
  // "auto" becomes "cuda:0" only when a runtime exists and reports CUDA, and "cpu" otherwise.
  // requested_device_ keeps the original text so set_runtime can resolve it again.
  if (device == QLatin1String("auto"))
    device_ = runtime_ && runtime_->cuda_available() ? QStringLiteral("cuda:0") : QStringLiteral("cpu");
  else
    device_ = device;
  // Any other dtype text, for example "int8", silently becomes "bfloat16".
  if (dtype == QLatin1String("bfloat16") || dtype == QLatin1String("float16") || dtype == QLatin1String("float32"))
    dtype_ = dtype;
  else
    dtype_ = QStringLiteral("bfloat16");
  // One entry is created for each of the three kinds, so models_.at in the const queries finds
  // them.
  for (QwenModelType kind : {QwenModelType::CUSTOM_VOICE, QwenModelType::VOICE_DESIGN, QwenModelType::BASE})
    models_[kind].model_type = kind;
  logger_->info("Model registry created (device: {}, dtype: {}, tier: {})", device_, dtype_, to_string(quality_tier_));
}

// Exceptions from shutdown are swallowed so the destructor never throws.
ModelRegistry::~ModelRegistry() {
  try {
    shutdown();
  } catch (...) {
  }
}

std::shared_ptr<TtsModel> ModelRegistry::get_loaded_model() const {
  // Null when no model is current, including after a failed load.
  if (!current_model_type_) return nullptr;
  return models_.at(*current_model_type_).model_instance;
}

QString ModelRegistry::resolve_model_id(QwenModelType kind, ModelQualityTier tier, const QString &checkpoint_path) const {
  // An explicit checkpoint path is returned as given: the tier and the models folder are ignored.
  if (!checkpoint_path.isEmpty()) return checkpoint_path;
  QString id;
  // When get_model_id throws invalid_argument for this kind and tier, the QUALITY id is used
  // instead.
  try {
    id = get_model_id(kind, tier);
  } catch (const std::invalid_argument &e) {
    logger_->warn("{}, falling back to Quality tier", e.what());
    id = get_model_id(kind, ModelQualityTier::QUALITY);
  }
  // With a models folder set, only the id's last '/' segment is kept and joined to the folder. For
  // example, "org/name" with "/m" gives "/m/name".
  if (!models_path_.isEmpty()) id = QDir(models_path_).filePath(id.section(QLatin1Char('/'), -1));
  return id;
}

bool ModelRegistry::is_model_cached(QwenModelType kind) const { return _is_model_cached(kind, quality_tier_); }

// Uses the same tier fallback as resolve_model_id, but without the warning. An existing folder
// under models_path_ counts as cached without asking the runtime.
bool ModelRegistry::_is_model_cached(QwenModelType kind, ModelQualityTier tier) const {
  if (!runtime_) return false;
  QString id;
  try {
    id = get_model_id(kind, tier);
  } catch (const std::invalid_argument &) {
    id = get_model_id(kind, ModelQualityTier::QUALITY);
  }
  if (!models_path_.isEmpty() && QFileInfo(QDir(models_path_).filePath(id.section(QLatin1Char('/'), -1))).isDir())
    return true;
  try {
    // An empty optional from the runtime, meaning it does not know, counts as not cached. So does
    // a thrown exception.
    const auto answer = runtime_->is_model_cached(id);
    return answer.value_or(false);
  } catch (const std::exception &e) {
    logger_->debug("Cache lookup failed for {}: {}", id, e.what());
    return false;
  }
}

QVariantMap ModelRegistry::get_registry_status() const {
  QVariantMap models;
  for (const auto &[kind, info] : models_) {
    QVariantMap entry;
    entry[QStringLiteral("state")] = to_string(info.state);
    // Missing values become null QVariants rather than zeros or empty strings.
    entry[QStringLiteral("load_time")] = info.load_time_seconds ? QVariant(*info.load_time_seconds) : QVariant();
    entry[QStringLiteral("error")] = info.load_error.isEmpty() ? QVariant() : QVariant(info.load_error);
    entry[QStringLiteral("checkpoint_path")] =
        info.checkpoint_path.isEmpty() ? QVariant() : QVariant(info.checkpoint_path);
    models[display_name(kind)] = entry;
  }
  QVariantMap status;
  status[QStringLiteral("current_model")] =
      current_model_type_ ? QVariant(display_name(*current_model_type_)) : QVariant();
  status[QStringLiteral("current_checkpoint")] =
      current_checkpoint_path_.isEmpty() ? QVariant() : QVariant(current_checkpoint_path_);
  status[QStringLiteral("device")] = device_;
  status[QStringLiteral("dtype")] = dtype_text();
  status[QStringLiteral("models")] = models;
  return status;
}

// Exceptions thrown by the listener are logged and swallowed, so a faulty callback cannot abort a
// load or an unload halfway.
void ModelRegistry::_report_progress(QwenModelType kind, ModelState state, double percent, const QString &message) {
  if (!progress_callback_) return;
  try {
    progress_callback_(ModelLoadProgress{kind, state, percent, message});
  } catch (const std::exception &e) {
    logger_->error("Error in progress callback: {}", e.what());
  } catch (...) {
    logger_->error("Error in progress callback: unknown error");
  }
}

QCoro::Task<LoadResult> ModelRegistry::ensure_model_loaded(QwenModelType kind, bool force_reload,
                                                           QString checkpoint_path,
                                                           std::optional<QString> tier_override) {
  auto guard = co_await lock_.lock();
  // A tier override always reloads, even when it names the tier already loaded.
  if (tier_override) force_reload = true;
  const ModelQualityTier effective_tier =
      tier_override ? quality_tier_from_string(*tier_override) : quality_tier_;
  const bool same_checkpoint = checkpoint_path == current_checkpoint_path_;
  // The load is skipped only when kind, READY state, checkpoint and tier all match and no reload
  // is forced.
  if (current_model_type_ == kind && models_[kind].state == ModelState::READY && same_checkpoint &&
      loaded_tier_ == effective_tier && !force_reload) {
    logger_->debug("{} already loaded", display_name(kind));
    co_return LoadResult{true, QString()};
  }
  // The old model is unloaded before the new one loads, so two are never held at once. The lock
  // stays held through the whole load.
  if (current_model_type_) _unload_model(*current_model_type_);
  co_return co_await _load_model(kind, checkpoint_path, effective_tier);
}

QCoro::Task<LoadResult> ModelRegistry::_load_model(QwenModelType kind, QString checkpoint_path,
                                                   ModelQualityTier effective_tier) {
  // The reference stays valid across the co_await, since std::map never moves its elements on
  // insertion.
  ModelInfo &info = models_[kind];
  info.state = ModelState::LOADING;
  info.load_error.clear();
  info.checkpoint_path = checkpoint_path;
  const QString load_source = checkpoint_path.isEmpty() ? display_name(kind) : checkpoint_path;
  // An explicit checkpoint is treated as local. The cached flag only chooses the progress wording.
  const bool cached = !checkpoint_path.isEmpty() || _is_model_cached(kind, effective_tier);
  _report_progress(kind, ModelState::LOADING, 0,
                   cached ? QStringLiteral("Loading %1...").arg(load_source)
                          : QStringLiteral("Downloading %1 (~3.4 GB)...").arg(load_source));
  _report_progress(kind, ModelState::LOADING, 10,
                   cached ? QStringLiteral("Loading %1 from cache...").arg(load_source)
                          : QStringLiteral("Downloading %1... (this may take several minutes)").arg(load_source));
  QString error_text;
  try {
    // Both checks throw into the shared failure path below, so the entry ends in ERROR.
    if (!runtime_ || !runtime_->is_available())
      throw std::runtime_error("Qwen3-TTS inference runtime is not available: no speech engine is installed");
    // Once shutdown has run, loads fail until reopen makes a new loader.
    if (shut_down_) throw std::runtime_error("Model loader has shut down");
    const QString model_id = resolve_model_id(kind, effective_tier, checkpoint_path);
    QString attention;
    const bool on_cuda = device_.startsWith(QLatin1String("cuda"));
    // Flash attention is requested only on a CUDA device whose runtime offers it; otherwise the
    // string stays empty.
    if (on_cuda && runtime_->flash_attention_available()) attention = QStringLiteral("flash_attention_2");
    const auto started = std::chrono::steady_clock::now();
    // The job runs on the loader thread and uses only these by-value copies, never the registry's
    // fields.
    auto runtime = runtime_;
    const QString device = device_, dtype = dtype_;
    logger_->info("Loading {} ({}) on {}", load_source, model_id, device);
    // The awaiter is built outside the co_await expression: GCC 12 destroys
    // lambda temporaries inside co_await twice.
    auto job = [runtime, model_id, device, dtype, attention]() { return runtime->load_model(model_id, device, dtype, attention); };
    auto pending = loader_->run(job);
    // The coroutine suspends here while still holding the lock guard.
    std::shared_ptr<TtsModel> model = co_await pending;
    if (!model) throw std::runtime_error("Model load returned nothing");
    // The measured time starts before the job is queued, so it includes any wait on the loader.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    info.model_instance = std::move(model);
    info.state = ModelState::READY;
    info.load_time_seconds = seconds;
    // The current kind, checkpoint and tier are set only on success.
    current_model_type_ = kind;
    current_checkpoint_path_ = checkpoint_path;
    loaded_tier_ = effective_tier;
    logger_->info("{} ready in {:.2f}s", load_source, seconds);
    _report_progress(kind, ModelState::READY, 100, QStringLiteral("Model ready"));
    co_return LoadResult{true, QString()};
  } catch (const std::exception &e) {
    error_text = QString::fromUtf8(e.what());
  } catch (...) {
    error_text = QStringLiteral("unknown error");
  }
  // Nothing sets current_model_type_ on the failure path. Since the previous model was already
  // unloaded, no model is current afterwards.
  info.state = ModelState::ERROR;
  info.load_error = error_text;
  info.model_instance.reset();
  info.checkpoint_path.clear();
  _report_progress(kind, ModelState::ERROR, 0, QStringLiteral("Load failed: %1").arg(error_text));
  logger_->error("Failed to load {}: {}", load_source, error_text);
  co_return LoadResult{false, error_text};
}

bool ModelRegistry::_unload_model(QwenModelType kind) {
  ModelInfo &info = models_[kind];
  // UNLOADED, LOADING and UNLOADING entries are left alone and count as success. An ERROR entry is
  // reset, which clears its error text.
  if (info.state != ModelState::READY && info.state != ModelState::ERROR) return true;
  try {
    info.state = ModelState::UNLOADING;
    _report_progress(kind, ModelState::UNLOADING, 50, QStringLiteral("Unloading model..."));
    // release() is called explicitly before the pointer is dropped, because other holders of the
    // shared pointer may keep the object alive.
    if (info.model_instance) info.model_instance->release();
    info.model_instance.reset();
    info.state = ModelState::UNLOADED;
    info.load_error.clear();
    info.load_time_seconds.reset();
    if (current_model_type_ == kind) {
      current_model_type_.reset();
      current_checkpoint_path_.clear();
      loaded_tier_.reset();
    }
    _report_progress(kind, ModelState::UNLOADED, 0, QStringLiteral("Model unloaded"));
    logger_->info("{} unloaded", display_name(kind));
    return true;
  } catch (const std::exception &e) {
    logger_->error("Failed to unload {}: {}", display_name(kind), e.what());
    info.state = ModelState::ERROR;
    return false;
  }
}

QCoro::Task<bool> ModelRegistry::set_quality_tier(QString tier) {
  const ModelQualityTier new_tier = quality_tier_from_string(tier);
  // Returns false when the tier is unchanged, and true when it changed.
  if (new_tier == quality_tier_) co_return false;
  logger_->info("Quality tier changed: {} -> {}", to_string(quality_tier_), to_string(new_tier));
  // The tier is stored before the lock is taken, so a load that acquires the lock afterwards reads
  // the new tier.
  quality_tier_ = new_tier;
  auto guard = co_await lock_.lock();
  if (current_model_type_) {
    logger_->info("Unloading model to apply tier change");
    // The model is dropped rather than reloaded. The next ensure_model_loaded finds no current
    // kind and loads at the new tier.
    _unload_model(*current_model_type_);
  }
  co_return true;
}

QCoro::Task<void> ModelRegistry::set_runtime(std::shared_ptr<TtsRuntime> runtime, QString models_path) {
  auto guard = co_await lock_.lock();
  if (current_model_type_) {
    logger_->info("Unloading model to change the speech engine");
    _unload_model(*current_model_type_);
  }
  runtime_ = std::move(runtime);
  models_path_ = models_path;
  // An explicitly requested device is kept; only "auto" is resolved again against the new runtime.
  if (requested_device_ == QLatin1String("auto"))
    device_ = runtime_ && runtime_->cuda_available() ? QStringLiteral("cuda:0") : QStringLiteral("cpu");
  logger_->info("Speech engine: {} (device: {}, models: {})", runtime_name(), device_,
                models_path_.isEmpty() ? QStringLiteral("model ids") : models_path_);
}

QCoro::Task<bool> ModelRegistry::unload_all() {
  auto guard = co_await lock_.lock();
  bool all_ok = true;
  // Only READY entries are unloaded; ERROR entries keep their error. Because the unload call comes
  // before "&& all_ok", every model is still tried after one fails.
  for (QwenModelType kind : {QwenModelType::CUSTOM_VOICE, QwenModelType::VOICE_DESIGN, QwenModelType::BASE})
    if (models_[kind].state == ModelState::READY) all_ok = _unload_model(kind) && all_ok;
  co_return all_ok;
}

void ModelRegistry::reopen() {
  // Does nothing unless shutdown has run, so calling it repeatedly is harmless.
  if (!shut_down_) return;
  loader_ = std::make_unique<Executor>(QStringLiteral("ModelLoader"), 1);
  shut_down_ = false;
}

// Runs without the lock. Every entry becomes UNLOADED whatever its state, but its error text and
// load time are kept. The loader is shut down only once.
void ModelRegistry::shutdown() {
  for (auto &[kind, info] : models_) {
    if (info.model_instance) info.model_instance->release();
    info.model_instance.reset();
    info.state = ModelState::UNLOADED;
  }
  if (loader_ && !shut_down_) loader_->shutdown();
  shut_down_ = true;
  current_model_type_.reset();
  current_checkpoint_path_.clear();
  loaded_tier_.reset();
}

}  // namespace ondrel
