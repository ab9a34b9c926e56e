/*
 * Drives QwenTTSService against a scripted runtime and checks what reaches the caller and what
 * reaches the runtime. The fixture's make() wires each service to a ScriptedRuntime that shares
 * the fixture's RuntimeScript. The runtime records in that script the model ids it loads, the
 * texts it generates, the last instruction and the x-vector flag, and it takes queued load and
 * generation failures from it. Each test queues failures or sets callbacks, drives the service's
 * coroutines to completion with test::run, then compares the response, the callback traces and the
 * script's records. The replay file goes to the cache directory and test inputs go to files.
 */
#include <gtest/gtest.h>

#include "models/emotion_preset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <qcoro/qcorotimer.h>

#include <optional>

#include "engines/tts/speech_synthesizers.h"
#include "models/emotion_preset.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/private_runtime_dir.h"
#include "tts_test_runtime.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

class QwenTTSServiceTest : public ::testing::Test {
 protected:
  // Every service built here shares the fixture's one script, so several services in one test
  // write to the same records. Pass start = false to get a service that is still stopped, as the
  // lifecycle test needs.
  std::unique_ptr<QwenTTSService> make(const QString &tier = QStringLiteral("quality"), bool start = true) {
    auto service = std::make_unique<QwenTTSService>(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(),
                                                    cache.path(), 1, tier,
                                                    std::make_shared<test::ScriptedRuntime>(script));
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void. A failed start is recorded, but the service is still returned.
    if (start) EXPECT_TRUE(test::run(service->start()));
    return service;
  }
  // A real recording from another synthesiser.
  QString reference(const QString &name = QStringLiteral("reference.wav")) {
    // Real synthesised speech gives the clone path audio with spoken content. The sentence matches
    // the transcript passed in the clone test, so the transcript-mode call describes this
    // recording.
    const RawSpeech speech = espeak_synthesize(QStringLiteral("Every morning I walk along the river with my dog."),
                                               QStringLiteral("en-us+f3"), 150, 65, 50);
    const QString path = files.filePath(name);
    // If the write fails, the failure is recorded but the path is still returned, so the test goes
    // on with a missing file.
    EXPECT_TRUE(write_wav_file(path, speech.samples, speech.sample_rate_hz));
    return path;
  }
  // The service writes its replay file into cache, and test inputs go into files. Keeping them
  // apart means a count of cache's entries sees only what the service left behind.
  QTemporaryDir cache, files;
  // gtest builds a new fixture for each test, so every test starts with an empty script. Within
  // one test, records accumulate or are overwritten across requests.
  std::shared_ptr<test::RuntimeScript> script = std::make_shared<test::RuntimeScript>();
};

TEST_F(QwenTTSServiceTest, LifecycleAndHealth) {
  auto service = make(QStringLiteral("quality"), false);
  // The service was built with start = false, so the health check must report it as not running
  // and return an error with all three user-facing fields filled in.
  auto [healthy, error] = test::run(service->health_check());
  EXPECT_FALSE(healthy);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, QStringLiteral("SERVICE_NOT_RUNNING"));
  EXPECT_EQ(error->user_message, QStringLiteral("TTS service is not running"));
  EXPECT_EQ(error->suggested_action, QStringLiteral("Start the TTS service"));
  // The arguments are text, speaker, language, instruction, emotion preset and a streaming flag;
  // false asks for a single batch. The request is refused before any model is touched.
  const auto refused = test::run(service->generate_custom_voice(QStringLiteral("Hello there."), QStringLiteral("Ryan"),
                                                                QStringLiteral("Auto"), {}, {}, false));
  EXPECT_EQ(refused.error_message, QStringLiteral("TTS service is not running. Please wait for the service to start."));
  EXPECT_EQ(service->get_last_error()->code, TTSErrorCode::SERVICE_NOT_RUNNING);

  int healthy_calls = 0;
  // The callback is set before start, so its one expected call proves that start reports HEALTHY
  // exactly once, with no message.
  service->set_health_status_callback([&](ServiceHealthStatus status, const std::optional<QString> &message) {
    EXPECT_EQ(status, ServiceHealthStatus::HEALTHY);
    EXPECT_FALSE(message);
    ++healthy_calls;
  });
  EXPECT_TRUE(test::run(service->start()));
  EXPECT_EQ(healthy_calls, 1);
  EXPECT_TRUE(test::run(service->health_check()).first);
  // Starting does not load a model. Loading happens on the first request, as the streaming test's
  // first "loading:" event shows.
  EXPECT_TRUE(script->loaded_ids.isEmpty()) << "start loads nothing";
  EXPECT_TRUE(test::run(service->stop()));
  EXPECT_EQ(service->status(), ServiceStatus::STOPPED);
  EXPECT_FALSE(test::run(service->health_check()).first);
  // A restarted service speaks again.
  EXPECT_TRUE(test::run(service->start()));
  // A stop followed by a start must leave the service able to generate again, not stuck in
  // STOPPED.
  EXPECT_TRUE(test::run(service->generate_custom_voice(QStringLiteral("Back again."), QStringLiteral("Ryan"),
                                                       QStringLiteral("English"), {}, {}, false))
                  .success);
}

