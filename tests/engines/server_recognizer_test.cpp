// The transcription-server recogniser against the stand-in server: the form
// it sends, the text it reads back, and its faults as the user reads them.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engines/recognition/server_recognizer.h"
#include "support/stand_in_speech_server.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

using test::StandInSpeechServer;

// The key is wrapped in a callable that returns the captured copy; with the default empty key, the
// first test expects no authorization header to reach the server.
ServerEndpoint endpoint_of(const QString &base_url, const QString &key = {}) {
  ServerEndpoint endpoint;
  endpoint.base_url = base_url;
  endpoint.api_key = [key] { return key; };
  return endpoint;
}

// Turns the outcome of transcribe into one string. A cancellation gets the "cancelled: " prefix so
// it can be told apart from a RecognitionError. A call that throws nothing gives "no failure",
// which matches none of the searched phrases, so a missing fault still fails the check.
std::string failure_of(ServerRecognizer &recognizer, const RecognitionRequest &request, const RecognitionHooks &hooks = {}) {
  try {
    recognizer.transcribe(request, hooks);
  } catch (const RecognitionCancelled &e) {
    return std::string("cancelled: ") + e.what();
  } catch (const RecognitionError &e) {
    return e.what();
  }
  return "no failure";
}

TEST(ServerRecognizer, SendsTheRecordingAsAFormAndReadsTheText) {
  StandInSpeechServer server;
  ASSERT_TRUE(server.started());
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("take.wav"));
  // 8000 samples at 16000 Hz is half a second at a constant level.
  ASSERT_TRUE(write_wav_file(recording, std::vector<float>(8000, 0.1f), 16000));
  ServerRecognizer recognizer(endpoint_of(server.base_url()));
  double progress = 0.0;
  RecognitionHooks hooks;
  hooks.progress = [&](double fraction) { progress = fraction; };
  RecognitionRequest request;
  request.file_path = recording;
  const RecognitionOutcome outcome = recognizer.transcribe(request, hooks);
  // The answer names the file and its size in bytes, so a match shows that the upload kept the
  // file name and every byte.
  EXPECT_EQ(outcome.text, QStringLiteral("heard take.wav of %1 bytes").arg(QFileInfo(recording).size()));
  EXPECT_EQ(progress, 1.0);
  // at(0) throws when nothing was recorded, so an absent request fails the test instead of reading
  // an empty entry.
  const auto sent = server.requests("/audio/transcriptions").at(0);
  EXPECT_EQ(sent["form"]["file"]["filename"], "take.wav");
  EXPECT_EQ(sent["form"]["response_format"], "json");
  // An unset model, an unknown language and an empty key each leave their field out of the request
  // rather than sending it empty.
  EXPECT_FALSE(sent["form"].contains("model")) << "no model set, none sent";
  EXPECT_FALSE(sent["form"].contains("language")) << "no language known, none sent";
  EXPECT_TRUE(sent["authorization"].is_null());
}

TEST(ServerRecognizer, FaultsAreSaidPlainly) {
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("take.wav"));
  ASSERT_TRUE(write_wav_file(recording, std::vector<float>(8000, 0.1f), 16000));
  RecognitionRequest request;
  request.file_path = recording;

  StandInSpeechServer locked({QStringLiteral("--key"), QStringLiteral("right")});
  ASSERT_TRUE(locked.started());
  ServerRecognizer wrong_key(endpoint_of(locked.base_url(), QStringLiteral("wrong")));
  const std::string refused = failure_of(wrong_key, request);
  EXPECT_NE(refused.find("The transcription server refused the request (401"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Invalid API key"), std::string::npos) << refused;

  // The port is taken from a server that is destroyed at the end of the block, so nothing listens
  // on it afterwards.
  int free_port = 0;
  {
    StandInSpeechServer gone;
    ASSERT_TRUE(gone.started());
    free_port = gone.port();
  }
  ServerRecognizer down(endpoint_of(QStringLiteral("http://127.0.0.1:%1/v1").arg(free_port)));
  EXPECT_NE(failure_of(down, request).find("could not be reached"), std::string::npos);

  RecognitionRequest missing;
  missing.file_path = dir.filePath(QStringLiteral("nothing.wav"));
  // The server is unreachable here, yet the message is about the file, so a missing file is
  // reported ahead of any connection error.
  EXPECT_NE(failure_of(down, missing).find("was not found"), std::string::npos);

  std::atomic<bool> cancelled{true};
  RecognitionHooks hooks;
  hooks.cancelled = &cancelled;
  // rfind with position 0 matches only at the start, so this holds only when the text begins with
  // the cancellation prefix. The flag is already set and the server is unreachable, and
  // cancellation is what the call must report.
  EXPECT_EQ(failure_of(down, request, hooks).rfind("cancelled: ", 0), 0u);

  ServerRecognizer no_address(endpoint_of(QString()));
  EXPECT_NE(failure_of(no_address, request).find("no server address is set"), std::string::npos);
}

}  // namespace
}  // namespace ondrel
