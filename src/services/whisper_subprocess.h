#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "engines/recognition/speech_recognizer.h"
#include "services/core/base_service.h"

namespace ondrel {

class Executor;

// What a transcription gives back.
struct TranscriptionResult {
  QString text;                              // trimmed
  QString language = QStringLiteral("unknown");  // the recogniser's code ("en")
  double confidence = 0.9;
  double duration = 0.0;
  // Set when the transcription failed: what happened and what to do, ready
  // for the user. text is then empty.
  std::optional<QString> error;
  // Set beside a transcript the recogniser is unsure of: what to tell the user.
  std::optional<QString> note;

  bool ok() const { return !error.has_value(); }
};

// Turns a recording into text on a worker thread of its own. Created by the
// controller the first time a transcript is needed, not at start-up.
//
// The recogniser comes from a factory: the built-in one by default, or
// Whisper run by the user's Python package (engines/engine_choice.h), which
// falls back to the built-in one when its weights or package are missing. A
// recogniser's model is loaded on the first transcription and kept until stop().
class WhisperSubprocessService : public BaseService {
  Q_OBJECT

 public:
  using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

  explicit WhisperSubprocessService(QObject *parent = nullptr);
  // Tests hand in their own recogniser.
  explicit WhisperSubprocessService(RecognizerFactory factory, QObject *parent = nullptr);
  ~WhisperSubprocessService() override;

  QCoro::Task<bool> start() override;
  QCoro::Task<bool> stop() override;
  QCoro::Task<HealthResult> health_check() override;

  // Empty |language|: the recogniser decides. Never throws: a failure comes
  // back in the result's |error|. Calls may overlap; each runs on its own
  // worker thread. Works before start() too (nothing needs loading).
  QCoro::Task<TranscriptionResult> transcribe_file(QString file_path, QString language = {},
                                                   bool word_timestamps = false, double temperature = 0.0);

  // Recognisers made from now on come from |factory|; idle ones are dropped.
  void set_recognizer_factory(RecognizerFactory factory);

  // Where the Whisper weights are looked for.
  static QString whisper_weights_path();

 Q_SIGNALS:
  // Share of |file_path| heard so far (0..1), for long recordings.
  void transcription_progress(const QString &file_path, double fraction);

 private:
  struct ProgressRelay;
  struct RecognizerPool;
  void note_runtime_resources();

  RecognizerFactory factory_;
  std::unique_ptr<Executor> executor_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::shared_ptr<ProgressRelay> relay_;
  std::shared_ptr<RecognizerPool> pool_;
  bool weights_reported_ = false;
  bool ffmpeg_reported_ = false;
};

}  // namespace ondrel
