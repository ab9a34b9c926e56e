// The speech-server engine against the stand-in server: what each request
// carries, streamed and whole answers, every fault a user can meet, Stop in
// the middle of an answer, and the voices list.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engines/server/server_answers.h"
#include "engines/server/server_endpoint.h"
#include "engines/tts/server_tts_engine.h"
#include "support/stand_in_speech_server.h"
#include "utils/executor.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

using test::StandInSpeechServer;

// Expected sizes below are this figure times the number of characters sent, spaces and punctuation
// included.
constexpr size_t kSamplesPerCharacter = 480;  // the stand-in speaks 20 ms per character

// An empty model or key here means neither is sent, as the end of the first test checks.
ServerEndpoint endpoint_of(const StandInSpeechServer &server, const QString &model = {}, const QString &key = {}) {
  ServerEndpoint endpoint;
  endpoint.base_url = server.base_url();
  endpoint.model = model;
  endpoint.api_key = [key] { return key; };
  return endpoint;
}

// The kind is appended to the model name and decides the task_type the requests carry, as the
// expected bodies in the first test show. The other three arguments are passed to load_model
// unchanged.
std::shared_ptr<TtsModel> load(const ServerEndpoint &endpoint, const QString &kind = QStringLiteral("CustomVoice")) {
  ServerTtsRuntime runtime(endpoint);
  return runtime.load_model(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-") + kind, QStringLiteral("cpu"),
                            QStringLiteral("bfloat16"), QString());
}

// The stand-in's 440 Hz tone, as the engine must return it.
void expect_tone(const GeneratedAudio &audio, size_t samples) {
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  // ASSERT stops at a wrong length, so the loop below never reads past the end.
  ASSERT_EQ(audio.samples.size(), samples);
  for (size_t n = 0; n < samples; n += 97) {
    // Each expected value is the sine scaled to 16000, truncated toward zero by int as a 16-bit
    // sample would be, then divided by 32768. The peak is about 16000 / 32768 ≈ 0.49, and the 1e-4
    // tolerance allows for rounding.
    const float expected = float(int(16000 * std::sin(2 * M_PI * 440 * double(n) / 24000.0))) / 32768.0f;
    ASSERT_NEAR(audio.samples[n], expected, 1e-4) << "sample " << n;
  }
}

// Only a SpeechEngineFault gives its text as is. Any other exception is labelled, so the phrase
// searches that follow fail and print what was thrown.
std::string fault_text(const std::function<void()> &call) {
  try {
    call();
  } catch (const SpeechEngineFault &e) {
    return e.what();
  } catch (const std::exception &e) {
    return std::string("not a SpeechEngineFault: ") + e.what();
  }
  return "no failure";
}

