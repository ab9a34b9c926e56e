#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "engines/recognition/speech_recognizer.h"
#include "engines/server/server_endpoint.h"
#include "engines/tts/tts_runtime.h"

namespace ondrel {

struct AppSettings;

// Which engines speak and listen: the built-in ones every machine has, the
// real Qwen3-TTS and Whisper run by the user's own Python packages, or
// OpenAI-compatible servers (a GPU box serving Qwen3-TTS or Whisper).
struct EngineChoice {
  static inline const QString BUILTIN = QStringLiteral("builtin");
  static inline const QString QWEN3 = QStringLiteral("qwen3");
  static inline const QString WHISPER = QStringLiteral("whisper");
  static inline const QString SERVER = QStringLiteral("server");

  QString tts_engine = BUILTIN;          // "builtin", "qwen3" or "server"
  QString recognition_engine = BUILTIN;  // "builtin", "whisper" or "server"
  QString python;                        // empty: "python3" on the search path
  QString models_directory;              // Qwen3-TTS model folders; empty: model ids (downloaded by the package)
  QString whisper_model_file;            // empty: "whisper_models/base.pt" where the program looks for it
  QString tts_server_url;                // the speech server's API base ("http://gpu-box:8000/v1")
  QString tts_server_model;              // empty: no "model" field is sent
  QString recognition_server_url;
  QString recognition_server_model;

  static QStringList tts_engines() { return {BUILTIN, QWEN3, SERVER}; }
  static QStringList recognition_engines() { return {BUILTIN, WHISPER, SERVER}; }
};

EngineChoice engine_choice_from_settings(const AppSettings &settings);

// The servers as engines reach them, with the API key from the environment or the secret store.
ServerEndpoint tts_server_endpoint(const EngineChoice &choice);
ServerEndpoint recognition_server_endpoint(const EngineChoice &choice);

std::shared_ptr<TtsRuntime> make_tts_runtime(const EngineChoice &choice);
// The models folder the speech service's registry uses: only the Qwen3-TTS engine reads one.
QString tts_models_path(const EngineChoice &choice);

using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;
// For "whisper": Whisper when its weights are there and the package imports,
// otherwise the built-in recogniser, with a log line that says why.
RecognizerFactory make_recognizer_factory(const EngineChoice &choice);

// "whisper_models/base.pt" among the installed resources, else in the program's data folder.
QString default_whisper_model_file();

}  // namespace ondrel
