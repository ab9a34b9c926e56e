#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>

#include "models/voice_clone_prompt_item.h"

namespace ondrel {

// Mono samples in the nominal range -1..1 with their rate.
struct GeneratedAudio {
  std::vector<float> samples;
  int sample_rate_hz = 24000;
};

// A failure whose text is already what the user reads (what happened, then
// what to do), and which trying again at once would only repeat: a speech
// server that is down, refuses the key or answers an error. The speech
// service shows it as it stands and does not retry the text.
class SpeechEngineFault : public std::runtime_error {
 public:
  SpeechEngineFault(const QString &what_happened, const QString &what_to_do)
      : std::runtime_error((what_happened + QLatin1Char(' ') + what_to_do).toStdString()),
        what_happened_(what_happened),
        what_to_do_(what_to_do) {}
  const QString &what_happened() const { return what_happened_; }
  const QString &what_to_do() const { return what_to_do_; }

 private:
  QString what_happened_;
  QString what_to_do_;
};

// Where a model that receives its audio in pieces (a speech server's
// streamed answer) hands each piece while the call is still under way, so
// playback starts before the sentence is complete. Set for the calling thread
// by ScopedAudioPieceSink; the pieces of one call, in order, add up to the
// start of the audio the call returns.
using AudioPieceSink = std::function<void(const std::vector<float> &samples, int sample_rate_hz)>;
const AudioPieceSink *current_audio_piece_sink();

class ScopedAudioPieceSink {
 public:
  explicit ScopedAudioPieceSink(AudioPieceSink sink);
  ~ScopedAudioPieceSink();
  ScopedAudioPieceSink(const ScopedAudioPieceSink &) = delete;
  ScopedAudioPieceSink &operator=(const ScopedAudioPieceSink &) = delete;

 private:
  AudioPieceSink sink_;
  const AudioPieceSink *previous_;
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
  // Stop: ends the generation call under way at once, from any thread; that
  // call then throws TaskCancelledError. A model whose calls cannot be cut
  // short ignores it (the call runs to its end). Must not block.
  virtual void interrupt() {}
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
  // False for an engine that clones only from a recording (a speech server):
  // voices saved as prompts are then spoken from their source recording.
  virtual bool speaks_voice_clone_prompts() const { return true; }
  virtual bool cuda_available() const { return false; }
  // Ends every load_model() under way at once (it throws); the service is stopping.
  virtual void cancel_loads() {}
  virtual bool flash_attention_available() const { return false; }
};

}  // namespace ondrel
