#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "models/voice_profile.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::copy_fixture;
using test::write_pcm_wav;
using test::write_placeholder_embedding;
using test::write_text;

// Keeps only the codes, in the order validate produced them, so a table row can state both which
// codes and their order.
QStringList codes(const QList<ValidationIssue> &list) {
  QStringList out;
  for (const auto &item : list) out << item.code;
  return out;
}

// Gives the first message with this code, or an empty string, so a missing code fails as a
// mismatch against the expected text.
QString message_for(const QList<ValidationIssue> &list, const QString &code) {
  for (const auto &item : list) {
    if (item.code == code) return item.message;
  }
  return {};
}

// Every row of the recording checks, each shown by a real file.
class VoiceValidation : public ::testing::Test {
 protected:
  // Each test gets its own dir_, so files never carry over between tests.
  QString path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }
  QTemporaryDir dir_;
};

// The rows show the order validate reports in: file size before format, then duration, sample
// rate, channels and bit depth. A size issue does not stop the duration from being measured and
// warned about.
TEST_F(VoiceValidation, EachRecordingGetsItsIssuesAndWarnings) {
  copy_fixture(QStringLiteral("clear_mono_16k.wav"), path("clear.wav"));
  copy_fixture(QStringLiteral("short_8k_stereo_8bit.wav"), path("short.wav"));
  copy_fixture(QStringLiteral("high_rate_96k.wav"), path("high.wav"));
  copy_fixture(QStringLiteral("float32.wav"), path("float.wav"));
  copy_fixture(QStringLiteral("extensible_24bit.wav"), path("extensible.wav"));
  copy_fixture(QStringLiteral("not_audio.wav"), path("text.wav"));
  // The extension is matched without regard to case. The WAV content named .mp3 below is still
  // refused, by its extension alone.
  copy_fixture(QStringLiteral("clear_mono_16k.wav"), path("upper.WAV"));
  copy_fixture(QStringLiteral("clear_mono_16k.wav"), path("recording.mp3"));
  write_pcm_wav(path("long.wav"), 40.0, 8000);
  // 0.05 s at 4000 Hz is 200 frames; at two bytes each that is 400 bytes, 444 with the header.
  write_pcm_wav(path("tiny.wav"), 0.05, 4000);  // 44 + 400 bytes
  // 280 s at 48000 Hz is 13,440,000 frames, which is 26,880,000 bytes plus the 44-byte header.
  write_pcm_wav(path("huge.wav"), 280.0, 48000);  // 26,880,044 bytes
  write_text(path("empty.wav"), {});
  // A readable header with no frames: the rows expect NO_AUDIO for it, not a format error.
  write_pcm_wav(path("silent.wav"), 0.0, 16000);  // a header and not one frame
  // These guards make sure the written sizes fall on the intended side of the limits the rows
  // depend on.
  ASSERT_GT(QFileInfo(path("huge.wav")).size(), kMaxVoiceFileBytes);
  ASSERT_LT(QFileInfo(path("tiny.wav")).size(), 500);

  const struct {
    const char *file;
    bool valid;
    QStringList issue_codes;
    QStringList warning_codes;
  } cases[] = {
      {"clear.wav", true, {}, {}},
      {"upper.WAV", true, {}, {}},
      {"short.wav", true, {}, {"SHORT_DURATION", "LOW_SAMPLE_RATE", "MULTI_CHANNEL", "LOW_BIT_DEPTH"}},
      {"high.wav", true, {}, {"SHORT_DURATION", "HIGH_SAMPLE_RATE"}},
      {"long.wav", true, {}, {"LONG_DURATION", "LOW_SAMPLE_RATE"}},
      {"tiny.wav", true, {}, {"SMALL_FILE", "SHORT_DURATION", "LOW_SAMPLE_RATE"}},
      {"huge.wav", false, {"FILE_TOO_LARGE"}, {"LONG_DURATION"}},
      // Floating point and extensible headers are recordings like any other.
      {"float.wav", true, {}, {"SHORT_DURATION"}},
      {"extensible.wav", true, {}, {"SHORT_DURATION"}},
      {"text.wav", false, {"INVALID_WAV_FORMAT"}, {"SMALL_FILE"}},
      {"empty.wav", false, {"EMPTY_FILE", "INVALID_WAV_FORMAT"}, {}},
      {"silent.wav", false, {"NO_AUDIO"}, {"SMALL_FILE"}},
      {"recording.mp3", false, {"INVALID_FORMAT"}, {}},
      {"missing.wav", false, {"FILE_NOT_FOUND"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    VoiceProfile profile = create_profile_from_file(path(c.file));
    const ValidationResult result = profile.validate();
    // validate also sets the profile's own is_valid, so both have to match.
    EXPECT_EQ(profile.is_valid, c.valid);
    EXPECT_EQ(result.is_valid, c.valid);
    EXPECT_EQ(codes(result.issues), c.issue_codes);
    EXPECT_EQ(codes(result.warnings), c.warning_codes);
    // INVALID with any issue, WARNING with warnings only, VALID otherwise.
    EXPECT_EQ(result.status, !c.valid                     ? ValidationStatus::INVALID
                             : c.warning_codes.isEmpty() ? ValidationStatus::VALID
                                                         : ValidationStatus::WARNING);
  }
}

// Measured values appear with one decimal; 40.04 s is written so the rounding to "40.0s" is
// checked.
TEST_F(VoiceValidation, MessagesReadAsTheUserSeesThem) {
  copy_fixture(QStringLiteral("short_8k_stereo_8bit.wav"), path("short.wav"));
  copy_fixture(QStringLiteral("float32.wav"), path("float.wav"));
  write_pcm_wav(path("long.wav"), 40.04, 16000);
  write_pcm_wav(path("huge.wav"), 280.0, 48000);

  const auto warnings = create_profile_from_file(path("short.wav")).validate().warnings;
  EXPECT_EQ(message_for(warnings, "SHORT_DURATION"), "Audio duration is short (2.0s), may affect voice quality");
  EXPECT_EQ(message_for(warnings, "LOW_SAMPLE_RATE"), "Low sample rate (8000Hz), may affect voice quality");
  EXPECT_EQ(message_for(warnings, "MULTI_CHANNEL"), "Multi-channel audio detected, mono is recommended for voice cloning");
  EXPECT_EQ(message_for(warnings, "LOW_BIT_DEPTH"), "Low bit depth detected, 16-bit or higher recommended");
  EXPECT_EQ(message_for(create_profile_from_file(path("long.wav")).validate().warnings, "LONG_DURATION"),
            "Audio duration is long (40.0s), consider trimming for better performance");
  EXPECT_EQ(message_for(create_profile_from_file(path("huge.wav")).validate().issues, "FILE_TOO_LARGE"),
            "Voice file is too large (maximum 25MB)");
  copy_fixture(QStringLiteral("not_audio.wav"), path("text.wav"));
  // Only the prefix is fixed; the rest carries the header reader's reason.
  const QString text_message = message_for(create_profile_from_file(path("text.wav")).validate().issues, "INVALID_WAV_FORMAT");
  EXPECT_TRUE(text_message.startsWith("Invalid WAV file format: ")) << text_message.toStdString();
  // The missing-file message ends with the exact path that was given.
  EXPECT_EQ(message_for(create_profile_from_file(path("gone.wav")).validate().issues, "FILE_NOT_FOUND"),
            "Voice file not found: " + path("gone.wav"));
}

// Length limits count code points, not UTF-16 units or bytes. 500 code points draw no length
// warning, and one more does, while the whitespace-only name always draws EMPTY_NAME.
TEST_F(VoiceValidation, NameAndTranscriptionChecksCountCharactersNotBytes) {
  copy_fixture(QStringLiteral("clear_mono_16k.wav"), path("clear.wav"));
  VoiceProfileFields fields;
  fields.file_path = path("clear.wav");
  fields.name = QStringLiteral("   ");
  // 300 é at one unit each plus 200 emoji at two units each.
  fields.transcription = QString(300, QChar(0x00E9)) + QString::fromUtf8("🎤").repeated(200);  // 500 code points, 700 UTF-16 units
  EXPECT_EQ(codes(VoiceProfile(fields).validate().warnings), QStringList{"EMPTY_NAME"});
  fields.transcription += QStringLiteral("!");
  EXPECT_EQ(codes(VoiceProfile(fields).validate().warnings), (QStringList{"EMPTY_NAME", "LONG_TRANSCRIPTION"}));
}

TEST_F(VoiceValidation, RecordingIsMeasuredAndPairedWithItsTranscript) {
  // Quotes, spaces, non-ASCII and a leading dash in one file name.
  const QString name = QString::fromUtf8("-Zoë's \"best\" take");
  const QString wav = copy_fixture(QStringLiteral("clear_mono_16k.wav"), dir_.filePath(name + ".wav"));
  // Leading spaces, a CRLF and a blank line, all of which must be trimmed; the bytes are UTF-8.
  write_text(dir_.filePath(name + ".txt"), QByteArray("  Hello from Zo\xc3\xab.\r\n\n"));

  const VoiceProfile profile = create_profile_from_file(wav);
  EXPECT_TRUE(profile.is_valid);
  // The name is the file's base name exactly as written, with its dash and quotes.
  EXPECT_EQ(profile.name, name);
  ASSERT_TRUE(profile.duration.has_value());
  // The fixture holds 56000 frames at 16000 Hz: 56000 / 16000 = 3.5 s.
  EXPECT_DOUBLE_EQ(*profile.duration, 3.5);
  EXPECT_EQ(profile.transcription, QString::fromUtf8("Hello from Zoë."));
  EXPECT_EQ(profile.transcription_status, TranscriptionStatus::COMPLETED);
  // A plain recording is a cloned voice and gets no emotion support.
  EXPECT_EQ(profile.voice_type, VoiceType::CLONED);
  EXPECT_FALSE(profile.emotion_capable);

  // A transcription that is handed in wins over the file beside the recording.
  const VoiceProfile given = create_profile_from_file(wav, QStringLiteral("Zoe"), QStringLiteral("Given text"));
  EXPECT_EQ(given.name, "Zoe");
  EXPECT_EQ(given.transcription, "Given text");
  EXPECT_EQ(given.transcription_status, TranscriptionStatus::COMPLETED);

  // No transcript at all: status stays where it started.
  const VoiceProfile bare = create_profile_from_file(copy_fixture(QStringLiteral("clear_mono_16k.wav"), path("bare.wav")));
  EXPECT_TRUE(bare.transcription.isEmpty());
  // With no text from either source, the status stays NOT_STARTED.
  EXPECT_EQ(bare.transcription_status, TranscriptionStatus::NOT_STARTED);

  // An invalid recording keeps no measured duration.
  const VoiceProfile broken = create_profile_from_file(copy_fixture(QStringLiteral("not_audio.wav"), path("f.wav")));
  EXPECT_FALSE(broken.is_valid);
  // Duration is kept only when the recording passed validation.
  EXPECT_FALSE(broken.duration.has_value());
}

// Either separator form, "://" or ":\", is read as the scheme. Bundled paths are valid on their
// own; the other two need an existing checkpoint path. All three kinds are emotion capable with
// transcription SKIPPED, even though text was given.
TEST(VoiceProfileConstruction, VirtualPathsDecideKindAndValidity) {
  QTemporaryDir dir;
  const QString checkpoint = dir.filePath("checkpoint");
  QDir().mkpath(checkpoint);
  const struct {
    QString file_path;
    QString checkpoint;
    VoiceType type;
    bool valid;
  } cases[] = {
      {"bundled://Vivian", {}, VoiceType::BUNDLED, true},
      {"bundled:\\Vivian", {}, VoiceType::BUNDLED, true},
      {"optimized://Tuned", checkpoint, VoiceType::OPTIMIZED, true},
      {"optimized://Tuned", dir.filePath("gone"), VoiceType::OPTIMIZED, false},
      {"embedding://Saved", checkpoint, VoiceType::EMBEDDING, true},
      {"embedding:\\Saved", dir.filePath("gone"), VoiceType::EMBEDDING, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file_path.toStdString());
    VoiceProfileFields fields;
    fields.file_path = c.file_path;
    fields.checkpoint_path = c.checkpoint;
    fields.transcription = QStringLiteral("reference text");
    const VoiceProfile profile(fields);
    EXPECT_EQ(profile.voice_type, c.type);
    EXPECT_EQ(profile.is_valid, c.valid);
    EXPECT_TRUE(profile.emotion_capable);
    EXPECT_EQ(profile.transcription_status, TranscriptionStatus::SKIPPED);
  }
  VoiceProfileFields bundled;
  bundled.file_path = QStringLiteral("bundled://Vivian");
  // With no name given, the part after the scheme becomes the name.
  EXPECT_EQ(VoiceProfile(bundled).name, "Vivian");
}

// Unknown names are removed in order. Only a list emptied by this falls back to neutral; a list
// given empty stays empty.
TEST(VoiceProfileConstruction, UnknownEmotionsAreDroppedAndAnEmptiedListFallsBackToNeutral) {
  const struct {
    QStringList given;
    QStringList kept;
  } cases[] = {
      {{"happy", "joyful", "sad"}, {"happy", "sad"}},
      {{"joyful"}, {"neutral"}},
      {{}, {}},
  };
  for (const auto &c : cases) {
    VoiceProfileFields fields;
    fields.file_path = QStringLiteral("bundled://Ryan");
    fields.available_emotions = c.given;
    EXPECT_EQ(VoiceProfile(fields).available_emotions, c.kept) << c.given.join(",").toStdString();
  }
}

TEST(VoiceProfileFactories, BundledSpeakerMustBeOneOfTheNine) {
  const VoiceProfile ryan = create_bundled_profile(QStringLiteral("Ryan"));
  EXPECT_EQ(ryan.file_path, "bundled://Ryan");
  EXPECT_TRUE(ryan.is_bundled());
  EXPECT_TRUE(ryan.is_valid);
  try {
    create_bundled_profile(QStringLiteral("Nobody"));
    FAIL() << "accepted an unknown speaker";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "Unknown bundled speaker: Nobody. Valid speakers: Vivian, Serena, Uncle_Fu, Dylan, Eric, Ryan, Aiden, "
                 "Ono_Anna, Sohee");
  }
  // The library's table and the speech engine's speaker list must agree.
  QStringList names;
  for (const auto &speaker : bundled_speakers()) names << speaker.name;
  // Both the names and their order must match.
  EXPECT_EQ(names, custom_voice_speakers());
}

TEST(VoiceProfileFactories, OptimizedAndEmbeddingVoicesNeedTheirFiles) {
  QTemporaryDir dir;
  // An optimized profile needs an existing checkpoint path, and creation throws instead of
  // returning an invalid profile.
  EXPECT_THROW(create_optimized_profile("Tuned", dir.filePath("missing"), "spk"), std::runtime_error);
  QDir().mkpath(dir.filePath("ckpt"));
  const VoiceProfile tuned = create_optimized_profile("Tuned", dir.filePath("ckpt"), "spk", "fine-tuned");
  EXPECT_TRUE(tuned.is_optimized());
  EXPECT_EQ(tuned.file_path, "optimized://Tuned");
  EXPECT_EQ(tuned.speaker_name, "spk");

  try {
    create_embedding_profile("Saved", dir.filePath("nothing"));
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "Embedding file does not exist: " + dir.filePath("nothing"));
  }
  const QString voice = dir.filePath("Saved");
  write_placeholder_embedding(voice + "/neutral/1.7/embedding.pt");
  write_pcm_wav(voice + "/preview.wav", 2.5, 24000);
  // The preview WAV supplies the duration, here 2.5 s; the next case has no preview and keeps no
  // duration.
  const VoiceProfile saved = create_embedding_profile("Saved", voice, "warm", voice + "/preview.wav");
  EXPECT_TRUE(saved.is_embedding());
  EXPECT_TRUE(saved.is_valid);
  ASSERT_TRUE(saved.duration.has_value());
  EXPECT_DOUBLE_EQ(*saved.duration, 2.5);
  // For an embedding voice the embedding path is the voice folder given at creation.
  EXPECT_EQ(saved.get_embedding_path(), voice);
  EXPECT_EQ(create_embedding_profile("NoPreview", voice).duration, std::nullopt);
}

