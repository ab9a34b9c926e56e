// The built-in recogniser's decoder, and the numeric library it brings (whose
// thread pool starts with whatever process loads it), come into the process
// only with the first transcription.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "engines/recognition/pocketsphinx_recognizer.h"
#include "engines/tts/builtin_tts_engine.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

bool library_loaded(const char *name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

TEST(BuiltinRecognizerLoading, TheDecoderIsLoadedByTheFirstTranscriptionOnly) {
  const char *const late_libraries[] = {"libopenblas", "libpocketsphinx", "libondrel_pocketsphinx"};
  for (const char *name : late_libraries) EXPECT_FALSE(library_loaded(name)) << name << " loaded at start";

  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("speech.wav"));
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY),
                                  QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  const GeneratedAudio audio =
      model->generate_custom_voice(QStringLiteral("I would like a cup of coffee."), QStringLiteral("English"),
                                   QStringLiteral("Ryan"), std::nullopt);
  ASSERT_TRUE(write_wav_file(path, audio.samples, audio.sample_rate_hz));

  PocketSphinxRecognizer recognizer;
  // Speaking, making a recogniser and refusing a language it does not know load nothing.
  EXPECT_THROW(recognizer.transcribe(RecognitionRequest{path, QStringLiteral("de")}, {}), RecognitionError);
  for (const char *name : late_libraries) EXPECT_FALSE(library_loaded(name)) << name << " loaded before transcribing";

  const RecognitionOutcome outcome = recognizer.transcribe(RecognitionRequest{path, QString()}, {});
  EXPECT_TRUE(outcome.text.contains(QStringLiteral("coffee"), Qt::CaseInsensitive)) << outcome.text.toStdString();
  EXPECT_EQ(outcome.language, QStringLiteral("en"));
  EXPECT_TRUE(library_loaded("libondrel_pocketsphinx"));
}

}  // namespace
}  // namespace ondrel