TEST(ServerTtsEngine, EachTaskTypeSendsItsBodyAndTheKeyAsBearer) {
  StandInSpeechServer server({QStringLiteral("--key"), QStringLiteral("sk-test-123")});
  ASSERT_TRUE(server.started());
  const auto endpoint = endpoint_of(server, QStringLiteral("qwen3-tts"), QStringLiteral("sk-test-123"));
  QTemporaryDir dir;
  const QString reference = dir.filePath(QStringLiteral("reference.wav"));
  ASSERT_TRUE(write_wav_file(reference, std::vector<float>(2400, 0.25f), 24000));
  QFile reference_file(reference);
  ASSERT_TRUE(reference_file.open(QIODevice::ReadOnly));
  // The reference is expected as a data URL that holds the whole WAV file, header included, in
  // base64.
  const std::string reference_url = "data:audio/wav;base64," + reference_file.readAll().toBase64().toStdString();

  struct Case {
    const char *name;
    QString kind;
    std::function<GeneratedAudio(TtsModel &)> call;
    nlohmann::json expected;
  };
  // Each case pairs a call with the exact JSON body it must send; every body asks for streamed
  // pcm.
  const std::vector<Case> cases{
      {"custom voice with an emotion", QStringLiteral("CustomVoice"),
       [](TtsModel &m) {
         return m.generate_custom_voice(QStringLiteral("Hello there."), QStringLiteral("English"), QStringLiteral("Vivian"),
                                        QStringLiteral("Speak happily"));
       },
       {{"input", "Hello there."}, {"model", "qwen3-tts"}, {"task_type", "CustomVoice"}, {"language", "English"},
        {"response_format", "pcm"}, {"stream", true}, {"voice", "vivian"}, {"instructions", "Speak happily"}}},
      {"custom voice, no instruction, language left to the model", QStringLiteral("CustomVoice"),
       [](TtsModel &m) {
         // "Auto" leaves language out of the body, and std::nullopt leaves out instructions. The
         // voice is sent in lower case, so "Uncle_Fu" becomes "uncle_fu".
         return m.generate_custom_voice(QStringLiteral("Plain."), QStringLiteral("Auto"), QStringLiteral("Uncle_Fu"),
                                        std::nullopt);
       },
       {{"input", "Plain."}, {"model", "qwen3-tts"}, {"task_type", "CustomVoice"}, {"response_format", "pcm"},
        {"stream", true}, {"voice", "uncle_fu"}}},
      {"voice design", QStringLiteral("VoiceDesign"),
       [](TtsModel &m) {
         // The last argument does not appear in the expected body, which is compared whole.
         return m.generate_voice_design(QStringLiteral("Designed."), QStringLiteral("German"),
                                        QStringLiteral("a deep calm narrator"), 2);
       },
       {{"input", "Designed."}, {"model", "qwen3-tts"}, {"task_type", "VoiceDesign"}, {"language", "German"},
        {"response_format", "pcm"}, {"stream", true}, {"instructions", "a deep calm narrator"}}},
      {"clone with a transcript", QStringLiteral("Base"),
       [&](TtsModel &m) {
         return m.generate_voice_clone(QStringLiteral("Cloned."), QStringLiteral("English"), reference,
                                       QStringLiteral("what the reference says"), false);
       },
       {{"input", "Cloned."}, {"model", "qwen3-tts"}, {"task_type", "Base"}, {"language", "English"},
        {"response_format", "pcm"}, {"stream", true}, {"ref_audio", reference_url},
        {"ref_text", "what the reference says"}, {"x_vector_only_mode", false}}},
      {"clone from the voice alone", QStringLiteral("Base"),
       [&](TtsModel &m) {
         // An empty transcript is still sent, as an empty ref_text, together with
         // x_vector_only_mode true.
         return m.generate_voice_clone(QStringLiteral("X only."), QStringLiteral("Auto"), reference, QString(), true);
       },
       {{"input", "X only."}, {"model", "qwen3-tts"}, {"task_type", "Base"}, {"response_format", "pcm"},
        {"stream", true}, {"ref_audio", reference_url}, {"ref_text", ""}, {"x_vector_only_mode", true}}},
  };
  for (const Case &c : cases) {
    // Each case loads a fresh model of its own kind against the same server.
    auto model = load(endpoint, c.kind);
    const GeneratedAudio audio = c.call(*model);
    const auto sent = server.requests("/audio/speech").back();
    // The whole body must match, so any extra or missing field fails the case.
    EXPECT_EQ(sent["json"], c.expected) << c.name;
    EXPECT_EQ(sent["authorization"], "Bearer sk-test-123") << c.name;
    // For example, "Hello there." has 12 characters, so 12 × 480 = 5760 samples are expected.
    expect_tone(audio, kSamplesPerCharacter * c.expected["input"].get<std::string>().size());
  }

  // No model and no key set: neither is sent.
  StandInSpeechServer open_server;
  ASSERT_TRUE(open_server.started());
  // endpoint_of(open_server) sets no model and an empty key.
  load(endpoint_of(open_server))->generate_custom_voice(QStringLiteral("Hi."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt);
  const auto sent = open_server.requests("/audio/speech").back();
  EXPECT_FALSE(sent["json"].contains("model"));
  EXPECT_TRUE(sent["authorization"].is_null());
}

TEST(ServerTtsEngine, StreamedWholeAndWavAnswersGiveTheSameAudioAndStreamedPiecesArriveOnTheWay) {
  const QString text = QStringLiteral("A sentence long enough for several pieces.");
  // The same text is asked for under three answer modes, and the returned audio must be identical
  // in each.
  for (const char *mode : {"stream", "whole", "wav"}) {
    StandInSpeechServer server({QStringLiteral("--mode"), QString::fromLatin1(mode)});
    ASSERT_TRUE(server.started());
    auto model = load(endpoint_of(server));
    std::vector<std::vector<float>> pieces;
    GeneratedAudio audio;
    {
      // The sink exists only within this block, so it collects the pieces of this one call; each
      // piece must report 24000 Hz.
      ScopedAudioPieceSink sink([&pieces](const std::vector<float> &samples, int rate) {
        EXPECT_EQ(rate, 24000);
        pieces.push_back(samples);
      });
      audio = model->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
    }
    // The text is one sentence of 42 characters, so 42 × 480 = 20160 samples.
    expect_tone(audio, kSamplesPerCharacter * size_t(text.size()));
    // The pieces, in order, are the audio the call returns.
    std::vector<float> joined;
    for (const auto &piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    // Joined in order, the pieces must equal the returned samples exactly, so no piece may be
    // dropped, repeated or reordered.
    EXPECT_EQ(joined, audio.samples) << mode;
    // Only a streamed answer must come in more than one piece; whole and wav answers may arrive as
    // one.
    if (std::string(mode) == "stream") EXPECT_GT(pieces.size(), 1u) << "a streamed answer is handed out as it arrives";
  }
}

TEST(ServerTtsEngine, FaultsAreSaidPlainly) {
  struct Case {
    const char *name;
    QStringList arguments;
    QString key;
    std::vector<std::string> said;
  };
  // Each case lists the server's arguments, the key the engine sends, and phrases that must all
  // appear in the fault text. The wrong-key text must also name ONDREL_SERVER_API_KEY, and the
  // cut-off text must say how much speech was played.
  const std::vector<Case> cases{
      {"wrong key", {QStringLiteral("--key"), QStringLiteral("right")}, QStringLiteral("wrong"),
       {"refused the request (401", "Invalid API key", "ONDREL_SERVER_API_KEY"}},
      {"server error with its own message", {QStringLiteral("--mode"), QStringLiteral("status"), QStringLiteral("--status"), QStringLiteral("503")}, {},
       {"The speech server failed (503", "The model is not loaded"}},
      {"unknown voice", {QStringLiteral("--mode"), QStringLiteral("status"), QStringLiteral("--status"), QStringLiteral("400"),
                         QStringLiteral("--message"), QStringLiteral("Voice 'ryan' is not supported")}, {},
       {"did not accept the request (400", "Voice 'ryan' is not supported"}},
      {"an HTML page in place of audio", {QStringLiteral("--mode"), QStringLiteral("html")}, {},
       {"answered with text/html instead of audio", "OpenAI-compatible speech server"}},
      {"cut off in the middle", {QStringLiteral("--mode"), QStringLiteral("cut")}, {},
       {"stopped in the middle of its answer", "0.3 s of speech had arrived and was played", "the rest of the text was not spoken"}},
  };
  for (const Case &c : cases) {
    StandInSpeechServer server(c.arguments);
    ASSERT_TRUE(server.started());
    // No model is set, and the key is empty except in the wrong-key case.
    auto model = load(endpoint_of(server, {}, c.key));
    const std::string text = fault_text([&] {
      model->generate_custom_voice(QStringLiteral("A sentence of some length here."), QStringLiteral("English"),
                                   QStringLiteral("Ryan"), std::nullopt);
    });
    for (const auto &words : c.said) EXPECT_NE(text.find(words), std::string::npos) << c.name << ": " << text;
  }

  // Nobody listening on the port.
  int free_port = 0;
  {
    StandInSpeechServer gone;
    ASSERT_TRUE(gone.started());
    free_port = gone.port();
  }
  // A default endpoint with only an address. The fault text must point the user to the engine
  // settings.
  ServerEndpoint down;
  down.base_url = QStringLiteral("http://127.0.0.1:%1/v1").arg(free_port);
  const std::string refused = fault_text([&] {
    load(down)->generate_custom_voice(QStringLiteral("Hi."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt);
  });
  EXPECT_NE(refused.find("could not be reached"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Settings > TTS > Engines"), std::string::npos) << refused;

  // Connected, then silence: the idle limit ends the request with a clear text.
  StandInSpeechServer silent({QStringLiteral("--mode"), QStringLiteral("silent")});
  ASSERT_TRUE(silent.started());
  ServerEndpoint impatient = endpoint_of(silent);
  // An idle limit of 1000 ms is reported as "1 s" in the message.
  impatient.limits.idle = std::chrono::milliseconds(1000);
  const std::string idle = fault_text([&] {
    load(impatient)->generate_custom_voice(QStringLiteral("Hi."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt);
  });
  EXPECT_NE(idle.find("sent nothing for 1 s"), std::string::npos) << idle;

  // HTTPS with a certificate nobody vouches for: an error, never ignored, and nothing is sent.
  StandInSpeechServer untrusted({QStringLiteral("--tls"), StandInSpeechServer::untrusted_certificate()});
  ASSERT_TRUE(untrusted.started());
  // The TLS server is reached over https, so the fault comes from certificate checking and not
  // from a wrong scheme.
  ASSERT_TRUE(untrusted.base_url().startsWith(QStringLiteral("https://")));
  const std::string tls = fault_text([&] {
    load(endpoint_of(untrusted))->generate_custom_voice(QStringLiteral("Hi."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt);
  });
  EXPECT_NE(tls.find("The secure connection to the speech server"), std::string::npos) << tls;
  EXPECT_NE(tls.find("certificate errors are never ignored"), std::string::npos) << tls;
  // No request was recorded, so the text was never sent over the untrusted connection.
  EXPECT_TRUE(untrusted.requests().empty());

  // Addresses that cannot work are refused before anything is sent.
  for (const char *address : {"", "ftp://host/v1", "gpu-box:8000", "http://user:pw@host/v1"}) {
    ServerEndpoint bad;
    bad.base_url = QString::fromLatin1(address);
    EXPECT_NE(fault_text([&] { load(bad); }).find("cannot be used"), std::string::npos) << address;
  }
}

TEST(ServerTtsEngine, InterruptEndsTheRequestInFlightAndTheServerSeesItGo) {
  // The server sends its answer in two parts and holds the second back by the --delay setting,
  // which leaves time for the interrupt.
  StandInSpeechServer server({QStringLiteral("--mode"), QStringLiteral("split"), QStringLiteral("--delay"), QStringLiteral("2")});
  ASSERT_TRUE(server.started());
  auto model = load(endpoint_of(server));
  size_t heard = 0;
  bool cancelled = false;
  {
    ScopedAudioPieceSink sink([&](const std::vector<float> &samples, int) {
      heard += samples.size();
      // interrupt is called from inside the sink on the first piece, while generate_custom_voice
      // is still running.
      model->interrupt();  // Stop as soon as the first sound arrives
    });
    // The interrupt must end the call with TaskCancelledError; any other exception escapes and
    // fails the test.
    try {
      model->generate_custom_voice(QStringLiteral("A long sentence that the server sends in two parts."),
                                   QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
    } catch (const TaskCancelledError &) {
      cancelled = true;
    }
  }
  EXPECT_TRUE(cancelled);
  EXPECT_GT(heard, 0u);
  // The limit is 0.4 × 24000 = 9600 samples: at most the first part, and none of the delayed
  // second.
  EXPECT_LE(heard, size_t(0.4 * 24000)) << "only the part sent before Stop arrived";
  // Waits for the server's log to record client_gone, which shows the connection was closed rather
  // than read to its end.
  EXPECT_TRUE(server.wait_for_entry([](const nlohmann::json &e) { return e.value("event", "") == "client_gone"; }))
      << "the request was really dropped, not read to its end";
  // The model still works for the next sentence.
  EXPECT_FALSE(model->generate_custom_voice(QStringLiteral("Next."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt)
                   .samples.empty());
}

TEST(ServerTtsEngine, VoicesListFromTheServer) {
  StandInSpeechServer server({QStringLiteral("--voices"), QStringLiteral("vivian"), QStringLiteral("ryan")});
  ASSERT_TRUE(server.started());
  ServerConnection connection;
  // One ServerConnection serves both fetches.
  EXPECT_EQ(fetch_server_voices(connection, endpoint_of(server)), (QStringList{QStringLiteral("vivian"), QStringLiteral("ryan")}));

  StandInSpeechServer without({QStringLiteral("--voices")});
  ASSERT_TRUE(without.started());
  // An empty --voices list gives a 404, and that status must appear in the fault text.
  EXPECT_NE(fault_text([&] { fetch_server_voices(connection, endpoint_of(without)); }).find("(404"), std::string::npos);

  struct Case {
    const char *body;
    QStringList voices;
  };
  // The parser accepts a bare array, a "voices" list of objects naming each voice by name or
  // voice_id, or a "data" list by id. Objects with neither field are dropped and duplicates are
  // kept once. A field of the wrong type, or a body that is not JSON, gives an empty list rather
  // than a fault.
  const Case cases[] = {
      {R"(["a","b"])", {QStringLiteral("a"), QStringLiteral("b")}},
      {R"({"voices":[{"name":"a"},{"voice_id":"b"},{"other":1}]})", {QStringLiteral("a"), QStringLiteral("b")}},
      {R"({"data":[{"id":"a"},{"id":"a"}]})", {QStringLiteral("a")}},
      {R"({"voices":"nope"})", {}},
      {"not json", {}},
  };
  // parse_voice_list needs no server, so each body is fed to it directly.
  for (const Case &c : cases) EXPECT_EQ(parse_voice_list(QByteArray(c.body)), c.voices) << c.body;
}

}  // namespace
}  // namespace ondrel
