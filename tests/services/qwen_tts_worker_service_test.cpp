// The speech service on the Qwen3-TTS engine (stand-in package): sentences
// stream in order, the window's thread keeps running while the worker works,
// a stop during generation ends it at once with the worker gone, a worker
// that keeps crashing becomes a failed response, and the engine can be
// switched back to the built-in one.
#include <signal.h>

#include <cmath>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "engines/tts/qwen_worker_tts_engine.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "test_paths.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// Runs the service on the worker runtime, which starts /usr/bin/python3 with the test fixtures'
// Python package reachable through PYTHONPATH.
class QwenWorkerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The worker inherits this process's environment, so PYTHONPATH is saved here and restored in
    // TearDown.
    saved_path_ = qgetenv("PYTHONPATH");
    // ONDREL_TEST_FIXTURES is a string literal, which the compiler joins with "/python" into one
    // path.
    qputenv("PYTHONPATH", ONDREL_TEST_FIXTURES "/python");
    service_ = std::make_unique<QwenTTSService>(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(),
                                                dir_.filePath(QStringLiteral("cache")), 1, QStringLiteral("quality"),
                                                std::make_shared<QwenWorkerTtsRuntime>(QStringLiteral("/usr/bin/python3")));
    ASSERT_TRUE(test::run(service_->start()));
  }
  void TearDown() override {
    // A test may have reset service_ already, and stopping first ends the worker before the
    // environment is restored.
    if (service_) test::run(service_->stop());
    qputenv("PYTHONPATH", saved_path_);
    // The slow and crash settings are read by the fixture package. Unsetting them keeps one test's
    // behaviour out of the next.
    for (const char *name : {"QWEN_STANDIN_SLOW_ON", "QWEN_STANDIN_SLOW_SECONDS", "QWEN_STANDIN_CRASH_ON"}) qunsetenv(name);
  }

  // The worker's process id while a model is loaded (0 otherwise).
  qint64 worker_pid() {
    // The result is null when no model is loaded or the loaded model belongs to another runtime,
    // and both cases give 0.
    auto *model = dynamic_cast<QwenWorkerTtsModel *>(service_->registry().get_loaded_model().get());
    return model ? model->worker().process_id() : 0;
  }

  QTemporaryDir dir_;
  QByteArray saved_path_;
  std::unique_ptr<QwenTTSService> service_;
};

// Only the first sentence contains "slowly", so only it takes the configured 1.5 seconds.
TEST_F(QwenWorkerServiceTest, SentencesStreamInOrderWhileTheWindowsThreadKeepsRunning) {
  qputenv("QWEN_STANDIN_SLOW_ON", "slowly");
  qputenv("QWEN_STANDIN_SLOW_SECONDS", "1.5");
  std::vector<AudioChunk> chunks;
  service_->set_audio_chunk_ready_callback([&](const AudioChunk &chunk) { chunks.push_back(chunk); });
  // A timer on the GUI thread: its longest gap shows whether anything blocked the thread.
  QElapsedTimer clock;
  clock.start();
  qint64 last_tick = 0, longest_gap_ms = 0;
  QTimer tick;
  // Ticks are requested every 10 ms. A gap far longer than that means the GUI thread's event loop
  // was not running.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest_gap_ms = std::max(longest_gap_ms, clock.elapsed() - last_tick);
    last_tick = clock.elapsed();
  });
  tick.start(10);

  const QString first = QStringLiteral("The first sentence is spoken slowly.");
  const QString second = QStringLiteral("Then comes the second one.");
  const QString third = QStringLiteral("And a third to finish.");
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      first + QLatin1Char(' ') + second + QLatin1Char(' ') + third, QStringLiteral("Ryan"), QStringLiteral("English")));
  tick.stop();

  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_EQ(response.mode, GenerationMode::STREAMING);
  ASSERT_EQ(chunks.size(), 3u);
  const QString texts[] = {first, second, third};
  size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].chunk_index, i);
    EXPECT_EQ(chunks[i].text_segment, texts[i]);
    // 480 samples per character is 24000 Hz times 0.02 s. For example, the first sentence has 36
    // characters, giving 17280 samples.
    EXPECT_EQ(chunks[i].audio_data.size(), size_t(480) * size_t(texts[i].size()));  // the stand-in's 20 ms per character
    total += chunks[i].audio_data.size();
  }
  EXPECT_TRUE(chunks.back().is_final);
  EXPECT_EQ(response.audio_data.size(), total);
  EXPECT_GT(clock.elapsed(), 1500);       // the slow sentence really took its time...
  EXPECT_LT(longest_gap_ms, 500) << "the GUI thread was blocked";  // ...and the thread kept ticking
}

