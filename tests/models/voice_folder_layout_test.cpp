/*
 * Tests how voice folders are read from disk: which emotions and tier folders a voice holds, which
 * of three layouts it uses (one top-level file, one file per emotion folder, or emotion folders
 * with tier subfolders), how a saved voice is found by folder or metadata name, which folder an
 * embedding file belongs to, and how metadata.json is parsed. Each test builds its files in a
 * fresh QTemporaryDir with the support helpers. It then compares the layout functions with each
 * other and with the VoiceProfile built on their answers. The tiers and describe helpers let
 * EmotionTiers values be written inline and compared as text.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include "models/voice_folder_layout.h"
#include "models/voice_profile.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::write_pcm_wav;
using test::write_placeholder_embedding;
using test::write_text;

// Builds an EmotionTiers value from a brace list; a repeated emotion keeps only its last list.
EmotionTiers tiers(std::initializer_list<std::pair<QString, QStringList>> entries) {
  EmotionTiers out;
  for (const auto &[emotion, list] : entries) out[emotion] = list;
  return out;
}

// Flattens the map to "emotion:tier+tier " text in the map's own iteration order, so a failed
// comparison prints both sides readably.
std::string describe(const EmotionTiers &value) {
  std::string out;
  for (const auto &[emotion, list] : value) out += emotion.toStdString() + ":" + list.join("+").toStdString() + " ";
  return out;
}

// Each case writes its files and expects matching answers from all four detectors. The cases show
// that neutral is listed first whatever order the files were written in, that a plain emotion file
// counts as tier "1.7", and that a folder with only an unknown emotion or an unknown tier name
// counts as no voice at all.
TEST(VoiceFolderLayout, DetectsEmotionsTiersAndLayoutInAllThreeForms) {
  const struct {
    const char *label;
    QStringList embedding_files;  // relative to the voice folder
    QStringList emotions;
    EmotionTiers tiers;
    EmbeddingLayout layout;
  } cases[] = {
      {"studio, both tiers",
       {"neutral/1.7/embedding.pt", "neutral/0.6/embedding.pt", "sad/0.6/embedding.pt", "angry/1.7/embedding.pt"},
       {"neutral", "sad", "angry"},
       tiers({{"neutral", {"1.7", "0.6"}}, {"sad", {"0.6"}}, {"angry", {"1.7"}}}),
       EmbeddingLayout::EMOTION_TIERS},
      {"studio, neutral only", {"neutral/0.6/embedding.pt"}, {"neutral"}, tiers({{"neutral", {"0.6"}}}),
       EmbeddingLayout::EMOTION_TIERS},
      {"mixed 3.0 and 2.0", {"neutral/0.6/embedding.pt", "happy/embedding.pt"}, {"neutral", "happy"},
       tiers({{"neutral", {"0.6"}}, {"happy", {"1.7"}}}), EmbeddingLayout::EMOTION_TIERS},
      {"emotions", {"flirtatious/embedding.pt", "neutral/embedding.pt"}, {"neutral", "flirtatious"},
       tiers({{"neutral", {"1.7"}}, {"flirtatious", {"1.7"}}}), EmbeddingLayout::EMOTIONS},
      {"plain file beside a 1.7 folder", {"sad/embedding.pt", "sad/1.7/embedding.pt"}, {"sad"},
       tiers({{"sad", {"1.7"}}}), EmbeddingLayout::EMOTION_TIERS},
      {"single file", {"embedding.pt"}, {"neutral"}, tiers({{"neutral", {"1.7"}}}), EmbeddingLayout::SINGLE},
      {"unknown emotion only", {"joyful/embedding.pt", "joyful/1.7/embedding.pt"}, {}, {}, EmbeddingLayout::NONE},
      {"unknown tier only", {"neutral/2.0/embedding.pt"}, {}, {}, EmbeddingLayout::NONE},
      {"empty", {}, {}, {}, EmbeddingLayout::NONE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir dir;
    for (const auto &file : c.embedding_files) write_placeholder_embedding(dir.filePath(file));
    EXPECT_EQ(detect_available_emotions(dir.path()), c.emotions);
    // EmotionTiers is compared through describe rather than directly, so the failure message shows
    // text.
    EXPECT_EQ(describe(detect_available_tiers(dir.path())), describe(c.tiers));
    EXPECT_EQ(detect_embedding_layout(dir.path()), c.layout);
    // A folder is usable exactly when some layout other than NONE was found.
    EXPECT_EQ(is_usable_embedding_voice_folder(dir.path()), c.layout != EmbeddingLayout::NONE);
  }
}

// Only a regular embedding.pt inside an existing directory counts. A directory named embedding.pt,
// a missing path and the embedding file itself are all refused.
TEST(VoiceFolderLayout, OnlyRealFilesInRealFoldersCount) {
  QTemporaryDir dir;
  // mkpath makes embedding.pt a directory, so a check on the name alone would be fooled.
  QDir().mkpath(dir.filePath("dir_named_like_file/embedding.pt"));
  EXPECT_FALSE(is_usable_embedding_voice_folder(dir.filePath("dir_named_like_file")));
  EXPECT_FALSE(is_usable_embedding_voice_folder(dir.filePath("missing")));
  const QString file = write_placeholder_embedding(dir.filePath("embedding.pt"));
  EXPECT_FALSE(is_usable_embedding_voice_folder(file));
  // The documented answer for a path that is not a folder.
  EXPECT_EQ(detect_available_emotions(dir.filePath("missing")), QStringList{"neutral"});
  EXPECT_TRUE(detect_available_tiers(dir.filePath("missing")).empty());
}

// Lookups run under the embeddings folder of the given root and match either a folder name or the
// name in metadata.json. The folder found must hold an embedding and lie inside that folder.
TEST(VoiceFolderLayout, SavedVoiceIsFoundByFolderOrByItsMetadataName) {
  QTemporaryDir dir;
  const QString library = dir.filePath("embeddings");
  write_placeholder_embedding(library + "/Nova/happy/0.6/embedding.pt");
  write_placeholder_embedding(library + "/aurora_v2/neutral/embedding.pt");
  write_text(library + "/aurora_v2/metadata.json", R"({"name": "Aurora"})");
  // Metadata names this voice, but with no embedding file it is never returned.
  write_text(library + "/Ghost/metadata.json", R"({"name": "Ghost"})");  // no embedding at all
  write_placeholder_embedding(dir.filePath("outside/embedding.pt"));

  EXPECT_EQ(find_embedding_voice_folder(dir.path(), "Nova"), library + "/Nova");
  EXPECT_EQ(find_embedding_voice_folder(dir.path(), "Aurora"), library + "/aurora_v2");
  EXPECT_EQ(find_embedding_voice_folder(dir.path(), "Ghost"), QString());
  // A real embedding exists at this relative path, yet the lookup refuses to leave the embeddings
  // folder.
  EXPECT_EQ(find_embedding_voice_folder(dir.path(), "../outside"), QString());
  // A root with no embeddings folder gives an empty result, not an error.
  EXPECT_EQ(find_embedding_voice_folder(dir.filePath("nowhere"), "Nova"), QString());

  // Refused: empty and whitespace-only names, either path separator, "..", these punctuation marks
  // and a tab. The accepted name shows that apostrophes, spaces, dashes, digits and non-ASCII
  // letters pass.
  for (const char *bad : {"", "  ", "a/b", "a\\b", "..", "what?", "x:y", "tab\there"}) {
    EXPECT_FALSE(is_acceptable_voice_name(QString::fromUtf8(bad))) << bad;
  }
  EXPECT_TRUE(is_acceptable_voice_name(QString::fromUtf8("Zoë's voice - take 2")));
}

// The two emotion-named single-file voices stay their own base: one sits directly under the
// embeddings folder, the other has metadata.json beside it. The Nova files climb past their
// emotion and tier folders to the voice folder.
TEST(VoiceFolderLayout, BaseFolderOfAnEmbeddingPath) {
  QTemporaryDir dir;
  const QString library = dir.filePath("voice_files/embeddings");
  // A single-file voice that happens to be called "happy".
  const QString legacy_happy = write_placeholder_embedding(library + "/happy/embedding.pt");
  // A single-file voice called "sad" with its own metadata, kept outside the library.
  const QString elsewhere_sad = write_placeholder_embedding(dir.filePath("exported/sad/embedding.pt"));
  write_text(dir.filePath("exported/sad/metadata.json"), "{}");
  const QString emotion_file = write_placeholder_embedding(library + "/Nova/happy/embedding.pt");
  const QString tier_file = write_placeholder_embedding(library + "/Nova/sad/0.6/embedding.pt");
  const QString top_file = write_placeholder_embedding(library + "/Old/embedding.pt");

  EXPECT_EQ(embedding_base_dir_for(legacy_happy), library + "/happy");
  EXPECT_EQ(embedding_base_dir_for(elsewhere_sad), dir.filePath("exported/sad"));
  EXPECT_EQ(embedding_base_dir_for(emotion_file), library + "/Nova");
  EXPECT_EQ(embedding_base_dir_for(tier_file), library + "/Nova");
  EXPECT_EQ(embedding_base_dir_for(top_file), library + "/Old");
  // A voice folder passed in comes back unchanged.
  EXPECT_EQ(embedding_base_dir_for(library + "/Nova"), library + "/Nova");

  // Through the profile: the legacy voice finds its own files, not the library's.
  write_pcm_wav(library + "/happy/preview.wav", 1.0, 24000);
  // The profile is given the embedding file, not a folder. Its path queries resolve against the
  // base found above, and the one file serves as the neutral embedding.
  const VoiceProfile happy = create_embedding_profile("happy", legacy_happy);
  EXPECT_EQ(happy.get_embedding_base_dir(), library + "/happy");
  EXPECT_EQ(happy.get_emotion_embedding_path("neutral"), legacy_happy);
  EXPECT_EQ(happy.get_preview_audio_path(), library + "/happy/preview.wav");
  EXPECT_EQ(happy.get_metadata_path(), library + "/happy/metadata.json");
}

TEST(VoiceFolderLayout, EmotionFilesOfAStudioVoice) {
  QTemporaryDir dir;
  const QString voice = dir.filePath("Nova");
  write_placeholder_embedding(voice + "/neutral/1.7/embedding.pt");
  write_placeholder_embedding(voice + "/neutral/0.6/embedding.pt");
  write_placeholder_embedding(voice + "/happy/0.6/embedding.pt");
  write_placeholder_embedding(voice + "/sad/embedding.pt");
  write_pcm_wav(voice + "/happy/source_audio.wav", 4.0, 24000);
  // Emotions and tiers come from the detectors, so the profile reflects exactly what is on disk.
  const VoiceProfile nova = create_embedding_profile("Nova", voice, {}, {}, detect_available_emotions(voice),
                                                     detect_available_tiers(voice));

  EXPECT_EQ(nova.get_emotion_embedding_path("sad"), voice + "/sad/embedding.pt");
  // With no tier asked for, the "1.7" folder wins when both exist; happy has only "0.6", so the
  // line below gets that one.
  EXPECT_EQ(nova.get_emotion_embedding_path("neutral"), voice + "/neutral/1.7/embedding.pt");
  EXPECT_EQ(nova.get_emotion_embedding_path("neutral", "0.6"), voice + "/neutral/0.6/embedding.pt");
  EXPECT_EQ(nova.get_emotion_embedding_path("happy"), voice + "/happy/0.6/embedding.pt");
  // angry is a known emotion with no files and bored is not an emotion at all; both give an empty
  // path.
  EXPECT_EQ(nova.get_emotion_embedding_path("angry"), QString());
  EXPECT_EQ(nova.get_emotion_embedding_path("bored"), QString());
  // Source audio is looked up inside each emotion folder. No preview.wav exists at the top, so the
  // preview path is empty.
  EXPECT_EQ(nova.get_emotion_source_audio_path("happy"), voice + "/happy/source_audio.wav");
  EXPECT_EQ(nova.get_emotion_source_audio_path("sad"), QString());
  EXPECT_EQ(nova.get_preview_audio_path(), QString());

  const auto metadata = nova.to_embedding_metadata();
  EXPECT_EQ(metadata["version"], "3.0");
  EXPECT_EQ(metadata["available_emotions"], nlohmann::json({"neutral", "happy", "sad"}));
  // Compared as dumped text, so the keys must keep the emotion order neutral, happy, sad rather
  // than any sorted order. The plain sad file is reported as tier "1.7".
  EXPECT_EQ(metadata["available_tiers"].dump(), R"({"neutral":["1.7","0.6"],"happy":["0.6"],"sad":["1.7"]})");
  // No description was given, and it is written as JSON null rather than an empty string.
  EXPECT_TRUE(metadata["description"].is_null());
  const QString created = QString::fromStdString(metadata["created_at"].get<std::string>());
  EXPECT_TRUE(QDateTime::fromString(created, Qt::ISODateWithMs).isValid()) << created.toStdString();
  // created_at must parse as an ISO time with milliseconds and carry no zone suffix or offset.
  EXPECT_FALSE(created.endsWith('Z') || created.contains('+')) << "local time without zone";
}

// parse_embedding_metadata checks each key on its own, so one bad key does not discard the rest.
// The defaults are the folder name, version "1.0", neutral only, and an empty description and
// tiers.
TEST(VoiceFolderLayout, MetadataIsReadWithDefaultsForWhatIsMissingOrWrong) {
  QTemporaryDir dir;
  // Every call rewrites the same file in the Aurora folder, which is why the name default below is
  // "Aurora".
  const auto parse = [&](const QByteArray &content) {
    const QString path = dir.filePath("Aurora/metadata.json");
    write_text(path, content);
    return parse_embedding_metadata(path);
  };

  const auto full = parse(R"({"version": "3.0", "name": "Aurora Borealis", "description": "Calm narrator",
      "transcription": "Hello there", "available_emotions": ["happy", "ecstatic"],
      "available_tiers": {"happy": ["1.7", "0.6"]}})");
  EXPECT_EQ(full.version, "3.0");
  EXPECT_EQ(full.name, "Aurora Borealis");
  EXPECT_EQ(full.description, "Calm narrator");
  EXPECT_EQ(full.transcription, "Hello there");
  // The unknown emotion is dropped and the known one kept.
  EXPECT_EQ(full.available_emotions, QStringList{"happy"});
  EXPECT_EQ(describe(full.available_tiers), describe(tiers({{"happy", {"1.7", "0.6"}}})));

  // Filtering left nothing, so the list falls back to neutral.
  EXPECT_EQ(parse(R"({"available_emotions": ["bored", "tired"]})").available_emotions, QStringList{"neutral"});

  // Wrong types: each bad key falls back on its own, the good ones stay.
  const auto wrong = parse(R"({"name": 5, "description": ["x"], "transcription": "kept",
      "available_emotions": "happy", "available_tiers": ["1.7"], "version": null})");
  EXPECT_EQ(wrong.name, "Aurora");
  EXPECT_EQ(wrong.description, "");
  EXPECT_EQ(wrong.transcription, "kept");
  EXPECT_EQ(wrong.available_emotions, QStringList{"neutral"});
  // emotions_listed is false here because the file gave a string, not a list. The neutral fallback
  // filled the list anyway.
  EXPECT_FALSE(wrong.emotions_listed);
  EXPECT_TRUE(wrong.available_tiers.empty());
  EXPECT_EQ(wrong.version, "1.0");

  // Broken JSON, a top-level array and an empty file each give the full set of defaults.
  for (const QByteArray &broken : {QByteArray("{not json"), QByteArray("[1, 2]"), QByteArray("")}) {
    const auto defaults = parse(broken);
    EXPECT_EQ(defaults.name, "Aurora") << broken.toStdString();
    EXPECT_EQ(defaults.version, "1.0");
    EXPECT_EQ(defaults.available_emotions, QStringList{"neutral"});
  }
  // With no file at all, the name still comes from the folder.
  const auto missing = parse_embedding_metadata(dir.filePath("Other/metadata.json"));
  EXPECT_EQ(missing.name, "Other");
  EXPECT_TRUE(missing.description.isEmpty());
}

}  // namespace
}  // namespace ondrel
