// The Qwen3-TTS engine through its worker, driving the stand-in "qwen_tts"
// package (tests/fixtures/python): every generation mode, prompts and their
// round trip through "embedding.pt", what reaches the package, and the
// failures a user can meet (no Python, no package, no model folder, a crash).
#include <cmath>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engines/tts/embedding_file.h"
#include "engines/tts/qwen_worker_tts_engine.h"
#include "models/tts_error.h"
#include "test_paths.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

constexpr int kSamplesPerCharacter = 480;  // the stand-in speaks 20 ms per character

// What the stand-in returns for |text| in a mode (its 220/330/440 Hz sine).
std::vector<float> known_signal(double frequency_hz, const QString &text) {
  // Each character of text adds 480 samples, so "Plain." would give 2,880.
  std::vector<float> samples(size_t(kSamplesPerCharacter) * size_t(text.size()));
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = float(0.5 * std::sin(2.0 * M_PI * frequency_hz * double(n) / 24000.0));
  return samples;
}

void expect_signal(const GeneratedAudio &audio, double frequency_hz, const QString &text) {
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  const auto expected = known_signal(frequency_hz, text);
  ASSERT_EQ(audio.samples.size(), expected.size());
  // ASSERT stops at the first wrong sample and names its index, instead of reporting thousands of
  // failures.
  for (size_t n = 0; n < expected.size(); ++n) ASSERT_NEAR(audio.samples[n], expected[n], 1e-6) << "sample " << n;
}

class QwenWorkerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The previous PYTHONPATH is kept so TearDown can put it back.
    saved_path_ = qgetenv("PYTHONPATH");
    // The worker then imports the qwen_tts package from the test fixtures folder.
    qputenv("PYTHONPATH", ONDREL_TEST_FIXTURES "/python");
    // The package appends one JSON line per call to this file, which calls() reads back.
    qputenv("ONDREL_STANDIN_CALLS", calls_file().toUtf8());
  }
  void TearDown() override {
    qputenv("PYTHONPATH", saved_path_);
    // Clears the crash and memory switches single tests set, so workers started by later tests
    // never see them.
    for (const char *name : {"ONDREL_STANDIN_CALLS", "QWEN_STANDIN_CRASH_ON", "QWEN_STANDIN_CRASH_ONCE",
                             "QWEN_STANDIN_OOM_ON"})
      qunsetenv(name);
  }

  // Inside this test's temporary folder, so each test starts with no recorded calls.
  QString calls_file() const { return dir_.filePath(QStringLiteral("calls.jsonl")); }
  // Every call the stand-in received, in order.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> found;
    QFile file(calls_file());
    // No file yet means no call has reached the package.
    if (!file.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) found.push_back(nlohmann::json::parse(line.toStdString()));
    return found;
  }
  nlohmann::json last_call() const {
    auto all = calls();
    // A null JSON value when nothing was called, so comparisons fail instead of throwing.
    return all.empty() ? nlohmann::json() : all.back();
  }

  std::shared_ptr<TtsModel> load(const QString &model_id, const QString &python = QStringLiteral("/usr/bin/python3")) {
    // Device "cpu" and precision "bfloat16" for every load; the last argument stays empty.
    return runtime(python).load_model(model_id, QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  }
  QwenWorkerTtsRuntime &runtime(const QString &python) {
    // A new runtime replaces the previous one, so a worker starts under the environment as it
    // stands at that moment.
    runtime_ = std::make_unique<QwenWorkerTtsRuntime>(python);
    return *runtime_;
  }

  QTemporaryDir dir_;
  QByteArray saved_path_;
  std::unique_ptr<QwenWorkerTtsRuntime> runtime_;
};

