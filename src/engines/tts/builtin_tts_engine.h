#pragma once

#include <memory>
#include <optional>

#include "engines/tts/tts_runtime.h"
#include "engines/tts/voice_params.h"
#include "models/tts_model_types.h"

namespace ondrel {

// The engine every machine has ("local voices"): Flite and espeak-ng shaped
// into the nine speakers, designed voices and clones. Model ids pick the kind
// and the tier: the 0.6B ids take no instructions and use 1024-value speaker
// embeddings, the 1.7B ids take instructions and use 2048 values. A local
// folder with a "config.json" is a fine-tuned ("optimized") custom voice.
class BuiltinTtsModel : public TtsModel {
 public:
  BuiltinTtsModel(QString model_id, QwenModelType kind, ModelQualityTier tier);
  // A fine-tuned checkpoint: its own speaker name and voice.
  BuiltinTtsModel(QString model_id, ModelQualityTier tier, QString checkpoint_speaker, VoiceParams checkpoint_voice);

  QString model_id() const override { return model_id_; }
  QwenModelType kind() const { return kind_; }
  ModelQualityTier tier() const { return tier_; }
  int embedding_width() const { return tier_ == ModelQualityTier::SMALL ? 1024 : 2048; }

  GeneratedAudio generate_custom_voice(const QString &text, const QString &language, const QString &speaker,
                                       const std::optional<QString> &instruct) override;
  GeneratedAudio generate_voice_design(const QString &text, const QString &language, const QString &instruct,
                                       int variant = 0) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language,
                                      const std::vector<VoiceClonePromptItem> &voice_clone_prompt) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language, const QString &ref_audio,
                                      const QString &ref_text, bool x_vector_only_mode) override;
  bool supports_voice_clone_prompt() const override { return kind_ == QwenModelType::BASE; }
  VoiceClonePromptItem create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) override;
  VoiceClonePromptItem create_voice_clone_prompt(const std::vector<float> &samples, int sample_rate_hz,
                                                 const QString &ref_text) override;

 private:
  void require_kind(QwenModelType kind, const char *operation) const;

  QString model_id_;
  QwenModelType kind_;
  ModelQualityTier tier_;
  std::optional<QString> checkpoint_speaker_;
  VoiceParams checkpoint_voice_;
};

class BuiltinTtsRuntime : public TtsRuntime {
 public:
  QString name() const override { return QStringLiteral("Ondrel local voices"); }
  bool is_available() const override;
  std::shared_ptr<TtsModel> load_model(const QString &model_id_or_path, const QString &device, const QString &dtype,
                                       const QString &attention) override;
  std::optional<bool> is_model_cached(const QString &model_id) override;
};

// Reads a checkpoint folder's "config.json"; throws with a clear text.
std::pair<QString, VoiceParams> read_checkpoint_config(const QString &folder);

}  // namespace ondrel
