// Whisper through its worker (stand-in "whisper" package): the transcription
// service uses it when the weights are there and the package imports, and
// falls back to the built-in recogniser, saying why in the log, otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engines/engine_choice.h"
#include "services/whisper_subprocess.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "test_paths.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// A fixture and tests for WhisperSubprocessService, built through make_recognizer_factory from an
// EngineChoice that asks for Whisper. SetUp points PYTHONPATH at the fixtures' Python tree and
// names a calls.jsonl file in the temporary directory through ONDREL_STANDIN_CALLS. It also writes
// a weights file and one second of 16 kHz silence as the recording. Each test starts the service,
// transcribes, stops, and then reads calls() to see which requests reached the Python side.
// TearDown restores PYTHONPATH and unsets the calls variable, so settings changed in one test do
// not leak into the next.
class WhisperWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The previous value is kept for TearDown, because the tests below replace PYTHONPATH again.
    saved_path_ = qgetenv("PYTHONPATH");
    qputenv("PYTHONPATH", ONDREL_TEST_FIXTURES "/python");
    qputenv("ONDREL_STANDIN_CALLS", dir_.filePath(QStringLiteral("calls.jsonl")).toUtf8());
    QFile weights(weights_file());
    ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
    // The content is only a placeholder for the tests that need the file to exist.
    // BothWeightFormsLoad overwrites it with JSON.
    weights.write("stand-in weights");
    weights.close();
    // Silence: the built-in recogniser hears nothing in it, Whisper's stand-in names the file.
    ASSERT_TRUE(write_wav_file(recording(), std::vector<float>(16000, 0.0f), 16000));
  }
  void TearDown() override {
    qputenv("PYTHONPATH", saved_path_);
    qunsetenv("ONDREL_STANDIN_CALLS");
  }

  QString weights_file() const { return dir_.filePath(QStringLiteral("base.pt")); }
  QString recording() const { return dir_.filePath(QStringLiteral("greeting.wav")); }
  // The interpreter is fixed at /usr/bin/python3. That path appears word for word in the expected
  // "no package" messages.
  EngineChoice whisper_choice(const QString &model_file) const {
    EngineChoice choice;
    choice.recognition_engine = EngineChoice::WHISPER;
    choice.python = QStringLiteral("/usr/bin/python3");
    choice.whisper_model_file = model_file;
    return choice;
  }
  // The calls file is parsed as one JSON object per non-empty line. If the file is missing, the
  // result is empty, and the fallback test relies on this.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> found;
    QFile file(dir_.filePath(QStringLiteral("calls.jsonl")));
    if (file.open(QIODevice::ReadOnly))
      for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) found.push_back(nlohmann::json::parse(line.toStdString()));
    return found;
  }

  QTemporaryDir dir_;
  QByteArray saved_path_;
};

// One model load must serve two transcriptions. The first lets the language be detected, and the
// second asks for "en".
TEST_F(WhisperWorkerTest, TranscribesWithTheWeightsFileAndKeepsTheModelBetweenCalls) {
  WhisperSubprocessService service(make_recognizer_factory(whisper_choice(weights_file())));
  ASSERT_TRUE(test::run(service.start()));
  const TranscriptionResult detected = test::run(service.transcribe_file(recording()));
  ASSERT_TRUE(detected.ok()) << detected.error->toStdString();
  EXPECT_EQ(detected.text, QStringLiteral("Whisper heard greeting."));  // trimmed
  EXPECT_EQ(detected.language, QStringLiteral("de"));                    // the detected language
  const TranscriptionResult asked = test::run(service.transcribe_file(recording(), QStringLiteral("en")));
  EXPECT_EQ(asked.language, QStringLiteral("en"));
  test::run(service.stop());

  const auto seen = calls();
  // Exactly three calls are expected. A second load_model here would mean the model was not kept
  // between transcriptions.
  ASSERT_EQ(seen.size(), 3u);  // one load, two transcriptions
  EXPECT_EQ(seen[0]["call"], "load_model");
  EXPECT_EQ(seen[0]["name"], weights_file().toStdString());
  // When no language is given, the transcribe request carries language null, word timestamps off
  // and temperature 0.0.
  EXPECT_EQ(seen[1], (nlohmann::json{{"call", "transcribe"}, {"audio", recording().toStdString()}, {"language", nullptr},
                                     {"word_timestamps", false}, {"temperature", 0.0}}));
  // The explicit language reaches the worker unchanged.
  EXPECT_EQ(seen[2]["language"], "en");
}