TEST_F(QwenWorkerEngineTest, CustomVoiceAndVoiceDesignPassEverythingOnAndReturnTheModelsAudio) {
  auto custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  // The first recorded call is the model load.
  const auto loaded = calls().front();
  EXPECT_EQ(loaded["call"], "from_pretrained");
  EXPECT_EQ(loaded["path"], "Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice");
  EXPECT_EQ(loaded["device_map"], "cpu");
  EXPECT_EQ(loaded["dtype"], "float32");  // no torch in the package: processor precision, by name

  const QString text = QStringLiteral("Hello from the real model, ünïcode and all.");
  expect_signal(custom->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Vivian"),
                                              QStringLiteral("Speak happily")),
                220.0, text);
  EXPECT_EQ(last_call(), (nlohmann::json{{"call", "generate_custom_voice"}, {"text", text.toStdString()},
                                         {"speaker", "Vivian"}, {"language", "English"}, {"instruct", "Speak happily"}}));
  custom->generate_custom_voice(QStringLiteral("Plain."), QStringLiteral("Auto"), QStringLiteral("Ryan"), std::nullopt);
  // std::nullopt for the instruction arrives at the package as JSON null.
  EXPECT_TRUE(last_call()["instruct"].is_null());

  auto design = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-VoiceDesign"));
  expect_signal(design->generate_voice_design(QStringLiteral("A designed voice."), QStringLiteral("German"),
                                              QStringLiteral("a deep calm narrator"), 3),
                330.0, QStringLiteral("A designed voice."));
  EXPECT_EQ(last_call()["instruct"], "a deep calm narrator");
  EXPECT_EQ(last_call()["language"], "German");
  // Only the Base model offers reusable clone prompts, as the next test shows.
  EXPECT_FALSE(design->supports_voice_clone_prompt());
}

TEST_F(QwenWorkerEngineTest, ClonesFromARecordingAndFromAPromptSavedAsEmbeddingPt) {
  auto base = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-Base"));
  ASSERT_TRUE(base->supports_voice_clone_prompt());
  const QString reference = dir_.filePath(QStringLiteral("reference.wav"));
  // One second of constant 0.1 at 24 kHz serves as the reference recording.
  ASSERT_TRUE(write_wav_file(reference, std::vector<float>(24000, 0.1f), 24000));

  expect_signal(base->generate_voice_clone(QStringLiteral("Cloned live."), QStringLiteral("English"), reference,
                                           QStringLiteral("what the reference says"), false),
                440.0, QStringLiteral("Cloned live."));
  EXPECT_EQ(last_call()["ref_audio"], reference.toStdString());
  EXPECT_EQ(last_call()["ref_text"], "what the reference says");
  // The call's last argument, false, arrives as x_vector_only_mode.
  EXPECT_EQ(last_call()["x_vector_only_mode"], false);

  // Created by the package, saved and read back by the program, handed back to the package.
  const VoiceClonePromptItem created = base->create_voice_clone_prompt(reference, QStringLiteral("what the reference says"));
  // This 1.7B model gives 2048-wide embeddings; the 0.6B folder in the last test gives 1024.
  ASSERT_EQ(created.ref_spk_embedding.size(), 2048u);
  EXPECT_EQ(created.ref_code.size(), 32u);
  EXPECT_TRUE(created.icl_mode);
  EXPECT_EQ(created.ref_text, QStringLiteral("what the reference says"));
  const QString saved = dir_.filePath(QStringLiteral("voice/neutral/1.7/embedding.pt"));
  // Written under a voice folder and read back through the program's own file code before being
  // handed to the package.
  save_embedding_file(created, saved);
  const VoiceClonePromptItem reloaded = load_embedding_file(saved);

  expect_signal(base->generate_voice_clone(QStringLiteral("From the saved voice."), QStringLiteral("English"), {reloaded}),
                440.0, QStringLiteral("From the saved voice."));
  const auto prompt = last_call()["voice_clone_prompt"][0];
  EXPECT_EQ(prompt["type"], "VoiceClonePromptItem");  // the package's own item class
  EXPECT_EQ(prompt["embedding_size"], 2048);
  // The package reports the head rounded to five decimals, so the expectation rounds the same way.
  EXPECT_EQ(prompt["embedding_head"][1], std::round(double(created.ref_spk_embedding[1]) * 1e5) / 1e5);
  EXPECT_EQ(prompt["ref_code"], nlohmann::json(created.ref_code));
  EXPECT_EQ(prompt["icl_mode"], true);
  EXPECT_EQ(prompt["ref_text"], "what the reference says");

  // Without a transcript the prompt is an x-vector one, with no codes and no in-context mode.
  const VoiceClonePromptItem x_vector = base->create_voice_clone_prompt(reference, QString());
  // An empty transcript makes the engine ask the package for an x-vector prompt.
  EXPECT_EQ(last_call()["x_vector_only_mode"], true);
  EXPECT_TRUE(x_vector.ref_code.empty());
  EXPECT_TRUE(x_vector.x_vector_only_mode);
  EXPECT_FALSE(x_vector.icl_mode);

  // A prompt of the other tier's width fails with the size message the service's tier fallback reads.
  VoiceClonePromptItem small = created;
  // 1024 is the width of the smaller model's prompts, which this 2048-wide model cannot take.
  small.ref_spk_embedding.resize(1024);
  try {
    base->generate_voice_clone(QStringLiteral("Wrong width."), QStringLiteral("English"), {small});
    FAIL();
  } catch (const std::runtime_error &e) {
    // Compared in lower case, so only the wording of the message matters.
    EXPECT_NE(QString::fromUtf8(e.what()).toLower().indexOf(QStringLiteral("sizes of tensors must match")), -1) << e.what();
  }
}