TEST_F(QwenTTSServiceTest, InstructionIsDroppedInSmallTierAndPassedInQuality) {
  // "small" is listed first, so no earlier request can have set last_instruction when the small
  // tier's absence check runs.
  for (const QString tier : {QStringLiteral("small"), QStringLiteral("quality")}) {
    auto service = make(tier);
    const auto response = test::run(service->generate_custom_voice(QStringLiteral("Good morning to you."), QStringLiteral("Ryan"),
                                                                   QStringLiteral("English"), {}, QStringLiteral("happy"), false));
    ASSERT_TRUE(response.success) << response.error_message.toStdString();
    if (tier == QLatin1String("small"))
      EXPECT_FALSE(script->last_instruction.has_value());
    else
      EXPECT_EQ(script->last_instruction, EmotionPreset::from_id(QStringLiteral("happy"))->instruct);
  }
  // Neutral replaces an instruction with the Neutral button's text (which the
  // engine reads as plain speech); an unknown preset leaves it as given.
  auto service = make();
  // The explicit "whisper" instruction is overridden because the preset is neutral, so the runtime
  // receives the neutral preset's text.
  test::run(service->generate_custom_voice(QStringLiteral("Good morning to you."), QStringLiteral("Ryan"), QStringLiteral("English"),
                                           QStringLiteral("whisper"), QStringLiteral("neutral"), false));
  EXPECT_EQ(script->last_instruction, EmotionPreset::neutral().instruct);
  // "ecstatic" is not a preset the service resolves, so the caller's instruction passes through
  // unchanged.
  test::run(service->generate_custom_voice(QStringLiteral("Good morning to you."), QStringLiteral("Ryan"), QStringLiteral("English"),
                                           QStringLiteral("whisper"), QStringLiteral("ecstatic"), false));
  EXPECT_EQ(script->last_instruction, QStringLiteral("whisper"));
}

