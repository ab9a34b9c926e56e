#pragma once

#include "engines/recognition/speech_recognizer.h"
#include "engines/server/server_connection.h"
#include "engines/server/server_endpoint.h"

namespace ondrel {

// Transcription by an OpenAI-compatible server (vLLM serving Whisper...):
// POST {base}/audio/transcriptions with the recording as multipart form
// data, reading "text" from the JSON answer. Cancelling ends the request in
// flight; faults are RecognitionError with texts for the user.
class ServerRecognizer : public SpeechRecognizer {
 public:
  // Recordings larger than this are refused before sending (servers refuse them anyway).
  static constexpr qint64 kMaxUploadBytes = qint64(200) << 20;

  explicit ServerRecognizer(ServerEndpoint endpoint);

  RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) override;
  QString engine_name() const override { return QStringLiteral("Transcription server"); }

 private:
  ServerEndpoint endpoint_;
  ServerConnection connection_;
};

// The content type a server expects for a recording, by its name.
QByteArray recording_content_type(const QString &file_name);

}  // namespace ondrel
