#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "engines/tts/tts_runtime.h"
#include "models/qwen_tts_request.h"
#include "models/tts_error.h"
#include "models/tts_model_types.h"
#include "services/core/base_service.h"
#include "services/model_registry.h"
#include "services/replay_recorder.h"
#include "services/text_validation.h"
#include "utils/async_semaphore.h"
#include "utils/executor.h"

namespace ondrel {

// Preset name -> instruction: the emotion buttons' texts (models/emotion_preset).
const std::map<QString, QString> &emotion_presets();

// Turns text into speech. Every generation operation returns a response and
// never throws; heavy work runs on the service's "QwenTTS" worker and model
// loads on the registry's "ModelLoader" thread. Call everything on the GUI
// thread; callbacks run there too.
class QwenTTSService : public BaseService {
  Q_OBJECT

 public:
  static constexpr const char *CACHE_FILE_NAME = "ondrel_current.wav";

  // |cache_dir| empty: a folder private to the user (0700) under the runtime
  // folder, else under the cache folder. |runtime| empty: the built-in engine.
  explicit QwenTTSService(const QString &device = QStringLiteral("auto"), const QString &dtype = QStringLiteral("bfloat16"),
                          const QString &models_path = {}, const QString &cache_dir = {},
                          int max_concurrent_requests = 1, const QString &quality_tier = QStringLiteral("quality"),
                          std::shared_ptr<TtsRuntime> runtime = nullptr, QObject *parent = nullptr);
  ~QwenTTSService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  // Generation.
  QCoro::Task<QwenTTSResponse> generate_custom_voice(QString text, QString speaker = QStringLiteral("Ryan"),
                                                     QString language = QStringLiteral("Auto"), QString instruct = {},
                                                     QString emotion_preset = {}, bool streaming = true);
  // |variant| picks one of the voices that fit the description; the same
  // description and variant always give the same voice.
  QCoro::Task<QwenTTSResponse> generate_voice_design(QString text, QString voice_description,
                                                     QString language = QStringLiteral("Auto"), QString instruct = {},
                                                     bool streaming = true, int variant = 0);
  QCoro::Task<QwenTTSResponse> generate_voice_clone(QString text, QString ref_audio, QString ref_text,
                                                    QString language = QStringLiteral("Auto"), bool streaming = true,
                                                    bool x_vector_only_mode = false);
  QCoro::Task<QwenTTSResponse> generate_optimized_voice(QString text, QString checkpoint_path, QString speaker_name,
                                                        QString language = QStringLiteral("Auto"),
                                                        QString instruct = {}, QString emotion_preset = {},
                                                        bool streaming = true);
  QCoro::Task<QwenTTSResponse> generate_with_embedding(QString text, QString embedding_path,
                                                       QString language = QStringLiteral("Auto"), QString instruct = {},
                                                       QString emotion_preset = {}, QString emotion = {},
                                                       bool streaming = true);
  // Runs a prepared request (batch or streaming as it says).
  QCoro::Task<QwenTTSResponse> generate(QwenTTSRequest request);

  // Clone prompts; these throw on failure (the caller shows the message).
  QCoro::Task<VoiceClonePromptItem> create_voice_clone_prompt(QString ref_audio, QString ref_text);
  QCoro::Task<VoiceClonePromptItem> create_voice_clone_prompt_for_tier(QString ref_audio, QString ref_text,
                                                                       QString tier);
  // Saves a prompt as "embedding.pt" on the worker (throws on failure).
  QCoro::Task<void> save_voice_clone_prompt(VoiceClonePromptItem item, QString path);

  // Models.
  QCoro::Task<LoadResult> preload_model(QwenModelType kind = QwenModelType::CUSTOM_VOICE);
  QCoro::Task<bool> set_quality_tier(QString tier);
  // Speaks with another engine from the next request on (the loaded model is unloaded).
  QCoro::Task<void> set_engine(std::shared_ptr<TtsRuntime> runtime, QString models_path = {});
  QString get_quality_tier() const { return ondrel::to_string(registry_->quality_tier()); }

  // Text.
  TextValidationResult validate_text(const QString &text);
  bool cancel_generation();

  // Queries.
  QString get_cached_audio_path() const;
  QString cache_file_path() const;
  QStringList get_supported_speakers() const { return custom_voice_speakers(); }
  QStringList get_supported_languages() const { return supported_languages(); }
  std::map<QString, QString> get_emotion_presets() const { return emotion_presets(); }
  bool is_model_loaded(QwenModelType kind) const { return registry_->is_model_ready(kind); }
  std::optional<QwenModelType> get_current_model_type() const { return registry_->current_model_type(); }
  GenerationState get_generation_state() const { return generation_state_; }
  bool is_generating() const;
  std::optional<TTSError> get_last_error() const { return last_error_; }
  QVariantMap get_service_metrics() const;
  ModelRegistry &registry() { return *registry_; }