TEST(VoiceProfileQueries, EmotionsFollowTheVoiceKind) {
  QTemporaryDir dir;
  write_placeholder_embedding(dir.filePath("v/neutral/embedding.pt"));
  // The emotions passed in are kept even though only neutral has a file on disk.
  const VoiceProfile embedding = create_embedding_profile("v", dir.filePath("v"), {}, {}, {"neutral", "sad"});
  const VoiceProfile bundled = create_bundled_profile("Aiden");
  VoiceProfileFields designed_fields;
  designed_fields.file_path = QStringLiteral("/none/designed.wav");
  designed_fields.voice_type = VoiceType::DESIGNED;
  VoiceProfile designed(designed_fields);
  VoiceProfileFields cloned_fields;
  cloned_fields.file_path = QStringLiteral("/none/cloned.wav");
  const VoiceProfile cloned(cloned_fields);

  EXPECT_EQ(embedding.get_available_emotions(), (QStringList{"neutral", "sad"}));
  EXPECT_TRUE(embedding.has_emotion("sad"));
  EXPECT_FALSE(embedding.has_emotion("happy"));
  // A bundled voice offers the full valid_emotions list; a cloned one offers neutral only.
  EXPECT_EQ(bundled.get_available_emotions(), valid_emotions());
  EXPECT_TRUE(designed.has_emotion("flirtatious"));
  EXPECT_TRUE(designed.emotion_capable);
  EXPECT_EQ(cloned.get_available_emotions(), QStringList{"neutral"});
  EXPECT_FALSE(cloned.has_emotion("happy"));
  EXPECT_FALSE(bundled.has_emotion("bored"));
  // A bundled voice has neither an embedding nor a metadata path.
  EXPECT_TRUE(bundled.get_embedding_path().isEmpty());
  EXPECT_TRUE(bundled.get_metadata_path().isEmpty());
}