// Starts a sentence the stand-in takes a minute to say; returns once it is being generated.
#define START_ENDLESS_SENTENCE(response)                                                                        \
  qputenv("QWEN_STANDIN_SLOW_ON", "forever");                                                                   \
  qputenv("QWEN_STANDIN_SLOW_SECONDS", "60");                                                                   \
  auto generation = [&]() -> QCoro::Task<void> {                                                                \
    response = co_await service_->generate_custom_voice(QStringLiteral("This goes on forever."),                 \
                                                        QStringLiteral("Ryan"), QStringLiteral("English"), {}, \
                                                        {}, false);                                             \
  };                                                                                                            \
  auto task = generation();                                                                                     \
  ASSERT_TRUE(test::process_events_until(                                                                       \
      [&] { return service_->get_generation_state() == GenerationState::GENERATING; }, 20s));                   \
  test::process_events_until([] { return false; }, 300ms)

// The sentence would take a minute. stop() must return within 2 s, and the worker process must be
// gone within 3 s.
TEST_F(QwenWorkerServiceTest, StoppingTheServiceDuringGenerationEndsTheWorkerAtOnce) {
  std::optional<QwenTTSResponse> response;
  START_ENDLESS_SENTENCE(response);
  const qint64 pid = worker_pid();
  ASSERT_GT(pid, 0);
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(test::run(service_->stop()));
  EXPECT_LT(timer.elapsed(), 2000);  // nobody waits for the minute-long sentence
  // Signal 0 only checks that the process exists, so kill() returns non-zero once the worker has
  // exited.
  EXPECT_TRUE(test::process_events_until([&] { return ::kill(pid_t(pid), 0) != 0; }, 5s));
  EXPECT_LT(timer.elapsed(), 3000);  // the worker went when asked: no kill was needed
  // Resetting service_ here means TearDown does not stop the service a second time.
  service_.reset();
}

TEST_F(QwenWorkerServiceTest, ChangingTheEngineDuringGenerationCancelsIt) {
  std::optional<QwenTTSResponse> response;
  START_ENDLESS_SENTENCE(response);
  const qint64 pid = worker_pid();
  QElapsedTimer timer;
  timer.start();
  // Switching to the built-in engine cancels the running sentence. The pending coroutine then
  // fills response with the cancellation result.
  test::run(service_->set_engine(nullptr));
  ASSERT_TRUE(test::process_events_until([&] { return response.has_value(); }, 10s));
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_FALSE(response->success);
  EXPECT_EQ(response->error_message, QStringLiteral("Generation was cancelled"));
  EXPECT_TRUE(test::process_events_until([&] { return ::kill(pid_t(pid), 0) != 0; }, 5s));
}

TEST_F(QwenWorkerServiceTest, AWorkerThatKeepsCrashingFailsTheRequestWithAClearMessage) {
  // The fixture package crashes on text containing "doomed". The message expects two crashes in a
  // row, exit code 3, before the request fails.
  qputenv("QWEN_STANDIN_CRASH_ON", "doomed");
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("This sentence is doomed."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.error_message,
            QStringLiteral("Speech generation failed: The Qwen3-TTS worker stopped unexpectedly twice in a row (exit "
                           "code 3). Check logs for details."));
  // The next sentence that does not crash it is spoken by a fresh worker.
  const QwenTTSResponse next = test::run(service_->generate_custom_voice(
      QStringLiteral("This one is fine."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_TRUE(next.success) << next.error_message.toStdString();
}

TEST_F(QwenWorkerServiceTest, AMissingPackageFailsTheLoadWithWhatToInstall) {
  // The empty temporary directory replaces the fixture path. The worker starts only when a model
  // loads, after this change, so it cannot import the package.
  qputenv("PYTHONPATH", dir_.path().toUtf8());
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("Nobody can say this."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_FALSE(response.success);
  EXPECT_EQ(response.error_message,
            QStringLiteral("Failed to load model: The Python package 'qwen-tts' is not installed for /usr/bin/python3. "
                           "Install it with \"/usr/bin/python3 -m pip install qwen-tts\", or choose the built-in speech "
                           "engine in Settings > TTS."));
}

TEST_F(QwenWorkerServiceTest, SwitchingBackToTheBuiltInEngineEndsTheWorker) {
  // Preloading starts the worker, which gives a process id to watch.
  ASSERT_TRUE(test::run(service_->preload_model()).first);
  const qint64 pid = worker_pid();
  ASSERT_GT(pid, 0);
  test::run(service_->set_engine(nullptr));
  EXPECT_TRUE(test::process_events_until([&] { return ::kill(pid_t(pid), 0) != 0; }, 5s));
  // With a null engine, the registry falls back to the built-in runtime, and that runtime can
  // still speak a custom-voice request.
  EXPECT_EQ(service_->registry().runtime_name(), QStringLiteral("Ondrel local voices"));
  const QwenTTSResponse response = test::run(service_->generate_custom_voice(
      QStringLiteral("Spoken by the local voices."), QStringLiteral("Ryan"), QStringLiteral("English"), {}, {}, false));
  EXPECT_TRUE(response.success) << response.error_message.toStdString();
}

}  // namespace
}  // namespace ondrel