// A "base.pt" may be Whisper's own checkpoint ("dims" and "model_state_dict") or the weight
// map alone, plain or under "model_state_dict": the worker loaded only the first. The weights
// are written in the stand-in torch's JSON form, with the shapes of the "base" model.
TEST_F(WhisperWorkerTest, BothWeightFormsLoad) {
  // Only shapes are given, in the form read by the fixtures' torch module. The sizes are those of
  // Whisper's base model.
  nlohmann::json weights{{"decoder.token_embedding.weight", {{"shape", {51865, 512}}}},
                         {"decoder.positional_embedding", {{"shape", {448, 512}}}},
                         {"encoder.positional_embedding", {{"shape", {1500, 512}}}},
                         {"encoder.conv1.weight", {{"shape", {512, 80, 3}}}}};
  // Six blocks on each side match n_audio_layer and n_text_layer in dims below.
  for (int block = 0; block < 6; ++block) {
    for (const char *side : {"encoder", "decoder"})
      weights[std::string(side) + ".blocks." + std::to_string(block) + ".attn.query.weight"] = {{"shape", {512, 512}}};
  }
  // This is the dims object that a load_state_dict call must carry whenever the model is built
  // from a bare weight map.
  const nlohmann::json dims{{"n_mels", 80},      {"n_audio_ctx", 1500}, {"n_audio_state", 512}, {"n_audio_head", 8},
                            {"n_audio_layer", 6}, {"n_vocab", 51865},    {"n_text_ctx", 448},     {"n_text_state", 512},
                            {"n_text_head", 8},   {"n_text_layer", 6}};
  // built_from_weights says whether a load_state_dict call must appear for that form. For
  // Whisper's own checkpoint it must not.
  const struct {
    const char *what;
    nlohmann::json content;
    bool built_from_weights;
  } forms[] = {
      {"the weight map itself", weights, true},
      {"the map under model_state_dict", {{"model_state_dict", weights}}, true},
      {"Whisper's own checkpoint", {{"dims", dims}, {"model_state_dict", weights}}, false},
  };
  // The torch fixture directory is added for the rest of this test. TearDown restores the saved
  // value afterwards.
  qputenv("PYTHONPATH", ONDREL_TEST_FIXTURES "/python:" ONDREL_TEST_FIXTURES "/python_torch");
  for (const auto &form : forms) {
    SCOPED_TRACE(form.what);
    // The calls file is cleared so that each form's calls are inspected on their own.
    QFile::remove(dir_.filePath(QStringLiteral("calls.jsonl")));
    QFile file(weights_file());
    // Truncate ensures a shorter JSON document leaves no tail from the previous form.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(form.content.dump()));
    file.close();
    WhisperSubprocessService service(make_recognizer_factory(whisper_choice(weights_file())));
    ASSERT_TRUE(test::run(service.start()));
    const TranscriptionResult result = test::run(service.transcribe_file(recording()));
    test::run(service.stop());
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    EXPECT_EQ(result.text, QStringLiteral("Whisper heard greeting."));
    // An empty note means no fallback happened.
    EXPECT_FALSE(result.note.has_value()) << "Whisper itself answered";
    bool built = false;
    for (const auto &call : calls()) {
      if (call["call"] != "load_state_dict") continue;
      built = true;
      EXPECT_EQ(call["dims"], dims);
    }
    EXPECT_EQ(built, form.built_from_weights);
  }
}

// When the weights or the package are missing, the built-in recogniser must transcribe instead.
// The reason must go to the log and also into the result's error.
TEST_F(WhisperWorkerTest, WithoutWeightsOrPackageTheBuiltInRecogniserAnswersAndTheLogSaysWhy) {
  struct Case {
    const char *what;
    QString model_file;
    QByteArray python_path;
    QString logged;
    QString shown;  // told with the result, not only in the log (it used to be the log only)
  };
  // This path lies in a subdirectory that SetUp never creates.
  const QString absent = dir_.filePath(QStringLiteral("whisper_models/base.pt"));
  // In the second case, PYTHONPATH is only the temporary directory, which holds no whisper
  // package, so the import fails.
  const Case cases[] = {
      {"no weights", absent, ONDREL_TEST_FIXTURES "/python",
       QStringLiteral("Whisper is not used: the Whisper model %1 is not there.").arg(absent),
       QStringLiteral("Bundled Whisper model not found at %1; the built-in recogniser transcribed instead.").arg(absent)},
      {"no package", weights_file(), dir_.path().toUtf8(),
       QStringLiteral("Whisper is not used: The Python package 'openai-whisper' is not installed for /usr/bin/python3. "
                      "Install it with \"/usr/bin/python3 -m pip install openai-whisper\""),
       QStringLiteral("the built-in recogniser transcribed instead.")},
  };
  for (const Case &c : cases) {
    qputenv("PYTHONPATH", c.python_path);
    // A fresh capture is made for each case, so one case's message cannot satisfy the other.
    test::LogCapture log;
    WhisperSubprocessService service(make_recognizer_factory(whisper_choice(c.model_file)));
    // The result of start is not checked, because the service still starts when it falls back.
    test::run(service.start());
    const TranscriptionResult result = test::run(service.transcribe_file(recording()));
    test::run(service.stop());
    // The built-in recogniser heard the silence as what it is.
    ASSERT_FALSE(result.ok()) << c.what;
    // Silence leaves the built-in recogniser with nothing to report, so the result is an error
    // beginning "No speech was heard".
    EXPECT_TRUE(result.error->startsWith(QStringLiteral("No speech was heard"))) << result.error->toStdString();
    // The error must also carry the fallback reason, so the user sees it without reading the log.
    EXPECT_TRUE(result.error->contains(c.shown)) << result.error->toStdString();
    EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.text().toStdString();
  }
  // The calls file is never created in either case, which shows that the Whisper side received no
  // request.
  EXPECT_TRUE(calls().empty());  // Whisper never ran
}

}  // namespace
}  // namespace ondrel
