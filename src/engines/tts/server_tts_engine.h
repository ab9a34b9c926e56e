#pragma once

#include <memory>
#include <mutex>

#include <QStringList>
#include <nlohmann/json.hpp>

#include "engines/server/server_connection.h"
#include "engines/server/server_endpoint.h"
#include "engines/tts/tts_runtime.h"
#include "models/tts_model_types.h"

namespace ondrel {

// Speech from an OpenAI-compatible speech server (vLLM-Omni serving
// Qwen3-TTS): each call is one POST {base}/audio/speech asking for raw
// 16-bit mono PCM at 24000 Hz, streamed; the answer's pieces reach the
// current audio piece sink as they arrive. A server that sends the whole
// answer at once, or a WAV file, works too. Faults are SpeechEngineFault
// with texts for the user; Stop (interrupt) cancels the request in flight.
class ServerTtsModel : public TtsModel {
 public:
  static constexpr int kPcmRateHz = 24000;

  ServerTtsModel(QString model_id, QwenModelType kind, ServerEndpoint endpoint);

  QString model_id() const override { return model_id_; }
  GeneratedAudio generate_custom_voice(const QString &text, const QString &language, const QString &speaker,
                                       const std::optional<QString> &instruct) override;
  GeneratedAudio generate_voice_design(const QString &text, const QString &language, const QString &instruct,
                                       int variant = 0) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language,
                                      const std::vector<VoiceClonePromptItem> &voice_clone_prompt) override;
  GeneratedAudio generate_voice_clone(const QString &text, const QString &language, const QString &ref_audio,
                                      const QString &ref_text, bool x_vector_only_mode) override;
  // A server clones from the recording itself and makes no prompts.
  bool supports_voice_clone_prompt() const override { return false; }
  VoiceClonePromptItem create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) override;
  VoiceClonePromptItem create_voice_clone_prompt(const std::vector<float> &samples, int sample_rate_hz,
                                                 const QString &ref_text) override;
  void release() override { connection_.interrupt(); }
  void interrupt() override { connection_.interrupt(); }

  // The JSON body of one request (without the text's own fields filled by
  // the caller): shared by every task type.
  nlohmann::json request_body(const QString &text, const QString &language, const QString &task_type) const;

 private:
  GeneratedAudio speak(const nlohmann::json &body);

  QString model_id_;
  QwenModelType kind_;
  ServerEndpoint endpoint_;
  std::mutex call_mutex_;  // one request at a time on the connection
  ServerConnection connection_;
};

class ServerTtsRuntime : public TtsRuntime {
 public:
  explicit ServerTtsRuntime(ServerEndpoint endpoint);

  QString name() const override { return QStringLiteral("Speech server"); }
  bool is_available() const override { return true; }
  // Nothing is loaded here: the model id picks the task type, and the server
  // holds the model. A local model folder cannot be spoken by a server.
  std::shared_ptr<TtsModel> load_model(const QString &model_id_or_path, const QString &device, const QString &dtype,
                                       const QString &attention) override;
  // The server has the model: nothing to download here.
  std::optional<bool> is_model_cached(const QString &model_id) override { return true; }
  bool speaks_voice_clone_prompts() const override { return false; }
  const ServerEndpoint &endpoint() const { return endpoint_; }

 private:
  ServerEndpoint endpoint_;
};

// The speaker names a speech server offers (GET {base}/audio/voices), as it
// writes them. Throws SpeechEngineFault; a server without the list answers 404.
QStringList fetch_server_voices(ServerConnection &connection, const ServerEndpoint &endpoint);

}  // namespace ondrel