TEST(VoiceTypeTable, ListsSortByKindThenNameIgnoringCase) {
  QTemporaryDir dir;
  write_placeholder_embedding(dir.filePath("e/embedding.pt"));
  std::vector<VoiceProfile> voices{create_profile_from_file("/none/zed.wav"), create_bundled_profile("Vivian"),
                                   create_embedding_profile("beta", dir.filePath("e")),
                                   create_profile_from_file("/none/Adam.wav"), create_bundled_profile("Aiden"),
                                   create_embedding_profile("Alpha", dir.filePath("e"))};
  // Sorting puts bundled voices first, then embedding voices, then recordings, each group ordered
  // by name.
  std::sort(voices.begin(), voices.end(), voice_display_less);
  QStringList order;
  for (const auto &voice : voices) order << voice.name;
  EXPECT_EQ(order, (QStringList{"Aiden", "Vivian", "Alpha", "beta", "Adam", "zed"}));
}

TEST(VoiceTypeTable, PropertiesAndFallback) {
  EXPECT_EQ(voice_type_info(VoiceType::BUNDLED).sort_order, 0);
  EXPECT_EQ(voice_type_info(VoiceType::EMBEDDING).model_type, QwenModelType::BASE);
  EXPECT_EQ(voice_type_info(VoiceType::DESIGNED).model_type, QwenModelType::VOICE_DESIGN);
  EXPECT_EQ(voice_type_info(VoiceType::OPTIMIZED).model_type, QwenModelType::CUSTOM_VOICE);
  EXPECT_FALSE(voice_type_info(VoiceType::CLONED).emotion_support);
  // The table can also be looked up by the kind's text name.
  EXPECT_EQ(voice_type_info(QStringLiteral("embedding")).icon, QString::fromUtf8("🧬"));
  // An unknown text name gets the fallback entry instead of an error.
  const auto &unknown = voice_type_info(QStringLiteral("mystery"));
  EXPECT_EQ(unknown.display_name, "Unknown");
  EXPECT_EQ(unknown.sort_order, 99);
  EXPECT_EQ(unknown.model_type, QwenModelType::CUSTOM_VOICE);
  // to_string and transcription_status_from_string must round-trip each of these statuses.
  for (auto status : {TranscriptionStatus::NOT_STARTED, TranscriptionStatus::SKIPPED}) {
    EXPECT_EQ(transcription_status_from_string(to_string(status)), status);
  }
}

}  // namespace
}  // namespace ondrel