TEST_F(QwenWorkerEngineTest, LongAudioArrivesInOrderAcrossManyChunks) {
  auto custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  QString text;
  // 38 characters six times is 228 characters, 109,440 samples at 480 a character.
  for (int i = 0; i < 6; ++i) text += QStringLiteral("A sentence long enough to span parts. ");  // ~ 4.6 s, 10 parts
  // Every sample is compared in order, so a chunk lost, repeated or swapped fails the test.
  expect_signal(custom->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt),
                220.0, text);
}

TEST_F(QwenWorkerEngineTest, ACrashMidSentenceRestartsTheWorkerWithItsModelOnce) {
  auto custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  // With the once switch pointing into the test folder, the sentence below still comes out whole
  // after one crash, as the load count confirms.
  qputenv("QWEN_STANDIN_CRASH_ON", "STUMBLE");
  qputenv("QWEN_STANDIN_CRASH_ONCE", dir_.filePath(QStringLiteral("crashed")).toUtf8());
  // The worker was started before the switches were set: a new load sees them.
  custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  expect_signal(custom->generate_custom_voice(QStringLiteral("We STUMBLE but go on."), QStringLiteral("English"),
                                              QStringLiteral("Ryan"), std::nullopt),
                220.0, QStringLiteral("We STUMBLE but go on."));
  int loads = 0;
  // Counts model loads in the call log.
  for (const auto &call : calls()) loads += call["call"] == "from_pretrained";
  EXPECT_EQ(loads, 3);  // two loads above, and the restarted worker loaded its model again

  // Without the once switch, the worker crashes on every attempt with this text.
  qunsetenv("QWEN_STANDIN_CRASH_ONCE");
  // Reloaded so the new worker starts without the once switch.
  custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  try {
    custom->generate_custom_voice(QStringLiteral("We STUMBLE for good."), QStringLiteral("English"),
                                  QStringLiteral("Ryan"), std::nullopt);
    FAIL() << "a worker that dies every time cannot speak";
  } catch (const std::runtime_error &e) {
    // map_tts_error turns the worker's raw error into the user-facing text checked below.
    const TTSError error = map_tts_error(QString::fromUtf8(e.what()), false);
    EXPECT_EQ(error.to_text(), QStringLiteral("Speech generation failed: The Qwen3-TTS worker stopped unexpectedly twice "
                                              "in a row (exit code 3). Check logs for details."));
  }
}

