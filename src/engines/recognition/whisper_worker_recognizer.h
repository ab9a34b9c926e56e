#pragma once

#include <memory>

#include "engines/recognition/speech_recognizer.h"
#include "engines/workers/worker_process.h"

namespace ondrel {

// Recognition by the user's "openai-whisper" package in a worker process
// (resources/workers/whisper_worker.py), with the weights file "base.pt".
// Recognisers made for one service share one worker, which keeps the model
// loaded between calls and ends when the last of them is gone.
class WhisperWorkerRecognizer : public SpeechRecognizer {
 public:
  // A long recording on a processor takes minutes; a worker silent for longer is hung.
  static constexpr WorkerProcess::Milliseconds kSilenceLimit{900000};

  WhisperWorkerRecognizer(QString python, QString model_file, std::shared_ptr<WorkerProcess> worker);

  RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) override;
  QString engine_name() const override { return QStringLiteral("Whisper"); }

  // Empty when Whisper can run here; otherwise why not (no weights, no
  // Python, no package), in words for the log. Starts the worker.
  QString unavailable_reason();

 private:
  nlohmann::json call(nlohmann::json request);

  QString python_;
  QString model_file_;
  std::shared_ptr<WorkerProcess> worker_;
};

// A worker for Whisper recognisers (not started until the first call).
std::shared_ptr<WorkerProcess> make_whisper_worker(const QString &python,
                                                   WorkerProcess::Milliseconds stop_grace = WorkerProcess::kDefaultStopGrace);

}  // namespace ondrel