TEST_F(QwenTTSServiceTest, ModelKindsLoadTheRightModels) {
  // The tier is small, yet the expected ids show that voice design loads the 1.7B model while
  // custom voice loads the 0.6B model.
  auto service = make(QStringLiteral("small"));
  EXPECT_TRUE(test::run(service->generate_voice_design(QStringLiteral("Hello from a designed voice."),
                                                       QStringLiteral("A cheerful young woman"), QStringLiteral("English"), {}, false))
                  .success);
  // Two requests in a row for one kind load once; they run one after the other.
  auto first = service->generate_custom_voice(QStringLiteral("First request here."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false);
  auto second = service->generate_custom_voice(QStringLiteral("Second request here."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false);
  EXPECT_TRUE(test::run(std::move(first)).success);
  EXPECT_TRUE(test::run(std::move(second)).success);
  EXPECT_EQ(script->loaded_ids, (QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-VoiceDesign"),
                                             QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-CustomVoice")}));
  // mid(1) drops the voice-design text. The order of the two remaining texts shows that the
  // requests ran in the order they were issued.
  EXPECT_EQ(script->generation_texts.mid(1), (QStringList{QStringLiteral("First request here."), QStringLiteral("Second request here.")}));
  const QVariantMap metrics = service->get_service_metrics();
  // There are 3 requests: one design plus two custom. With 3 of 3 succeeding, the success rate is
  // reported as a percentage, 100.0.
  EXPECT_EQ(metrics[QStringLiteral("total_requests")].toInt(), 3);
  EXPECT_EQ(metrics[QStringLiteral("successful_requests")].toInt(), 3);
  EXPECT_DOUBLE_EQ(metrics[QStringLiteral("success_rate")].toDouble(), 100.0);
  EXPECT_EQ(metrics[QStringLiteral("generation_state")], QStringLiteral("complete"));
}

TEST_F(QwenTTSServiceTest, CloneWithoutTranscriptRunsInXVectorMode) {
  auto service = make();
  const QString ref = reference();
  // An empty transcript makes the clone run from the speaker embedding alone, which the script
  // records as last_x_vector_only == true.
  const auto response = test::run(service->generate_voice_clone(QStringLiteral("A cloned sentence."), ref, QString(),
                                                                QStringLiteral("English"), false, false));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_EQ(script->last_x_vector_only, true);
  // With the recording's own transcript supplied, the same reference is used in the mode that is
  // not x-vector only.
  test::run(service->generate_voice_clone(QStringLiteral("A cloned sentence."), ref,
                                          QStringLiteral("Every morning I walk along the river with my dog."),
                                          QStringLiteral("English"), false, false));
  EXPECT_EQ(script->last_x_vector_only, false);
}

TEST_F(QwenTTSServiceTest, OptimizedVoices) {
  auto service = make();
  // A checkpoint path that does not exist is refused with the path in the message, before any
  // model load is attempted.
  const auto missing = test::run(service->generate_optimized_voice(QStringLiteral("Hello."), files.filePath(QStringLiteral("nope")),
                                                                   QStringLiteral("Mia")));
  EXPECT_EQ(missing.error_message, QStringLiteral("Optimized voice checkpoint not found: %1").arg(files.filePath(QStringLiteral("nope"))));
  EXPECT_TRUE(script->loaded_ids.isEmpty());

  const QString checkpoint = files.filePath(QStringLiteral("mia"));
  QDir().mkpath(checkpoint);
  QFile config(QDir(checkpoint).filePath(QStringLiteral("config.json")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  // The config names the same speaker that the request asks for and adds voice settings, which
  // makes this directory a usable checkpoint.
  config.write(R"({"speaker": "Mia", "voice": {"gender": "female", "pitch_semitones": 2.0}})");
  config.close();
  int ready_calls = 0;
  QString ready_name;
  // The comma operator lets one expression both count the call and keep the name.
  service->set_model_ready_callback([&](const QString &name) { ++ready_calls, ready_name = name; });
  const auto response = test::run(service->generate_optimized_voice(QStringLiteral("Hello from my own voice."), checkpoint,
                                                                    QStringLiteral("Mia"), QStringLiteral("English"), {}, {}, false));
  EXPECT_TRUE(response.success) << response.error_message.toStdString();
  // For an optimized voice, the loaded model id is the checkpoint directory itself. GE is used
  // because the ready callback may fire more than once.
  EXPECT_EQ(script->loaded_ids, QStringList{checkpoint});
  EXPECT_GE(ready_calls, 1);
}

TEST_F(QwenTTSServiceTest, RuntimeErrorsReachTheUserAsShortTexts) {
  // Each case pairs a raw runtime error with its expected error code, user text and
  // recoverability, so one loop can check the whole mapping.
  struct Case {
    QString error;
    TTSErrorCode code;
    QString text;
    bool recoverable;
  };
  // This error is 150 characters long. The expected text keeps the first 100 and adds "...",
  // showing how long unknown errors are cut for the user.
  const QString long_error = QStringLiteral("x").repeated(150);
  const std::vector<Case> cases{
      {QStringLiteral("CUDA out of memory"), TTSErrorCode::OUT_OF_MEMORY,
       QStringLiteral("Not enough memory to generate speech. Try closing other applications and try again."), true},
      {QStringLiteral("Expected all tensors to be on the same device"), TTSErrorCode::CUDA_ERROR,
       QStringLiteral("GPU error occurred. The application will try using CPU instead. Please try again."), true},
      {QStringLiteral("Model weights not found"), TTSErrorCode::MODEL_NOT_FOUND,
       QStringLiteral("Voice model not found. Please reinstall the application or check your installation."), false},
      {QStringLiteral("[Errno 2] No such file or directory: 'x'"), TTSErrorCode::MODEL_NOT_FOUND,
       QStringLiteral("Voice model not found. Please reinstall the application or check your installation."), false},
      {QStringLiteral("Could not load tokenizer: error 5"), TTSErrorCode::MODEL_LOAD_FAILED,
       QStringLiteral("Failed to load the voice model. Try restarting the application. If the problem persists, reinstall."), true},
      {QStringLiteral("Decoding timed out"), TTSErrorCode::TIMEOUT,
       QStringLiteral("Speech generation took too long. Try with shorter text or try again."), true},
      {QStringLiteral("Audio file is corrupt"), TTSErrorCode::INVALID_AUDIO_FILE,
       QStringLiteral("The audio file could not be processed. Please use a valid WAV, MP3, or M4A file with clear speech."), true},
      {QStringLiteral("Network unreachable"), TTSErrorCode::UNKNOWN,
       QStringLiteral("A connection error occurred. Please check your system and try again."), true},
      {long_error, TTSErrorCode::UNKNOWN,
       QStringLiteral("Speech generation failed: ") + QStringLiteral("x").repeated(100) + QStringLiteral("... Check logs for details."), true},
  };
  auto service = make();
  std::vector<TTSError> errors;
  QStringList failures;
  service->set_generation_error_callback([&](const TTSError &e) { errors.push_back(e); });
  service->set_generation_failed_callback([&](const QString &text) { failures << text; });
  for (const Case &c : cases) {
    // One queued failure is used up by one non-streaming request. Because there is no streaming
    // attempt, no fallback retry follows, which used_fallback == false confirms.
    script->generation_failures.push_back(c.error);
    const auto response = test::run(service->generate_custom_voice(QStringLiteral("Say something now."), QStringLiteral("Ryan"),
                                                                   QStringLiteral("English"), {}, {}, false));
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.error_message, c.text);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().code, c.code) << c.error.toStdString();
    // The raw runtime text is kept unchanged in technical_details, while the user sees only the
    // mapped sentence.
    EXPECT_EQ(errors.back().technical_details, c.error);
    EXPECT_EQ(errors.back().is_recoverable, c.recoverable);
    EXPECT_FALSE(errors.back().used_fallback);
    EXPECT_EQ(failures.back(), c.text);
  }
  // The state after the last failing case stays ERROR.
  EXPECT_EQ(service->get_generation_state(), GenerationState::ERROR);
  // Nine failing requests give failed_requests == 9. The load failure below comes after this
  // check, so it is not counted here.
  EXPECT_EQ(service->get_service_metrics()[QStringLiteral("failed_requests")].toInt(), int(cases.size()));

  // Load failures are reported as they are, not mapped.
  script->load_failures.push_back(QStringLiteral("disk on fire"));
  const auto load_failure = test::run(service->generate_voice_design(QStringLiteral("Hello there."), QStringLiteral("A man"), {}, {}, false));
  EXPECT_EQ(load_failure.error_message, QStringLiteral("Failed to load model: disk on fire"));
  EXPECT_EQ(failures.back(), QStringLiteral("Failed to load model: disk on fire"));
}

TEST_F(QwenTTSServiceTest, TextRefusalsNeverReachTheModel) {
  auto service = make();
  std::vector<TextValidationResult> validations;
  service->set_text_validation_callback([&](const TextValidationResult &r) { validations.push_back(r); });
  int failed_callbacks = 0;
  service->set_generation_failed_callback([&](const QString &) { ++failed_callbacks; });
  // Called with defaults, the request comes back in STREAMING mode. The blank request below passes
  // false and comes back in BATCH mode, so the mode is reported even for refusals.
  const auto empty = test::run(service->generate_custom_voice(QString()));
  EXPECT_EQ(empty.error_message, QStringLiteral("Enter text to speak Enter text to speak."));
  EXPECT_EQ(empty.mode, GenerationMode::STREAMING);
  EXPECT_EQ(service->get_last_error()->code, TTSErrorCode::EMPTY_TEXT);
  const auto blank = test::run(service->generate_custom_voice(QStringLiteral("  \t "), QStringLiteral("Ryan"), QStringLiteral("Auto"), {}, {}, false));
  EXPECT_EQ(blank.mode, GenerationMode::BATCH);
  EXPECT_FALSE(blank.success);
  // At 50,001 characters the text is one over the 50,000 limit, and the message formats both
  // numbers with thousands separators.
  const auto huge = test::run(service->generate_custom_voice(QString(50001, QLatin1Char('a'))));
  EXPECT_EQ(huge.error_message, QStringLiteral("Text is too long (50,001 characters). Maximum is 50,000. Try with shorter text."));
  EXPECT_EQ(service->get_last_error()->code, TTSErrorCode::TEXT_TOO_LONG);
  // No model was loaded and the generation-failed callback never fired, so refusals are reported
  // only through validation and last_error.
  EXPECT_TRUE(script->loaded_ids.isEmpty());
  EXPECT_EQ(failed_callbacks, 0);
  // There is one validation result per refused call: empty, blank and huge, in that order.
  ASSERT_EQ(validations.size(), 3u);
  EXPECT_EQ(validations[1].status, TextValidationStatus::WHITESPACE_ONLY);
  // A long text is spoken with a warning only.
  const QString long_text = QStringLiteral("This is one more sentence. ").repeated(190);
  EXPECT_GT(long_text.size(), 5000);
  const auto spoken = test::run(service->generate_custom_voice(long_text.left(5001), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_TRUE(spoken.success);
  // Emoji and mixed scripts are spoken, not refused.
  EXPECT_TRUE(test::run(service->generate_custom_voice(QStringLiteral("Hello 😀 你好 world!"))).success);
}

// Streaming splits the text at sentence ends. Three sentences become three chunks, numbered 0 to
// 2, with only the last marked final.
TEST_F(QwenTTSServiceTest, StreamingDeliversChunksInOrder) {
  auto service = make();
  std::vector<AudioChunk> chunks;
  service->set_audio_chunk_ready_callback([&](const AudioChunk &chunk) { chunks.push_back(chunk); });
  QStringList events;
  service->set_model_loading_callback([&](const QString &m) { events << QStringLiteral("loading:") + m; });
  service->set_generation_started_callback([&] { events << QStringLiteral("started"); });
  service->set_generation_complete_callback([&](const QString &path) { events << QStringLiteral("complete:") + path; });
  const QString text = QStringLiteral("The train leaves at noon. We should pack our bags now. See you at the station!");
  const auto response = test::run(service->generate_custom_voice(text, QStringLiteral("Aiden"), QStringLiteral("English")));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_EQ(response.mode, GenerationMode::STREAMING);
  EXPECT_EQ(response.chunks_generated, 3);
  ASSERT_EQ(chunks.size(), 3u);
  size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[size_t(i)].chunk_index, i);
    EXPECT_EQ(chunks[size_t(i)].is_final, i == 2);
    EXPECT_EQ(chunks[size_t(i)].sample_rate, 24000);
    total += chunks[size_t(i)].audio_data.size();
  }
  EXPECT_EQ(chunks[1].text_segment, QStringLiteral("We should pack our bags now."));
  // In streaming mode, the response's audio is the chunks joined together, so its length equals
  // the sum of the chunk lengths.
  EXPECT_EQ(response.audio_data.size(), total);
  ASSERT_TRUE(response.first_chunk_latency);
  EXPECT_GT(*response.first_chunk_latency, 0.0);
  // The first event is the lazy model load, which only happens because start loaded nothing. The
  // last event is completion, with the replay file's path.
  EXPECT_EQ(events.first(), QStringLiteral("loading:Loading CustomVoice..."));
  EXPECT_TRUE(events.contains(QStringLiteral("started")));
  EXPECT_EQ(events.last(), QStringLiteral("complete:") + service->cache_file_path());
  EXPECT_EQ(service->get_service_metrics()[QStringLiteral("streaming_requests")].toInt(), 1);
  EXPECT_GT(service->get_service_metrics()[QStringLiteral("avg_first_chunk_latency")].toDouble(), 0.0);
}

TEST_F(QwenTTSServiceTest, WithoutAJoinedCopyTheChunksGoStraightToTheReplayFile) {
  auto service = make();
  // Without a joined copy, the chunks are written only to the replay file, so response.audio_data
  // stays empty.
  service->set_keep_streamed_audio(false);
  size_t streamed_samples = 0;
  service->set_audio_chunk_ready_callback([&](const AudioChunk &chunk) { streamed_samples += chunk.audio_data.size(); });
  const QString text = QStringLiteral("The train leaves at noon. We should pack our bags now. See you at the station!");
  const auto response = test::run(service->generate_custom_voice(text, QStringLiteral("Aiden"), QStringLiteral("English")));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_TRUE(response.audio_data.empty());
  EXPECT_EQ(response.chunks_generated, 3);
  ASSERT_GT(streamed_samples, 0u);
  EXPECT_EQ(response.audio_file_path, service->cache_file_path());
  // A 44-byte WAV header plus 2 bytes per 16-bit sample. For example, 1000 streamed samples give a
  // 2044-byte file.
  EXPECT_EQ(QFileInfo(response.audio_file_path).size(), qint64(44 + 2 * streamed_samples));

  // A cancelled text leaves the last replay file as it was, and no half file beside it.
  service->set_audio_chunk_ready_callback([&](const AudioChunk &) { service->cancel_generation(); });
  const auto cancelled = test::run(service->generate_custom_voice(text, QStringLiteral("Ryan"), QStringLiteral("English")));
  EXPECT_FALSE(cancelled.success);
  EXPECT_EQ(QFileInfo(service->cache_file_path()).size(), qint64(44 + 2 * streamed_samples));
  // QDir::Hidden also counts dot-named files, so a leftover temporary file would raise the count
  // above the one replay file.
  EXPECT_EQ(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(QwenTTSServiceTest, EachNextChunkWaitsForThePacingToLetItGo) {
  auto service = make();
  QStringList made_when_paced;
  int chunks_heard = 0;
  service->set_audio_chunk_ready_callback([&](const AudioChunk &) { ++chunks_heard; });
  // The pacing hook runs between chunks. It records how many texts the runtime has generated so
  // far, which shows when the next chunk is made.
  service->set_chunk_pacing([&]() -> QCoro::Task<void> {
    made_when_paced << QString::number(script->generation_texts.size());
    // The inner coroutine lambda has no captures. A capturing lambda coroutine would read its
    // captures from a closure that is destroyed once the call returns, so the counter's address is
    // passed as a parameter and stored in the coroutine frame.
    return [](int *heard) -> QCoro::Task<void> {
      co_await QCoro::sleepFor(std::chrono::milliseconds(20));
      ++*heard;  // stands for playback catching up
    }(&chunks_heard);
  });
  const QString text = QStringLiteral("The train leaves at noon. We should pack our bags now. See you at the station!");
  const auto response = test::run(service->generate_custom_voice(text, QStringLiteral("Aiden"), QStringLiteral("English")));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  // Between two chunks, not after the last: the next is made only once the wait is over.
  EXPECT_EQ(made_when_paced, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
  // Three chunk callbacks plus two finished pacing waits, since pacing runs only after chunks 0
  // and 1.
  EXPECT_EQ(chunks_heard, 3 + 2);
}

TEST_F(QwenTTSServiceTest, AFailedChunkIsRetriedOnceAsOneBatch) {
  auto service = make();
  const QString text = QStringLiteral("The first sentence is here. The second one follows.");
  script->generation_failures.push_back(QStringLiteral("decoder hiccup"));
  // The first sentence fails while streaming, so the whole text is generated again as one batch,
  // and the response reports BATCH.
  const auto recovered = test::run(service->generate_custom_voice(text, QStringLiteral("Ryan"), QStringLiteral("English")));
  ASSERT_TRUE(recovered.success);
  EXPECT_EQ(recovered.mode, GenerationMode::BATCH);
  // The script's records show the failed first sentence, then the full text, which confirms that
  // the retry covers everything rather than just the failed sentence.
  EXPECT_EQ(script->generation_texts, (QStringList{QStringLiteral("The first sentence is here."), text}));
  EXPECT_EQ(service->get_service_metrics()[QStringLiteral("fallback_count")].toInt(), 1);

  // Both attempts fail: the streaming error is what the user sees.
  script->generation_failures = {QStringLiteral("decoder hiccup"), QStringLiteral("still broken")};
  std::vector<TTSError> errors;
  service->set_generation_error_callback([&](const TTSError &e) { errors.push_back(e); });
  const auto failed = test::run(service->generate_custom_voice(text, QStringLiteral("Ryan"), QStringLiteral("English")));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.mode, GenerationMode::STREAMING);
  // "decoder hiccup" is short, so the user text carries it in full, with no "...".
  EXPECT_EQ(failed.error_message, QStringLiteral("Speech generation failed: decoder hiccup Check logs for details."));
  ASSERT_EQ(errors.size(), 2u);  // the batch's own failure first, then the streaming one
  EXPECT_TRUE(errors[1].used_fallback);
  // The streaming error is reported second. Its technical details include both attempts, with the
  // batch part already in its user-text form.
  EXPECT_EQ(errors[1].technical_details,
            QStringLiteral("Streaming error: decoder hiccup; Batch error: Speech generation failed: still broken Check logs for details."));
  // A model that cannot load is not retried.
  script->load_failures.push_back(QStringLiteral("no weights"));
  const auto unloaded = test::run(service->generate_voice_design(text, QStringLiteral("An old man")));
  EXPECT_EQ(unloaded.error_message, QStringLiteral("Failed to load model: no weights"));
  // The count is 2 after the run where both attempts failed. The load failure adds nothing,
  // because a model that cannot load gets no batch retry.
  EXPECT_EQ(service->get_service_metrics()[QStringLiteral("fallback_count")].toInt(), 2);
}

TEST_F(QwenTTSServiceTest, AFailureAfterHeardSentencesRetriesOnlyTheRest) {
  auto service = make();
  std::vector<AudioChunk> chunks;
  service->set_audio_chunk_ready_callback([&](const AudioChunk &chunk) { chunks.push_back(chunk); });
  const QString text = QStringLiteral("The first sentence is here. The second one follows. A third closes it.");
  // The empty first entry lets the first sentence through, as the recorded texts show, and the
  // second sentence fails.
  script->generation_failures = {QString(), QStringLiteral("decoder hiccup")};
  const auto response = test::run(service->generate_custom_voice(text, QStringLiteral("Ryan"), QStringLiteral("English")));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_EQ(script->generation_texts,
            (QStringList{QStringLiteral("The first sentence is here."), QStringLiteral("The second one follows."),
                         QStringLiteral("The second one follows. A third closes it.")}));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_FALSE(chunks[0].is_final);
  EXPECT_TRUE(chunks[1].is_final);
  // The retried rest is delivered as chunk 1, the final chunk, so listeners see two chunks in
  // total rather than three.
  EXPECT_EQ(chunks[1].chunk_index, 1);
  EXPECT_EQ(chunks[1].text_segment, QStringLiteral("The second one follows. A third closes it."));
  // The answer and the replay file hold the whole text: what was heard, then the retried rest.
  EXPECT_EQ(response.audio_data.size(), chunks[0].audio_data.size() + chunks[1].audio_data.size());
  // The retried audio forms the tail of the response, following the first chunk that was already
  // heard.
  EXPECT_TRUE(std::equal(chunks[1].audio_data.begin(), chunks[1].audio_data.end(),
                         response.audio_data.end() - std::ptrdiff_t(chunks[1].audio_data.size())));
  EXPECT_EQ(response.chunks_generated, 2);
  // The replay file matches the joined response: 44 header bytes plus 2 bytes per sample.
  EXPECT_EQ(QFileInfo(response.audio_file_path).size(), qint64(44 + 2 * response.audio_data.size()));
}

TEST_F(QwenTTSServiceTest, OneCancelFiresTheCancelledCallbackOnce) {
  auto service = make();
  int cancelled = 0;
  service->set_generation_cancelled_callback([&] { ++cancelled; });
  service->set_audio_chunk_ready_callback([&](const AudioChunk &chunk) {
    if (chunk.chunk_index == 0) {
      // Cancelling from inside the first chunk's callback stops the run before a second chunk is
      // produced, so chunks_generated is 1.
      EXPECT_TRUE(service->cancel_generation());
    }
  });
  const auto response = test::run(service->generate_custom_voice(
      QStringLiteral("The first sentence is here. The second one follows. And a third one ends it."), QStringLiteral("Ryan"),
      QStringLiteral("English")));
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.error_message, QStringLiteral("Generation was cancelled"));
  EXPECT_EQ(response.chunks_generated, 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(service->get_generation_state(), GenerationState::CANCELLED);
  // Once the run has ended there is nothing left to cancel, so a second cancel returns false and
  // fires no callback.
  EXPECT_FALSE(service->cancel_generation()) << "nothing is running any more";
}

TEST_F(QwenTTSServiceTest, ModelNamesAreReplayedToLateSubscribers) {
  auto service = make();
  // The model is loaded before any callback is registered, so the checks below see only what is
  // replayed to late subscribers.
  EXPECT_TRUE(test::run(service->preload_model(QwenModelType::VOICE_DESIGN)).first);
  QStringList ready, loading;
  service->set_model_loading_callback([&](const QString &m) { loading << m; });
  service->set_model_ready_callback([&](const QString &name) { ready << name; });
  // A ready callback set after the load is called at once with the loaded model's name. A loading
  // callback gets no replay, because loading is already over.
  EXPECT_EQ(ready, QStringList{QStringLiteral("VoiceDesign")});
  EXPECT_TRUE(loading.isEmpty());
}

TEST_F(QwenTTSServiceTest, ReplayFileIsAWholeWavInAPrivateFolder) {
  const QString runtime_dir = files.filePath(QStringLiteral("runtime"));
  // Using std::optional with in_place lets the runtime-directory scope end part-way through the
  // test, through reset().
  std::optional<test::PrivateRuntimeDir> runtime(std::in_place, runtime_dir);
  // An empty cache path makes the service choose its own replay location while the private runtime
  // directory is active.
  QwenTTSService service(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), QString(), 1,
                         QStringLiteral("quality"), std::make_shared<test::ScriptedRuntime>(script));
  // The file is later found under runtime_dir even though this scope has already ended, so the
  // folder chosen at construction is kept.
  runtime.reset();
  // No replay path exists until something has been generated.
  EXPECT_TRUE(service.get_cached_audio_path().isEmpty());
  ASSERT_TRUE(test::run(service.start()));
  const auto response = test::run(service.generate_custom_voice(QStringLiteral("Replay me later."), QStringLiteral("Ryan"),
                                                                QStringLiteral("English"), {}, {}, false));
  ASSERT_TRUE(response.success);
  EXPECT_EQ(response.audio_file_path, service.get_cached_audio_path());
  const QFileInfo file(response.audio_file_path);
  EXPECT_EQ(file.fileName(), QStringLiteral("ondrel_current.wav"));
  EXPECT_TRUE(file.absolutePath().startsWith(runtime_dir));
  // The folder must grant no read access to group or others and no execute access to others.
  EXPECT_EQ(QFile::permissions(file.absolutePath()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::ExeOther),
            QFileDevice::Permissions());
  QFile wav(file.absoluteFilePath());
  ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
  const QByteArray bytes = wav.readAll();
  ASSERT_TRUE(validate_wav_data(bytes));
  // These are the standard WAV header offsets: format tag at 20, channel count at 22, sample rate
  // at 24 and bits per sample at 34.
  EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 20), 1);      // PCM
  EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 22), 1);      // mono
  EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 24000u);
  EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 34), 16);
  // The data after the 44-byte header holds two bytes per sample, so its sample count must equal
  // the response's audio length.
  EXPECT_EQ(size_t(bytes.size() - 44) / 2, response.audio_data.size());
  // Nothing but the one file is left behind (the temporary file was renamed).
  EXPECT_EQ(QDir(file.absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

}  // namespace
}  // namespace ondrel