  // Notifications (each setter replaces the previous callback).
  void set_generation_started_callback(std::function<void()> callback) { on_started_ = std::move(callback); }
  void set_generation_complete_callback(std::function<void(const QString &)> callback) { on_complete_ = std::move(callback); }
  void set_generation_failed_callback(std::function<void(const QString &)> callback) { on_failed_ = std::move(callback); }
  void set_generation_error_callback(std::function<void(const TTSError &)> callback) { on_error_ = std::move(callback); }
  void set_generation_cancelled_callback(std::function<void()> callback) { on_cancelled_ = std::move(callback); }
  void set_text_validation_callback(std::function<void(const TextValidationResult &)> callback) {
    on_validation_ = std::move(callback);
  }
  void set_audio_chunk_ready_callback(std::function<void(const AudioChunk &)> callback) { on_chunk_ = std::move(callback); }
  // Whether a streamed response also carries the whole text's audio joined
  // (the default). Callers that take the chunks as they come and replay from
  // the file switch it off: memory then stays the same for any length.
  void set_keep_streamed_audio(bool keep) { keep_streamed_audio_ = keep; }
  // Awaited after each streamed chunk, before the next is made: a caller that
  // plays the chunks lets synthesis wait while playback is far behind.
  void set_chunk_pacing(std::function<QCoro::Task<void>()> pacing) { chunk_pacing_ = std::move(pacing); }
  // Replays the current loading message at once when a load is under way.
  void set_model_loading_callback(std::function<void(const QString &)> callback);
  // Replays the last ready model's name at once when no load is under way.
  void set_model_ready_callback(std::function<void(const QString &)> callback);
  void set_health_status_callback(std::function<void(ServiceHealthStatus, const std::optional<QString> &)> callback) {
    on_health_ = std::move(callback);
  }

 private:
  struct StepContext {
    std::shared_ptr<TtsModel> model;
    std::optional<QwenModelType> current_kind;
    ModelQualityTier tier = ModelQualityTier::QUALITY;
  };
  static GeneratedAudio _run_generation_step(const StepContext &context, const QwenTTSRequest &request);
  StepContext _step_context() const;

  QCoro::Task<QwenTTSResponse> _generate_batch(QwenTTSRequest request);
  QCoro::Task<QwenTTSResponse> _generate_streaming(QwenTTSRequest request);
  QCoro::Task<QwenTTSResponse> _fallback_to_source_audio(QString embedding_file, QString text, QString language,
                                                         bool streaming, QString ref_text);
  QCoro::Task<VoiceClonePromptItem> _extract_prompt(QString ref_audio, QString ref_text);
  // Loads the Base model (of |tier|, else the current one) and extracts a prompt, one request at a time.
  QCoro::Task<VoiceClonePromptItem> _prompt_from_base_model(QString ref_audio, QString ref_text,
                                                             std::optional<QString> tier);
  std::optional<QwenTTSResponse> _refuse_request(const TextValidationResult &validation, GenerationMode mode);
  QString _write_cache(const std::vector<float> &samples, int sample_rate_hz);
  QwenTTSResponse _join_retried_rest(QwenTTSResponse rest, std::vector<float> heard, ReplayRecorder &replay,
                                     int chunks_heard, const QString &rest_text);
  ReplayRecorder _replay_recorder();
  QString _commit_replay(ReplayRecorder &replay);
  TTSError _handle_generation_error(const QString &error_text, const QString &error_type, bool used_fallback);
  // A fault whose text is the user's already: reported as it stands.
  TTSError _report_engine_fault(const SpeechEngineFault &fault);
  // Pieces of one streamed sentence on their way to the GUI thread.
  struct PieceRelay {
    std::function<void(std::vector<float>, int)> deliver;
    size_t delivered = 0;  // samples handed out so far (GUI thread)
    bool closed = false;   // the sentence has ended: late pieces are dropped
  };
  void _on_model_progress(const ModelLoadProgress &progress);
  void _notify_cancelled();
  static QString _load_source(const QwenTTSRequest &request);
  // Makes |kind| the loaded model; on failure counts and reports the request
  // as failed and returns the text it reported.
  QCoro::Task<std::optional<QString>> _load_model_for(QwenModelType kind, QString checkpoint_path, QString source);
  static QString _instruction_for(const QString &instruct, const QString &emotion_preset);

  std::unique_ptr<ModelRegistry> registry_;
  QString cache_dir_;
  bool owns_cache_dir_ = false;
  int max_concurrent_requests_;
  std::unique_ptr<Executor> executor_;
  std::unique_ptr<AsyncSemaphore> semaphore_;

  std::function<void()> on_started_;
  std::function<void(const QString &)> on_complete_;
  std::function<void(const QString &)> on_failed_;
  std::function<void(const TTSError &)> on_error_;
  std::function<void()> on_cancelled_;
  std::function<void(const TextValidationResult &)> on_validation_;
  std::function<void(const AudioChunk &)> on_chunk_;
  bool keep_streamed_audio_ = true;
  std::function<QCoro::Task<void>()> chunk_pacing_;
  std::function<void(const QString &)> on_model_loading_;
  std::function<void(const QString &)> on_model_ready_;
  std::function<void(ServiceHealthStatus, const std::optional<QString> &)> on_health_;

  bool model_loading_ = false;
  QString last_loading_message_;
  QString last_ready_model_;

  GenerationState generation_state_ = GenerationState::IDLE;
  bool cancel_requested_ = false;
  bool cancel_notified_ = false;  // cancel_generation already told the subscriber
  std::optional<TTSError> last_error_;

  int total_requests_ = 0;
  int successful_requests_ = 0;
  int failed_requests_ = 0;
  int streaming_requests_ = 0;
  int fallback_count_ = 0;
  std::optional<double> last_generation_time_;
  double avg_first_chunk_latency_ = 0.0;
};

}  // namespace ondrel
