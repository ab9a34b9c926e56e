/*
 * Test doubles around the built-in runtime. ScriptedRuntime loads each model through
 * BuiltinTtsRuntime and wraps it in a ScriptedModel, which forwards every call to the built-in
 * model. Both doubles share one RuntimeScript through shared_ptr. Before a call, a test fills the
 * script's queues so that the next loads or generation calls throw std::runtime_error with the
 * queued text. Afterwards it reads loaded_ids, generation_texts, last_instruction and
 * last_x_vector_only to see what the service asked for. The script's mutex guards these fields.
 */
#pragma once

// The built-in engine with a recorder around it, and a way to force the
// failures a real runtime can have (load errors, generation errors by text).

#include <deque>
#include <memory>
#include <mutex>

#include <QStringList>

#include "engines/tts/builtin_tts_engine.h"

namespace ondrel::test {

// A test holds mutex while reading the recorded fields if the doubles may still be writing them.
struct RuntimeScript {
  std::mutex mutex;
  QStringList loaded_ids;
  std::deque<QString> load_failures;        // next loads fail with these texts
  std::deque<QString> generation_failures;  // next generation calls fail with these texts ("" succeeds)
  QStringList generation_texts;              // texts of every generation call
  std::optional<QString> last_instruction;
  std::optional<bool> last_x_vector_only;
  // Read by ScriptedRuntime::is_available without taking the lock.
  bool available = true;

  // Pops under the lock, so each queued text is used by exactly one call; an empty queue gives
  // nullopt, and the call then runs normally.
  std::optional<QString> take(std::deque<QString> &queue) {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    QString text = queue.front();
    queue.pop_front();
    return text;
  }
};

class ScriptedModel : public TtsModel {
 public:
  ScriptedModel(std::shared_ptr<TtsModel> inner, std::shared_ptr<RuntimeScript> script)
      : inner_(std::move(inner)), script_(std::move(script)) {}
  QString model_id() const override { return inner_->model_id(); }
  GeneratedAudio generate_custom_voice(const QString &text, const QString &language, const QString &speaker,
                                       const std::optional<QString> &instruct) override {
    // Recording comes first, so a scripted failure throws before the inner model runs, yet its
    // text still shows in generation_texts.
    record(text);
    {
      std::lock_guard lock(script_->mutex);
      script_->last_instruction = instruct;
    }
    return inner_->generate_custom_voice(text, language, speaker, instruct);
  }
  GeneratedAudio generate_voice_design(const QString &text, const QString &language, const QString &instruct,
                                       int variant = 0) override {
    record(text);
    return inner_->generate_voice_design(text, language, instruct, variant);
  }
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language,
                                      const std::vector<VoiceClonePromptItem> &prompt) override {
    record(text);
    return inner_->generate_voice_clone(text, language, prompt);
  }
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language, const QString &ref_audio,
                                      const QString &ref_text, bool x_vector_only_mode) override {
    record(text);
    {
      std::lock_guard lock(script_->mutex);
      script_->last_x_vector_only = x_vector_only_mode;
    }
    return inner_->generate_voice_clone(text, language, ref_audio, ref_text, x_vector_only_mode);
  }
  bool supports_voice_clone_prompt() const override { return inner_->supports_voice_clone_prompt(); }
  VoiceClonePromptItem create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) override {
    return inner_->create_voice_clone_prompt(ref_audio, ref_text);
  }
  VoiceClonePromptItem create_voice_clone_prompt(const std::vector<float> &samples, int rate,
                                                 const QString &ref_text) override {
    return inner_->create_voice_clone_prompt(samples, rate, ref_text);
  }

 private:
  // Logs the text, then uses up one queued generation failure. An empty string counts as success,
  // so a queue of {"", "boom"} lets the first call through and makes the second throw "boom".
  void record(const QString &text) {
    {
      std::lock_guard lock(script_->mutex);
      script_->generation_texts << text;
    }
    const auto failure = script_->take(script_->generation_failures);
    if (failure && !failure->isEmpty()) throw std::runtime_error(failure->toStdString());
  }
  std::shared_ptr<TtsModel> inner_;
  std::shared_ptr<RuntimeScript> script_;
};

class ScriptedRuntime : public TtsRuntime {
 public:
  explicit ScriptedRuntime(std::shared_ptr<RuntimeScript> script) : script_(std::move(script)) {}
  QString name() const override { return QStringLiteral("scripted"); }
  bool is_available() const override { return script_->available; }
  // The id is logged before the failure check, so failed loads also appear in loaded_ids. On
  // success, the built-in model is wrapped so that its generation calls are scripted too.
  std::shared_ptr<TtsModel> load_model(const QString &id, const QString &device, const QString &dtype,
                                       const QString &attention) override {
    {
      std::lock_guard lock(script_->mutex);
      script_->loaded_ids << id;
    }
    if (auto failure = script_->take(script_->load_failures)) throw std::runtime_error(failure->toStdString());
    return std::make_shared<ScriptedModel>(inner_.load_model(id, device, dtype, attention), script_);
  }
  std::optional<bool> is_model_cached(const QString &id) override { return inner_.is_model_cached(id); }

 private:
  std::shared_ptr<RuntimeScript> script_;
  // Owned by value; it supplies the real models and the cache answers that this double passes
  // through unchanged.
  BuiltinTtsRuntime inner_;
};

}  // namespace ondrel::test