TEST_F(QwenWorkerEngineTest, RunningOutOfMemoryIsReportedAsSuch) {
  // Set before the load, so the worker that load starts sees it.
  qputenv("QWEN_STANDIN_OOM_ON", "HUGE");
  auto custom = load(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  try {
    custom->generate_custom_voice(QStringLiteral("A HUGE sentence."), QStringLiteral("English"), QStringLiteral("Ryan"),
                                  std::nullopt);
    FAIL();
  } catch (const std::runtime_error &e) {
    // Only the error code is checked, not the wording.
    EXPECT_EQ(map_tts_error(QString::fromUtf8(e.what()), false).code, TTSErrorCode::OUT_OF_MEMORY) << e.what();
  }
}

TEST_F(QwenWorkerEngineTest, LoadFailuresSayWhatToInstallOrFix) {
  struct Case {
    const char *what;
    QString python;
    QByteArray python_path;
    QString model;
    QString expected;
  };
  // A folder path under the test folder that is never created.
  const QString missing_folder = dir_.filePath(QStringLiteral("models/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  const Case cases[] = {
      {"no Python", QStringLiteral("/nonexistent/python3"), ONDREL_TEST_FIXTURES "/python",
       QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"),
       QStringLiteral("Python was not found ('/nonexistent/python3'). Install Python 3, or set the Python interpreter in "
                      "Settings > TTS.")},
      {"no package", QStringLiteral("/usr/bin/python3"), dir_.path().toUtf8(),
       QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"),
       QStringLiteral("The Python package 'qwen-tts' is not installed for /usr/bin/python3. Install it with "
                      "\"/usr/bin/python3 -m pip install qwen-tts\", or choose the built-in speech engine in Settings > TTS.")},
      {"no model folder", QStringLiteral("/usr/bin/python3"), ONDREL_TEST_FIXTURES "/python", missing_folder,
       QStringLiteral("Model folder %1 is not there. Put the Qwen3-TTS model folders in %2, or clear the model folder "
                      "in Settings > TTS to download them.")
           .arg(missing_folder, dir_.filePath(QStringLiteral("models")))},
  };
  for (const Case &c : cases) {
    // Each case sets its own PYTHONPATH; TearDown restores the saved one afterwards.
    qputenv("PYTHONPATH", c.python_path);
    try {
      load(c.model, c.python);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const std::runtime_error &e) {
      // The whole message is compared, since it is shown to the user as it is.
      EXPECT_EQ(QString::fromUtf8(e.what()), c.expected) << c.what;
    }
  }
}

TEST_F(QwenWorkerEngineTest, AModelFolderIsLoadedFromDiskAndCountsAsCached) {
  const QString folder = dir_.filePath(QStringLiteral("models/Qwen3-TTS-12Hz-0.6B-Base"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QwenWorkerTtsRuntime &engine = runtime(QStringLiteral("/usr/bin/python3"));
  // An empty folder is a known false, not nullopt.
  EXPECT_EQ(engine.is_model_cached(folder), std::optional<bool>(false));  // no config.json yet
  QFile config(QDir(folder).filePath(QStringLiteral("config.json")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("{}");
  config.close();
  // A config.json holding just "{}" is enough for the folder to count as cached.
  EXPECT_EQ(engine.is_model_cached(folder), std::optional<bool>(true));
  // A folder path is loaded in place of a model name.
  auto base = engine.load_model(folder, QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  const QString reference = dir_.filePath(QStringLiteral("reference.wav"));
  ASSERT_TRUE(write_wav_file(reference, std::vector<float>(12000, 0.1f), 24000));
  // Half a second of reference audio; this 0.6B folder yields the 1024-wide embeddings the 1.7B
  // model refused above.
  EXPECT_EQ(base->create_voice_clone_prompt(reference, QStringLiteral("hi")).ref_spk_embedding.size(), 1024u);
}

}  // namespace
}  // namespace ondrel
