#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "models/voice_clone_prompt_item.h"

namespace ondrel {

// Mono samples in the nominal range -1..1 with their rate.
struct GeneratedAudio {
  std::vector<float> samples;
  int sample_rate_hz = 24000;
};

// A loaded speech model. Calls block and may throw std::exception whose text
// is what the user's error mapping looks at, so texts follow what a tensor
// runtime would report ("Sizes of tensors must match ...", "out of memory").
class TtsModel {
 public:
  virtual ~TtsModel() = default;
  virtual QString model_id() const = 0;

  virtual GeneratedAudio generate_custom_voice(const QString &text, const QString &language, const QString &speaker,
                                               const std::optional<QString> &instruct) = 0;
  // |instruct| is the voice description. The same description and |variant|
  // give the same voice in every process; other variants are other voices
  // that fit the description (the studio's five candidates are 0-4).
  virtual GeneratedAudio generate_voice_design(const QString &text, const QString &language, const QString &instruct,
                                               int variant = 0) = 0;
  virtual GeneratedAudio generate_voice_clone(const QString &text, const QString &language,
                                              const std::vector<VoiceClonePromptItem> &voice_clone_prompt) = 0;
  virtual GeneratedAudio generate_voice_clone(const QString &text, const QString &language, const QString &ref_audio,
                                              const QString &ref_text, bool x_vector_only_mode) = 0;

  // False for a model that cannot build prompts (only the Base models can).
  virtual bool supports_voice_clone_prompt() const = 0;
  virtual VoiceClonePromptItem create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) = 0;
  virtual VoiceClonePromptItem create_voice_clone_prompt(const std::vector<float> &samples, int sample_rate_hz,
                                                         const QString &ref_text) = 0;

  // Called when the model is unloaded: frees at once what it holds outside
  // this process (a worker process), even while a call is under way on
  // another thread; that call then fails. Must not block.
  virtual void release() {}
};

// Loads models by hub id or local folder.
class TtsRuntime {
 public:
  virtual ~TtsRuntime() = default;
  virtual QString name() const = 0;
  virtual bool is_available() const = 0;
  // |attention| is empty or "flash_attention_2".
  virtual std::shared_ptr<TtsModel> load_model(const QString &model_id_or_path, const QString &device,
                                               const QString &dtype, const QString &attention) = 0;
  // Whether the model's "config.json" is in the local cache; nullopt when the
  // runtime has no cache to ask.
  virtual std::optional<bool> is_model_cached(const QString &model_id) = 0;
  virtual bool cuda_available() const { return false; }
  // Ends every load_model() under way at once (it throws); the service is stopping.
  virtual void cancel_loads() {}
  virtual bool flash_attention_available() const { return false; }
};

}  // namespace ondrel
