#pragma once

#include <memory>

#include <QString>

#include "engines/recognition/speech_recognizer.h"

namespace ondrel {

// The built-in recogniser: PocketSphinx with its US English model, fed the
// recording as a stream and cut into utterances at pauses, so hours of audio
// take bounded memory. It hears English only and refuses other languages
// rather than answering with English-sounding nonsense.
//
// Loading the model takes most of a second, so an instance keeps it for the
// calls after its first; one call at a time per instance. The decoder and its
// numeric libraries are loaded only by the first transcription, never by a
// process that does not transcribe.
class PocketSphinxRecognizer : public SpeechRecognizer {
 public:
  static QString default_model_folder();  // the portable folder's own copy, else "/usr/share/pocketsphinx/model/en-us"

  explicit PocketSphinxRecognizer(QString model_folder = default_model_folder());
  ~PocketSphinxRecognizer() override;

  RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) override;
  QString engine_name() const override { return QStringLiteral("PocketSphinx"); }

  // Throws RecognitionError naming the language when |language| is set and
  // is not English.
  static void check_language(const QString &language);

 private:
  QString model_folder_;
  std::unique_ptr<SpeechRecognizer> decoder_;
};

}  // namespace ondrel
