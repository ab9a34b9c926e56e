// The speech service on the speech-server engine (stand-in server): a
// sentence starts playing while the server still sends it, Stop in the
// middle of an answer ends the request in flight and sends no more
// sentences, server faults reach the user once, with the server's own words
// and without a second try, and a voice saved as prompts is spoken from the
// recording it was made from.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include "engines/tts/embedding_file.h"
#include "engines/tts/server_tts_engine.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/stand_in_speech_server.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

using test::StandInSpeechServer;

class ServerSpeechServiceTest : public ::testing::Test {
 protected:
  // The chunk callback is installed only after start() has finished, so chunks_ holds what the
  // tests' own generate calls produce.
  void start(const StandInSpeechServer &server) {
    ASSERT_TRUE(server.started());
    ServerEndpoint endpoint;
    endpoint.base_url = server.base_url();
    // The cache folder sits inside dir_, so it is removed along with the temporary directory.
    service_ = std::make_unique<QwenTTSService>(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(),
                                                dir_.filePath(QStringLiteral("cache")), 1, QStringLiteral("quality"),
                                                std::make_shared<ServerTtsRuntime>(endpoint));
    ASSERT_TRUE(test::run(service_->start()));
    service_->set_audio_chunk_ready_callback([this](const AudioChunk &chunk) { chunks_.push_back(chunk); });
  }
  // A test that failed before start() created a service leaves service_ null, and then there is
  // nothing to stop.
  void TearDown() override {
    if (service_) test::run(service_->stop());
  }

  // Members are destroyed in reverse order, so service_ goes before dir_ and the cache folder
  // outlives the service.
  QTemporaryDir dir_;
  std::unique_ptr<QwenTTSService> service_;
  std::vector<AudioChunk> chunks_;
};

// In split mode the server sends each sentence in two parts, 3 s apart; the test needs the first
// part to reach playback on its own.
TEST_F(ServerSpeechServiceTest, TheFirstPartOfASentencePlaysWhileTheServerIsStillSending) {
  StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("split"), QStringLiteral("--delay"), QStringLiteral("3")});
  start(server);
  const QString text = QStringLiteral("One sentence that arrives in two parts.");
  auto task = service_->generate_custom_voice(text, QStringLiteral("Ryan"), QStringLiteral("English"));
  const QwenTTSResponse response = test::run(std::move(task));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  ASSERT_GE(chunks_.size(), 2u);
  // The first 0.4 s came as a piece of its own, before the sentence was complete.
  EXPECT_FALSE(chunks_.front().is_final);
  // 0.4 s at 24000 samples a second is 9600 samples.
  EXPECT_EQ(chunks_.front().audio_data.size(), size_t(0.4 * 24000));
  EXPECT_TRUE(chunks_.back().is_final);
  size_t played = 0;
  for (const auto &chunk : chunks_) played += chunk.audio_data.size();
  EXPECT_EQ(played, size_t(480 * text.size())) << "every sample played once";
  EXPECT_EQ(response.audio_data.size(), played);
  ASSERT_TRUE(response.first_chunk_latency.has_value());
  ASSERT_TRUE(response.generation_time_seconds.has_value());
  // The server waits 3 s between the parts: the first sound came well before the end.
  EXPECT_LT(*response.first_chunk_latency, *response.generation_time_seconds - 2.0)
      << "measured at the first piece, not at the end of the sentence";
}

TEST_F(ServerSpeechServiceTest, StopDuringAStreamedAnswerEndsTheRequestAndSendsNoMoreSentences) {
  StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("split"), QStringLiteral("--delay"), QStringLiteral("2")});
  start(server);
  // This replaces the fixture's callback, so the cancel happens inside the delivery of the first
  // chunk, as a Stop from playback would.
  service_->set_audio_chunk_ready_callback([this](const AudioChunk &chunk) {
    chunks_.push_back(chunk);
    if (chunks_.size() == 1) service_->cancel_generation();  // the user presses Stop on the first sound
  });
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("The first sentence is here. The second sentence never gets asked for."), QStringLiteral("Ryan"),
      QStringLiteral("English")));
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.error_message, QStringLiteral("Generation was cancelled"));
  EXPECT_EQ(service_->get_generation_state(), GenerationState::CANCELLED);
  // One request was made for the first sentence, and the second sentence was never requested.
  EXPECT_EQ(server.requests("/audio/speech").size(), 1u);
  // The server logs client_gone when the connection is dropped; waiting for that entry shows the
  // cancel ended the open request rather than letting it finish.
  EXPECT_TRUE(server.wait_for_entry([](const nlohmann::json &e) { return e.value("event", "") == "client_gone"; }));
  // Counting again after client_gone catches any request, retry or next sentence, that arrived
  // after the cancel.
  EXPECT_EQ(server.requests("/audio/speech").size(), 1u) << "no retry and no next sentence after Stop";
}

