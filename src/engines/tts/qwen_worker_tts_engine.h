#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "engines/tts/tts_runtime.h"
#include <mutex>
#include <set>

#include "engines/workers/worker_process.h"

namespace ondrel {

// The real Qwen3-TTS model, run by the user's "qwen-tts" Python package in a
// worker process (resources/workers/qwen_tts_worker.py). One process per
// loaded model: unloading the model ends the process and frees its memory.
// Failures are thrown with texts for the user (what to install or fix).
class QwenWorkerTtsModel : public TtsModel {
 public:
  // Generation may take minutes on a processor; a worker silent for longer is hung.
  static constexpr WorkerProcess::Milliseconds kGenerationSilenceLimit{600000};

  QwenWorkerTtsModel(QString model_id, QString python, std::unique_ptr<WorkerProcess> worker);
  ~QwenWorkerTtsModel() override;

  QString model_id() const override { return model_id_; }
  GeneratedAudio generate_custom_voice(const QString &text, const QString &language, const QString &speaker,
                                       const std::optional<QString> &instruct) override;
  GeneratedAudio generate_voice_design(const QString &text, const QString &language, const QString &instruct,
                                       int variant = 0) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language,
                                      const std::vector<VoiceClonePromptItem> &voice_clone_prompt) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language, const QString &ref_audio,
                                      const QString &ref_text, bool x_vector_only_mode) override;
  bool supports_voice_clone_prompt() const override;
  VoiceClonePromptItem create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) override;
  VoiceClonePromptItem create_voice_clone_prompt(const std::vector<float> &samples, int sample_rate_hz,
                                                 const QString &ref_text) override;
  void release() override;

  // Loads the model in the worker now (the registry's load), so a missing
  // package or folder is reported by the load and not by the first sentence.
  void load(const QString &device, const QString &dtype, const QString &attention);
  WorkerProcess &worker() { return *worker_; }

 private:
  GeneratedAudio generate(nlohmann::json request);
  nlohmann::json call(nlohmann::json request, const WorkerProcess::AudioHandler &on_audio = {});

  QString model_id_;
  QString python_;
  std::unique_ptr<WorkerProcess> worker_;
};

class QwenWorkerTtsRuntime : public TtsRuntime {
 public:
  // |python|: the interpreter from the settings (empty: "python3").
  explicit QwenWorkerTtsRuntime(QString python = {},
                                WorkerProcess::Milliseconds stop_grace = WorkerProcess::kDefaultStopGrace);

  QString name() const override { return QStringLiteral("Qwen3-TTS (Python)"); }
  // The shipped worker script is there; whether Python and the package are is
  // found out by the first load, which says what to install.
  bool is_available() const override;
  std::shared_ptr<TtsModel> load_model(const QString &model_id_or_path, const QString &device, const QString &dtype,
                                       const QString &attention) override;
  // A local folder: whether it holds "config.json"; a hub id: whether the
  // Hugging Face cache on this machine has its "config.json".
  std::optional<bool> is_model_cached(const QString &model_id) override;
  // An NVIDIA driver is installed; the worker still asks PyTorch and falls
  // back to the processor when CUDA does not work there.
  bool cuda_available() const override;
  bool flash_attention_available() const override { return cuda_available(); }
  const QString &python() const { return python_; }
  // Stops the workers of the loads under way.
  void cancel_loads() override;

 private:
  QString python_;
  WorkerProcess::Milliseconds stop_grace_;
  std::mutex loading_mutex_;
  std::set<WorkerProcess *> loading_;
};

// The prompt as the worker receives and returns it (plain numbers).
nlohmann::json prompt_to_json(const VoiceClonePromptItem &item);
VoiceClonePromptItem prompt_from_json(const nlohmann::json &prompt);

}  // namespace ondrel
