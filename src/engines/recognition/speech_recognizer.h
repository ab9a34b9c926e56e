#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>

#include <QString>

namespace ondrel {

// What one recognition call is asked to do.
struct RecognitionRequest {
  QString file_path;
  QString language;  // empty: the recogniser decides
  bool word_timestamps = false;
  double temperature = 0.0;
};

// Progress and cancellation for a call that may run for minutes (a long
// recording). Both may be left empty.
struct RecognitionHooks {
  // Share of the recording heard so far, 0..1; called on the worker thread.
  std::function<void(double fraction)> progress;
  // Polled between blocks of audio; true ends the call with RecognitionCancelled.
  const std::atomic<bool> *cancelled = nullptr;
};

struct RecognitionOutcome {
  QString text;      // as recognised, not yet trimmed
  QString language;  // code the recogniser reports; empty when it reports none
  // What the user should be told beside the text: the recogniser is unsure of it (unclear
  // speech, several voices at once, perhaps another language), or another recogniser than
  // the chosen one made it.
  QString note;
};

// A failure whose text is already fit for the user ("what happened. what to do").
class RecognitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  explicit RecognitionError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class RecognitionCancelled : public RecognitionError {
 public:
  using RecognitionError::RecognitionError;
};

// Turns a recording into text. Blocking: called on a worker thread, one call
// per instance at a time. Failures throw RecognitionError.
class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  virtual RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) = 0;
  // Short name for the log ("PocketSphinx").
  virtual QString engine_name() const = 0;
};

}  // namespace ondrel