// In status mode the server answers with status 500 and the given message for every request.
TEST_F(ServerSpeechServiceTest, AServerFaultIsReportedOnceWithTheServersWordsAndNotRetried) {
  StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("status"), QStringLiteral("--status"),
                              QStringLiteral("500"), QStringLiteral("--message"), QStringLiteral("CUDA out of memory on the server")});
  start(server);
  std::vector<QString> failures;
  service_->set_generation_failed_callback([&](const QString &text) { failures.push_back(text); });
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("First sentence here. Second sentence here."), QStringLiteral("Ryan"), QStringLiteral("English")));
  EXPECT_FALSE(response.success);
  // The server's words, not the local "not enough memory" guess its text would map to.
  EXPECT_TRUE(response.error_message.startsWith(QStringLiteral("The speech server failed (500"))) << response.error_message.toStdString();
  EXPECT_TRUE(response.error_message.contains(QStringLiteral("CUDA out of memory on the server")));
  // Two sentences, yet only one failure callback: the first fault ends the whole request.
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(server.requests("/audio/speech").size(), 1u) << "a server fault is not retried as a batch";

  // Batch requests report it the same way.
  const QwenTTSResponse batch = test::run(service_->generate_custom_voice(
      QStringLiteral("Batch."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_TRUE(batch.error_message.startsWith(QStringLiteral("The speech server failed (500")));
}

// In cut mode the server breaks off partway through the first sentence.
TEST_F(ServerSpeechServiceTest, ASentenceCutOffKeepsWhatWasHeardAndSaysTheRestFailed) {
  StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("cut")});
  start(server);
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("A sentence the server stops sending halfway. And a second one."), QStringLiteral("Ryan"),
      QStringLiteral("English")));
  EXPECT_FALSE(response.success);
  EXPECT_TRUE(response.error_message.contains(QStringLiteral("was played; the rest of the text was not spoken")))
      << response.error_message.toStdString();
  size_t played = 0;
  for (const auto &chunk : chunks_) played += chunk.audio_data.size();
  // 0.3 s at 24000 samples a second is 7200 samples, each delivered to playback once.
  EXPECT_EQ(played, size_t(0.3 * 24000)) << "what arrived was handed to playback, once";
  EXPECT_EQ(server.requests("/audio/speech").size(), 1u) << "no retry that would say the start twice";
}

TEST_F(ServerSpeechServiceTest, AVoiceSavedAsPromptsIsSpokenFromItsSourceRecording) {
  StandInSpeechServer server;
  start(server);
  const QString voice = dir_.filePath(QStringLiteral("voice"));
  VoiceClonePromptItem item;
  // The embedding's values do not matter here; the test checks only what the request carries.
  item.ref_spk_embedding.assign(2048, 0.01f);
  item.ref_text = QStringLiteral("what the recording says");
  // The embedding goes under the "neutral" folder of the voice, and the recording lies beside that
  // folder's version subfolder.
  save_embedding_file(item, voice + QStringLiteral("/neutral/1.7/embedding.pt"));
  const QString source = voice + QStringLiteral("/neutral/source_audio.wav");
  // 4800 samples at 24000 Hz is a recording of 0.2 s.
  ASSERT_TRUE(write_wav_file(source, std::vector<float>(4800, 0.2f), 24000));

  const QwenTTSResponse spoken = test::run(service_->generate_with_embedding(
      QStringLiteral("Spoken in the saved voice."), voice, QStringLiteral("English"), {}, {}, QStringLiteral("neutral")));
  ASSERT_TRUE(spoken.success) << spoken.error_message.toStdString();
  // This is the JSON body of the latest request to /audio/speech.
  const auto sent = server.requests("/audio/speech").back()["json"];
  EXPECT_EQ(sent["task_type"], "Base");
  EXPECT_EQ(sent["ref_text"], "what the recording says");
  EXPECT_EQ(sent["x_vector_only_mode"], false);
  QFile recording(source);
  ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
  // The reference audio is the WAV file's exact bytes in base64 inside a data URI, so the
  // recording is sent as stored, not re-encoded.
  EXPECT_EQ(sent["ref_audio"], "data:audio/wav;base64," + recording.readAll().toBase64().toStdString());

  // Without its recording the voice cannot be spoken by a server, and the user is told why.
  ASSERT_TRUE(QFile::remove(source));
  const QwenTTSResponse refused = test::run(service_->generate_with_embedding(
      QStringLiteral("Not spoken."), voice, QStringLiteral("English"), {}, {}, QStringLiteral("neutral")));
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.error_message.contains(QStringLiteral("clones only from recordings"))) << refused.error_message.toStdString();
  // The count is still 1: the refusal happens before any request reaches the server.
  EXPECT_EQ(server.requests("/audio/speech").size(), 1u);
}

}  // namespace
}  // namespace ondrel
