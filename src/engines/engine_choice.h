#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "engines/recognition/speech_recognizer.h"
#include "engines/tts/tts_runtime.h"

namespace ondrel {

struct AppSettings;

// Which engines speak and listen: the built-in ones every machine has, or the
// real Qwen3-TTS and Whisper run by the user's own Python packages.
struct EngineChoice {
  static inline const QString BUILTIN = QStringLiteral("builtin");
  static inline const QString QWEN3 = QStringLiteral("qwen3");
  static inline const QString WHISPER = QStringLiteral("whisper");

  QString tts_engine = BUILTIN;          // "builtin" or "qwen3"
  QString recognition_engine = BUILTIN;  // "builtin" or "whisper"
  QString python;                        // empty: "python3" on the search path
  QString models_directory;              // Qwen3-TTS model folders; empty: model ids (downloaded by the package)
  QString whisper_model_file;            // empty: "whisper_models/base.pt" where the program looks for it

  static QStringList tts_engines() { return {BUILTIN, QWEN3}; }
  static QStringList recognition_engines() { return {BUILTIN, WHISPER}; }
};

EngineChoice engine_choice_from_settings(const AppSettings &settings);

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
