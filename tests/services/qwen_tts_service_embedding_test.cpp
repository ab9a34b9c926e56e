// Voice clone prompts, embedding voices and their tier lookup, over the real
// engine and real "embedding.pt" files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "engines/tts/audio_dsp.h"
#include "engines/tts/embedding_file.h"
#include "engines/tts/speech_synthesizers.h"
#include "services/qwen_tts_service.h"
#include "services/voice_clone_prompts.h"
#include "support/async_test.h"
#include "tts_test_runtime.h"
#include "utils/audio_file_reader.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Decodes any supported audio file and resamples it to 24000 Hz, the rate passed to the pitch
// measurements, so reference and generated audio are measured the same way.
std::vector<float> read_back(const QString &path) {
  const DecodedAudio audio = read_audio_file(path);
  return dsp::resample(audio.samples, audio.sample_rate_hz, 24000);
}

// QCoro::waitFor never returns when the task throws: catch inside a task.
template <typename T>
std::pair<std::optional<T>, QString> run_catching(QCoro::Task<T> task) {
  // Awaits the inner task and returns either its value with an empty message or no value with the
  // exception's text, so test::run always gets a result.
  auto wrapper = [](QCoro::Task<T> inner) -> QCoro::Task<std::pair<std::optional<T>, QString>> {
    try {
      T value = co_await std::move(inner);
      co_return std::pair<std::optional<T>, QString>{std::move(value), QString()};
    } catch (const std::exception &e) {
      co_return std::pair<std::optional<T>, QString>{std::nullopt, QString::fromUtf8(e.what())};
    }
  };
  return test::run(wrapper(std::move(task)));
}

class EmbeddingVoiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<QwenTTSService> make(const QString &tier) {
    // Each service runs on the fixture's shared scripted runtime with the tier string given, so
    // tests can read back from script which model ids were loaded and which flags were used.
    auto service = std::make_unique<QwenTTSService>(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(),
                                                    cache.path(), 1, tier,
                                                    std::make_shared<test::ScriptedRuntime>(script));
    // start must succeed before any prompt or generation call.
    EXPECT_TRUE(test::run(service->start()));
    return service;
  }
  QString recording(const QString &path) {
    // Synthesises a fixed English sentence and writes it as a WAV file, creating its folders, so
    // each reference holds real speech with a measurable pitch.
    const RawSpeech speech = espeak_synthesize(QStringLiteral("Every morning I walk along the river with my dog."),
                                               QStringLiteral("en-us+f3"), 150, 70, 50);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(write_wav_file(path, speech.samples, speech.sample_rate_hz));
    return path;
  }
  // Resolves a path inside the root temporary folder, where the voice folders of each test are
  // laid out.
  QString voice(const QString &relative) const { return QDir(root.path()).filePath(relative); }
  // Creates an empty file; the lookup test needs only the files to exist, not their contents.
  void touch(const QString &relative) {
    QDir().mkpath(QFileInfo(voice(relative)).absolutePath());
    QFile file(voice(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QTemporaryDir cache, root;
  std::shared_ptr<test::RuntimeScript> script = std::make_shared<test::RuntimeScript>();
};

// The layout: happy has 0.6 and 1.7 folders, neutral has a 1.7 folder and a root file, and sad has
// only a root file.
TEST_F(EmbeddingVoiceTest, EmbeddingLookupByEmotionAndTier) {
  for (const char *file : {"happy/0.6/embedding.pt", "happy/1.7/embedding.pt", "neutral/1.7/embedding.pt", "neutral/embedding.pt",
                           "sad/embedding.pt"})
    touch(QString::fromLatin1(file));
  struct Case {
    QString emotion;
    ModelQualityTier tier;
    QString expected;
  };
  // SMALL picks a 0.6 folder and QUALITY a 1.7 folder. An emotion with only a root file uses that
  // file in either tier. An empty, missing or unknown emotion falls back to neutral. SMALL uses
  // neutral/embedding.pt rather than neutral/1.7.
  const std::vector<Case> cases{
      {QStringLiteral("happy"), ModelQualityTier::SMALL, QStringLiteral("happy/0.6/embedding.pt")},
      {QStringLiteral("happy"), ModelQualityTier::QUALITY, QStringLiteral("happy/1.7/embedding.pt")},
      {QStringLiteral("sad"), ModelQualityTier::SMALL, QStringLiteral("sad/embedding.pt")},  // legacy emotion file
      {QStringLiteral("angry"), ModelQualityTier::QUALITY, QStringLiteral("neutral/1.7/embedding.pt")},
      {QStringLiteral("angry"), ModelQualityTier::SMALL, QStringLiteral("neutral/embedding.pt")},  // never the 1.7 folder
      {QString(), ModelQualityTier::QUALITY, QStringLiteral("neutral/1.7/embedding.pt")},
      {QStringLiteral("bored"), ModelQualityTier::QUALITY, QStringLiteral("neutral/1.7/embedding.pt")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolve_embedding_path(root.path(), c.emotion, c.tier), voice(c.expected)) << c.emotion.toStdString();
  // A file given directly is used as it is; a folder without embeddings is returned unchanged.
  EXPECT_EQ(resolve_embedding_path(voice(QStringLiteral("sad/embedding.pt")), QStringLiteral("happy"), ModelQualityTier::QUALITY),
            voice(QStringLiteral("sad/embedding.pt")));
  QTemporaryDir empty;
  EXPECT_EQ(resolve_embedding_path(empty.path(), QStringLiteral("happy"), ModelQualityTier::QUALITY), empty.path());
  // Neutral asked for, only a legacy root file: that file.
  QTemporaryDir legacy;
  QFile(QDir(legacy.path()).filePath(QStringLiteral("embedding.pt"))).open(QIODevice::WriteOnly);
  for (const QString &emotion : embedding_emotion_names())
    EXPECT_EQ(resolve_embedding_path(legacy.path(), emotion, ModelQualityTier::SMALL), QDir(legacy.path()).filePath(QStringLiteral("embedding.pt")));
}

TEST_F(EmbeddingVoiceTest, TierMismatchTexts) {
  EXPECT_FALSE(is_tier_mismatch_error(QString()));
  // A tensor-size mismatch counts, as does the 2048-to-1024 pair, which matches the embedding
  // widths the Quality and Small tiers produce below; 2048 against 512 does not.
  EXPECT_TRUE(is_tier_mismatch_error(QStringLiteral("Speech generation failed: Sizes of tensors must match except in dimension 1. Exp...")));
  EXPECT_TRUE(is_tier_mismatch_error(QStringLiteral("expected size 2048 but got 1024")));
  EXPECT_FALSE(is_tier_mismatch_error(QStringLiteral("expected size 2048 but got 512")));
}

TEST_F(EmbeddingVoiceTest, SavedPromptSpeaksLikeTheReference) {
  auto service = make(QStringLiteral("quality"));
  const QString reference = recording(voice(QStringLiteral("neutral/source_audio.wav")));
  // Without a transcript, a Quality prompt has 2048 values and is x-vector-only, not in-context.
  const VoiceClonePromptItem item = test::run(service->create_voice_clone_prompt(reference, QString()));
  EXPECT_EQ(item.ref_spk_embedding.size(), 2048u);
  EXPECT_TRUE(item.x_vector_only_mode);
  EXPECT_FALSE(item.icl_mode);
  test::run(service->save_voice_clone_prompt(item, voice(QStringLiteral("neutral/1.7/embedding.pt"))));
  // Loading the saved file gives back the same embedding and codes.
  const VoiceClonePromptItem loaded = load_embedding_file(voice(QStringLiteral("neutral/1.7/embedding.pt")));
  EXPECT_EQ(loaded.ref_spk_embedding, item.ref_spk_embedding);
  EXPECT_EQ(loaded.ref_code, item.ref_code);

  // No sad embedding exists, so the lookup falls back to neutral/1.7, the file just saved, and the
  // output pitch must land within 10% of the reference's median pitch.
  const auto response = test::run(service->generate_with_embedding(QStringLiteral("The library opens at nine tomorrow."),
                                                                    root.path(), QStringLiteral("English"), {}, {},
                                                                    QStringLiteral("sad"), false));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  const double reference_pitch = *dsp::median_pitch_hz(read_back(reference), 24000);
  EXPECT_NEAR(*dsp::median_pitch_hz(response.audio_data, 24000), reference_pitch, reference_pitch * 0.1);
}

TEST_F(EmbeddingVoiceTest, QualityEmbeddingInSmallTierFallsBackToTheSourceRecording) {
  {
    // The Quality service saves an embedding under happy/1.7 with its recording at
    // happy/source_audio.wav, then stops.
    auto quality = make(QStringLiteral("quality"));
    const QString reference = recording(voice(QStringLiteral("happy/source_audio.wav")));
    const auto item = test::run(quality->create_voice_clone_prompt(reference, QString()));
    test::run(quality->save_voice_clone_prompt(item, voice(QStringLiteral("happy/1.7/embedding.pt"))));
    test::run(quality->stop());
  }
  // Clearing the loaded ids means that only the Small service's model loads are seen below.
  script->loaded_ids.clear();
  auto small = make(QStringLiteral("small"));
  // Only a 1.7 embedding exists: the lookup never picks it in the Small tier.
  EXPECT_EQ(test::run(small->generate_with_embedding(QStringLiteral("Hello."), root.path(), {}, {}, {}, QStringLiteral("happy"), false))
                .error_message,
            QStringLiteral("Embedding file not found: %1").arg(root.path()));
  // Given the file itself, the model rejects its width and the recording answers instead.
  const auto response = test::run(small->generate_with_embedding(QStringLiteral("Hello, this is a fallback."),
                                                                 voice(QStringLiteral("happy/1.7/embedding.pt")),
                                                                 QStringLiteral("English"), {}, {}, QStringLiteral("happy"), false));
  ASSERT_TRUE(response.success) << response.error_message.toStdString();
  EXPECT_EQ(script->last_x_vector_only, true);  // no transcript in the embedding
  EXPECT_EQ(script->loaded_ids, QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-Base")});
  // The same in streaming mode.
  EXPECT_TRUE(test::run(small->generate_with_embedding(QStringLiteral("Streaming works too. It falls back the same way."),
                                                       voice(QStringLiteral("happy/1.7/embedding.pt")), QStringLiteral("English")))
                  .success);

  // With the recording gone, the width mismatch has no fallback, and the error names the tier and
  // how to recover.
  QFile::remove(voice(QStringLiteral("happy/source_audio.wav")));
  const auto stranded = test::run(small->generate_with_embedding(QStringLiteral("Hello."), voice(QStringLiteral("happy/1.7/embedding.pt")),
                                                                 QStringLiteral("English"), {}, {}, {}, false));
  EXPECT_EQ(stranded.error_message,
            QStringLiteral("Voice embedding incompatible with Small (0.6B) model tier. No source audio available for fallback. "
                           "Re-extract embeddings for this tier or switch to Quality tier."));
}

TEST_F(EmbeddingVoiceTest, ExtractionForTheOtherTierAndBackAgain) {
  auto service = make(QStringLiteral("quality"));
  const QString reference = recording(voice(QStringLiteral("ref.wav")));
  // On a Quality service, extraction for the Small tier with a transcript gives 1024 values in
  // in-context mode.
  const auto small_item = test::run(service->create_voice_clone_prompt_for_tier(reference, QStringLiteral("Every morning I walk."), QStringLiteral("small")));
  EXPECT_EQ(small_item.ref_spk_embedding.size(), 1024u);
  EXPECT_TRUE(small_item.icl_mode);
  // An ordinary clone afterwards loads the Quality model again, so the loaded ids show the Small
  // model first and then the Quality one.
  const auto response = test::run(service->generate_voice_clone(QStringLiteral("Back to normal."), reference, QString(),
                                                                QStringLiteral("English"), false, true));
  EXPECT_TRUE(response.success);
  EXPECT_EQ(script->loaded_ids, (QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-Base"), QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-Base")}));
}

TEST_F(EmbeddingVoiceTest, BadReferenceRecordingsGiveClearErrors) {
  auto service = make(QStringLiteral("quality"));
  const QString good = recording(voice(QStringLiteral("good.wav")));
  QFile source(good);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray bytes = source.readAll();
  // Writes the given bytes under the root and returns the path, so a case can be built inline.
  auto write = [&](const QString &name, const QByteArray &data) {
    QFile file(voice(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return voice(name);
  };
  struct Case {
    QString path, expected;
  };
  // The bad references: a missing path, an empty file, the first 30 bytes of a good WAV, plain
  // text, and one second of silence at 24000 Hz.
  const std::vector<Case> cases{
      {voice(QStringLiteral("missing.wav")), QStringLiteral("Reference audio not found: ") + voice(QStringLiteral("missing.wav"))},
      {write(QStringLiteral("empty.wav"), QByteArray()), QStringLiteral("Invalid audio file format: empty.wav is empty")},
      {write(QStringLiteral("truncated.wav"), bytes.left(30)), QStringLiteral("Invalid audio file format: could not decode truncated.wav")},
      {write(QStringLiteral("notes.wav"), QByteArray("These are my shopping notes, not a recording.")),
       QStringLiteral("Invalid audio file format: could not decode notes.wav")},
      {write(QStringLiteral("silence.wav"), encode_wav_pcm16(std::vector<float>(24000, 0.0f), 24000)),
       QStringLiteral("Invalid audio: the reference recording is silent")},
  };
  for (const Case &c : cases) {
    // Each bad reference throws from create_voice_clone_prompt, so run_catching is needed to read
    // its message.
    const auto [item, error] = run_catching(service->create_voice_clone_prompt(c.path, QString()));
    EXPECT_FALSE(item.has_value()) << c.path.toStdString() << " was accepted";
    EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
  }
  // In generation the same failures come back as responses, never exceptions.
  const auto response = test::run(service->generate_voice_clone(QStringLiteral("Hello."), voice(QStringLiteral("notes.wav")),
                                                                QString(), QStringLiteral("English"), false, true));
  EXPECT_EQ(response.error_message,
            QStringLiteral("The audio file could not be processed. Please use a valid WAV, MP3, or M4A file with clear speech."));
  // A stopped service refuses clearly.
  test::run(service->stop());
  // After stop, prompt creation throws instead of running.
  EXPECT_EQ(run_catching(service->create_voice_clone_prompt(good, QString())).second, QStringLiteral("TTS service is not running"));
}

// Encodes the reference as MP3 and M4A with ffmpeg and copies each under a .wav name, so decoding
// must detect the format by content; the test is skipped when ffmpeg is not on the PATH.
TEST_F(EmbeddingVoiceTest, ReferenceInOtherFormatsIsRecognisedByContent) {
  const QString wav = recording(voice(QStringLiteral("ref.wav")));
  if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
  auto service = make(QStringLiteral("quality"));
  for (const QString &format : {QStringLiteral("mp3"), QStringLiteral("m4a")}) {
    const QString encoded = voice(QStringLiteral("ref.") + format);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav, encoded});
    // Allows the encoder up to 60 seconds.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    // The Studio keeps uploads unconverted under the name "source_audio.wav".
    const QString disguised = voice(format + QStringLiteral("/source_audio.wav"));
    QDir().mkpath(QFileInfo(disguised).absolutePath());
    ASSERT_TRUE(QFile::copy(encoded, disguised));
    const auto item = test::run(service->create_voice_clone_prompt(disguised, QString()));
    EXPECT_EQ(item.ref_spk_embedding.size(), 2048u) << format.toStdString();
  }
}

}  // namespace
}  // namespace ondrel
