#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "engines/tts/tts_runtime.h"
#include "models/tts_model_types.h"
#include "utils/async_semaphore.h"
#include "utils/executor.h"

namespace ondrel {

struct ModelInfo {
  QwenModelType model_type = QwenModelType::CUSTOM_VOICE;
  ModelState state = ModelState::UNLOADED;
  std::shared_ptr<TtsModel> model_instance;
  QString load_error;
  std::optional<double> load_time_seconds;
  QString checkpoint_path;
};

struct ModelLoadProgress {
  QwenModelType model_type = QwenModelType::CUSTOM_VOICE;
  ModelState state = ModelState::UNLOADED;
  double progress_percent = 0.0;
  QString message;
};

using ModelProgressCallback = std::function<void(const ModelLoadProgress &)>;
using LoadResult = std::pair<bool, QString>;  // (success, error text or empty)

// Owns the one speech model held in memory. Loads run on the single
// "ModelLoader" thread; every load and unload holds one async lock, so two
// loads never overlap. Queries answer at once without the lock.
class ModelRegistry {
 public:
  // |runtime| defaults to the built-in engine; tests hand in their own to
  // force failures. Must be created on the GUI thread.
  explicit ModelRegistry(const QString &device = QStringLiteral("auto"), const QString &dtype = QStringLiteral("bfloat16"),
                         const QString &models_path = {}, ModelProgressCallback progress_callback = {},
                         const QString &quality_tier = QStringLiteral("quality"),
                         std::shared_ptr<TtsRuntime> runtime = default_runtime());
  ~ModelRegistry();
  ModelRegistry(const ModelRegistry &) = delete;
  ModelRegistry &operator=(const ModelRegistry &) = delete;

  static std::shared_ptr<TtsRuntime> default_runtime();

  // Queries.
  std::optional<QwenModelType> current_model_type() const { return current_model_type_; }
  ModelQualityTier quality_tier() const { return quality_tier_; }
  QString current_checkpoint_path() const { return current_checkpoint_path_; }
  std::optional<ModelQualityTier> loaded_tier() const { return loaded_tier_; }
  ModelState get_model_state(QwenModelType kind) const { return models_.at(kind).state; }
  const ModelInfo &model_info(QwenModelType kind) const { return models_.at(kind); }
  std::shared_ptr<TtsModel> get_loaded_model() const;
  bool is_model_ready(QwenModelType kind) const { return get_model_state(kind) == ModelState::READY; }
  bool is_model_cached(QwenModelType kind) const;
  QVariantMap get_registry_status() const;
  QString device() const { return device_; }
  QString dtype() const { return dtype_; }
  QString dtype_text() const { return QStringLiteral("torch.") + dtype_; }
  static QStringList custom_voice_speakers_list() { return custom_voice_speakers(); }
  static QStringList supported_languages_list() { return supported_languages(); }

  // The model id (or folder) a load of |kind| at |tier| would use.
  QString resolve_model_id(QwenModelType kind, ModelQualityTier tier, const QString &checkpoint_path = {}) const;

  QCoro::Task<LoadResult> ensure_model_loaded(QwenModelType kind, bool force_reload = false,
                                              QString checkpoint_path = {},
                                              std::optional<QString> tier_override = std::nullopt);
  QCoro::Task<bool> set_quality_tier(QString tier);
  QCoro::Task<bool> unload_all();
  // Ends a model load under way (the runtime's workers are stopped): the service is stopping.
  void cancel_loads() {
    if (runtime_) runtime_->cancel_loads();
  }
  // Another speech engine and its models folder: the loaded model is
  // unloaded, and the next request loads from the new engine.
  QCoro::Task<void> set_runtime(std::shared_ptr<TtsRuntime> runtime, QString models_path);
  QString runtime_name() const { return runtime_ ? runtime_->name() : QString(); }
  bool runtime_speaks_voice_clone_prompts() const { return !runtime_ || runtime_->speaks_voice_clone_prompts(); }
  QString models_path() const { return models_path_; }

  void set_progress_callback(ModelProgressCallback callback) { progress_callback_ = std::move(callback); }
  void shutdown();
  // After shutdown: a fresh loader thread, so a restarted service can load again.
  void reopen();
  bool is_shut_down() const { return shut_down_; }

 private:
  QCoro::Task<LoadResult> _load_model(QwenModelType kind, QString checkpoint_path, ModelQualityTier effective_tier);
  bool _unload_model(QwenModelType kind);
  bool _is_model_cached(QwenModelType kind, ModelQualityTier tier) const;
  void _report_progress(QwenModelType kind, ModelState state, double percent, const QString &message);

  QString requested_device_;
  QString device_;
  QString dtype_;
  QString models_path_;
  ModelProgressCallback progress_callback_;
  ModelQualityTier quality_tier_;
  std::shared_ptr<TtsRuntime> runtime_;
  std::map<QwenModelType, ModelInfo> models_;
  std::optional<QwenModelType> current_model_type_;
  QString current_checkpoint_path_;
  std::optional<ModelQualityTier> loaded_tier_;
  std::unique_ptr<Executor> loader_;
  AsyncMutex lock_;
  bool shut_down_ = false;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ondrel
