// Saving an embedding voice into the library: the folder layout and metadata,
// names that cannot be folders, replacing a voice, and a save that fails or
// is killed half-way, which must leave the whole voice or none of it.
#include "test_paths.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>

#include "models/voice_folder_layout.h"
#include "services/embedding_voice_writer.h"
#include "support/file_helpers.h"

namespace ondrel {
namespace {

// Each test gets its own temporary folder holding a sources folder and a library path. is_whole
// judges a saved voice by comparing file sizes against these sources.
class EmbeddingVoiceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    sources_ = dir_.filePath(QStringLiteral("sources"));
    // Only the sources folder is created; the library folder is left for the writer to make.
    embeddings_ = dir_.filePath(QStringLiteral("voice_files/embeddings"));
    QDir().mkpath(sources_);
    // The writer copies bytes; what they hold does not matter here.
    test::write_file(source("large.pt"), QByteArray(3 * 1024 * 1024, 'L'));
    test::write_file(source("small.pt"), QByteArray(1536 * 1024, 'S'));
    test::write_file(source("source.wav"), QByteArray(2 * 1024 * 1024, 'W'));
    test::write_file(source("preview.wav"), QByteArray(512 * 1024, 'P'));
  }

  QString source(const char *name) const { return QDir(sources_).filePath(QString::fromLatin1(name)); }
  QString voice(const QString &name) const { return QDir(embeddings_).filePath(name); }

  // Every emotion gets the same files: a "1.7" embedding from large.pt, a "0.6" one from small.pt
  // only when both_sizes is set, and source.wav as its recording.
  EmbeddingVoicePlan plan(const QString &name, const QStringList &emotions, bool both_sizes = true) const {
    EmbeddingVoicePlan plan;
    plan.embeddings_dir = embeddings_;
    plan.name = name;
    plan.description = QStringLiteral("a calm voice");
    plan.transcription = QStringLiteral("Hello there.");
    plan.preview_audio = source("preview.wav");
    for (const QString &emotion : emotions) {
      EmbeddingVoiceEmotion entry;
      entry.emotion = emotion;
      entry.embeddings.emplace_back(QStringLiteral("1.7"), source("large.pt"));
      if (both_sizes) entry.embeddings.emplace_back(QStringLiteral("0.6"), source("small.pt"));
      entry.source_audio = source("source.wav");
      plan.emotions.push_back(entry);
    }
    return plan;
  }

  QStringList entries_of_library() const {
    // Hidden entries are listed too, so folders left behind by an interrupted save show up;
    // entries are sorted by name, so whole lists can be compared.
    return QDir(embeddings_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  // A whole voice: every file the metadata promises, at full size.
  ::testing::AssertionResult is_whole(const QString &folder) const {
    const QDir voice(folder);
    const QByteArray text = test::read_file(voice.filePath(QStringLiteral("metadata.json")));
    // Parsing with exceptions off gives a discarded value for truncated JSON, which is reported
    // with the byte count read.
    const auto metadata = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (metadata.is_discarded()) return ::testing::AssertionFailure() << "metadata.json is not whole: " << text.size();
    // available_tiers maps each emotion to its sizes, and every listed size must exist at
    // emotion/size/embedding.pt.
    for (const auto &[emotion, sizes] : metadata["available_tiers"].items()) {
      for (const auto &size : sizes) {
        const QString file = voice.filePath(QString::fromStdString(emotion + "/" + size.get<std::string>() + "/embedding.pt"));
        // "1.7" is checked against large.pt; any other size is checked against small.pt.
        const qint64 expected = QFileInfo(source(size == "1.7" ? "large.pt" : "small.pt")).size();
        if (QFileInfo(file).size() != expected) return ::testing::AssertionFailure() << file.toStdString() << " is short";
      }
      const QString audio = voice.filePath(QString::fromStdString(emotion) + QStringLiteral("/source_audio.wav"));
      if (QFileInfo(audio).size() != QFileInfo(source("source.wav")).size())
        return ::testing::AssertionFailure() << audio.toStdString() << " is short";
    }
    if (QFileInfo(voice.filePath(QStringLiteral("preview.wav"))).size() != QFileInfo(source("preview.wav")).size())
      return ::testing::AssertionFailure() << "preview.wav is short";
    return ::testing::AssertionSuccess();
  }

  QTemporaryDir dir_;
  QString sources_;
  QString embeddings_;
};

TEST_F(EmbeddingVoiceWriterTest, NamesThatCannotBeAVoiceFolderAreRefused) {
  // Every name below that is refused for its characters shares this one message.
  const QString forbidden = QStringLiteral("Name cannot contain: <>:\"/\\|?*");
  const struct {
    const char *name;
    std::optional<QString> error;
  } cases[] = {
      {"Studio Voice", std::nullopt},   {"Ünïcødé 声音", std::nullopt}, {"", QStringLiteral("Voice name is required")},
      {"a/b", forbidden},               {"a\\b", forbidden},             {"C:", forbidden},
      {"say \"hi\"", forbidden},        {"a|b", forbidden},              {"why?", forbidden},
      {"star*", forbidden},             {"<tag>", forbidden},            {".", forbidden},
      {"..", forbidden},                {".hidden", forbidden},          {"tab\there", forbidden},
      {" Leading", QStringLiteral("Name cannot begin or end with a space")},
      {"Trailing ", QStringLiteral("Name cannot begin or end with a space")},
      {"evil\u202Eevaw", QStringLiteral("Name cannot contain control or invisible characters")},
      {"zero\u200Bwidth", QStringLiteral("Name cannot contain control or invisible characters")},
      {"del\x7F", QStringLiteral("Name cannot contain control or invisible characters")},
      {"c1\u0085inside", QStringLiteral("Name cannot contain control or invisible characters")},
  };
  // voice_name_error gives nullopt for an acceptable name; each refused name is also passed to
  // write_embedding_voice with consent, which must fail with the same message.
  for (const auto &c : cases) {
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(voice_name_error(name), c.error) << c.name;
    // Acceptable names are not written, which keeps the library empty for the final check.
    if (!c.error) continue;
    const auto result = write_embedding_voice(plan(name, {"neutral"}), true);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error, *c.error);
  }
  // Too long for a folder name: refused before anything is copied.
  const QString longest = QString(255, QLatin1Char('n'));
  EXPECT_EQ(voice_name_error(longest), std::nullopt);
  // 256 'n' characters is 256 bytes; 128 'é' characters is also 256 bytes in UTF-8, so the limit
  // counts bytes, not characters.
  for (const QString &name : {QString(256, QLatin1Char('n')), QString(128, QChar(0x00E9))}) {
    EXPECT_EQ(voice_name_error(name), QStringLiteral("Name is too long (at most 255 bytes)"));
    EXPECT_FALSE(write_embedding_voice(plan(name, {"neutral"}), true).ok);
  }
  // No refused name left anything in the library, not even a hidden folder.
  EXPECT_TRUE(entries_of_library().isEmpty()) << entries_of_library().join(", ").toStdString();
}

TEST_F(EmbeddingVoiceWriterTest, AVoiceIsWrittenInTheLibraryLayoutWithNothingBesideIt) {
  auto two_emotions = plan(QStringLiteral("Calm"), {"neutral", "sad"});
  // Dropping the last embedding leaves sad with "1.7" only.
  two_emotions.emotions[1].embeddings.pop_back();  // sad in one size only
  // The second argument is consent to replace an existing voice; false here, as the library is
  // empty.
  const auto result = write_embedding_voice(two_emotions, false);
  ASSERT_TRUE(result.ok) << result.error.toStdString();
  EXPECT_EQ(result.voice_dir, voice("Calm"));
  EXPECT_TRUE(is_whole(voice("Calm")));
  // Nothing is left beside the voice folder, hidden or not.
  EXPECT_EQ(entries_of_library(), QStringList{"Calm"});
  EXPECT_EQ(detect_available_emotions(voice("Calm")), (QStringList{"neutral", "sad"}));
  const EmbeddingMetadata parsed = parse_embedding_metadata(voice("Calm") + "/metadata.json");
  EXPECT_EQ(parsed.version, "3.0");
  // The sizes follow the plan's order: "1.7" first, then "0.6".
  EXPECT_EQ(parsed.available_tiers.at("neutral"), (QStringList{"1.7", "0.6"}));
  EXPECT_EQ(parsed.available_tiers.at("sad"), QStringList{"1.7"});
  EXPECT_EQ(parsed.transcription, "Hello there.");
  // Copies keep their source's modification time.
  EXPECT_EQ(QFileInfo(voice("Calm") + "/sad/source_audio.wav").lastModified(), QFileInfo(source("source.wav")).lastModified());
}

TEST_F(EmbeddingVoiceWriterTest, ReplacingSwapsTheWholeVoiceAndOnlyWithConsent) {
  ASSERT_TRUE(write_embedding_voice(plan(QStringLiteral("Twin"), {"neutral", "angry"}), false).ok);
  // A file the save knows nothing about, placed inside the voice folder.
  test::write_file(voice("Twin") + "/notes.txt", "the user's own file");

  // Without consent the existing voice stays exactly as it was.
  const auto refused = write_embedding_voice(plan(QStringLiteral("Twin"), {"neutral"}), false);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "A voice named 'Twin' already exists.");
  // The refused save did not touch the older emotion.
  EXPECT_TRUE(QFileInfo::exists(voice("Twin") + "/angry/1.7/embedding.pt"));

  // With it, what the new save writes replaces the old whole (no old size beside a new one),
  // and what it does not write stays: the user's notes and the older emotion folder used to
  // be deleted with the rest. The new metadata offers only the new voice's emotions.
  const auto replaced = write_embedding_voice(plan(QStringLiteral("Twin"), {"neutral"}, false), true);
  ASSERT_TRUE(replaced.ok) << replaced.error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(voice("Twin") + "/neutral/0.6"));
  EXPECT_EQ(test::read_file(voice("Twin") + "/notes.txt"), QByteArray("the user's own file"));
  EXPECT_TRUE(QFileInfo::exists(voice("Twin") + "/angry/1.7/embedding.pt"));
  EXPECT_EQ(parse_embedding_metadata(voice("Twin") + "/metadata.json").available_emotions, QStringList{"neutral"});
  EXPECT_EQ(entries_of_library(), QStringList{"Twin"});
}

TEST_F(EmbeddingVoiceWriterTest, AFailedSaveLeavesNoHalfVoiceAndTheOldOneUntouched) {
  ASSERT_TRUE(write_embedding_voice(plan(QStringLiteral("Kept"), {"neutral"}), false).ok);
  const QByteArray old_metadata = test::read_file(voice("Kept") + "/metadata.json");
  auto broken = plan(QStringLiteral("Kept"), {"neutral", "happy"});
  // The happy emotion's second embedding ("0.6") points at a file that does not exist, so the copy
  // fails partway through the save.
  broken.emotions[1].embeddings[1].second = source("missing.pt");
  // The same broken plan is tried as a replacement for an existing voice and as a new voice.
  for (const QString name : {"Kept", "Fresh"}) {
    broken.name = name;
    const auto result = write_embedding_voice(broken, true);
    EXPECT_FALSE(result.ok) << name.toStdString();
    EXPECT_TRUE(result.error.startsWith("Could not copy missing.pt")) << result.error.toStdString();
  }
  // The old voice keeps its exact metadata bytes, no happy folder appears, and no Fresh folder is
  // left.
  EXPECT_EQ(test::read_file(voice("Kept") + "/metadata.json"), old_metadata);
  EXPECT_FALSE(QFileInfo::exists(voice("Kept") + "/happy"));
  EXPECT_EQ(entries_of_library(), QStringList{"Kept"});
}

TEST_F(EmbeddingVoiceWriterTest, KillingASaveAtAnyMomentLeavesTheWholeVoiceOrNone) {
  bool ever_saved = false;
  int killed_mid_save = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    QProcess writer;
    // The helper gets the library and sources folders, and its output says "saved" once a save of
    // "Looped Voice" has finished.
    writer.start(QStringLiteral(ONDREL_BIN_DIR "/voice_save_loop"), {embeddings_, sources_});
    ASSERT_TRUE(writer.waitForStarted());
    // Kill at a different moment each time: before the first save ends, or
    // a little later each time once saves have begun.
    if (attempt >= 2) {
      while (!writer.readAllStandardOutput().contains("saved") && writer.waitForReadyRead(10000)) {
      }
      ever_saved = true;
    }
    // The extra delay varies by attempt: attempt 2 waits 11 ms, attempt 7 waits 36 ms, and attempt
    // 8 waits (40 % 37) + 1 = 4 ms.
    QThread::msleep(static_cast<unsigned long>(attempt < 2 ? 150 : 1 + (attempt * 5) % 37));
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    writer.waitForFinished();
    // Output that arrived after the kill also counts as a finished save.
    if (writer.readAllStandardOutput().contains("saved")) ever_saved = true;
    // A hidden entry left behind means the kill landed while a save was in progress.
    const QStringList hidden = entries_of_library().filter(QRegularExpression(QStringLiteral("^\\.")));
    if (!hidden.isEmpty()) ++killed_mid_save;

    const QString folder = voice(QStringLiteral("Looped Voice"));
    // A visible voice must be whole; if there is none, no save may have finished yet.
    if (QFileInfo::exists(folder)) {
      EXPECT_TRUE(is_whole(folder)) << "after attempt " << attempt;
    } else {
      EXPECT_FALSE(ever_saved) << "a finished voice disappeared after attempt " << attempt;
    }
    // Nothing half-made is ever visible to the library: only the voice itself and hidden folders.
    for (const QString &entry : entries_of_library())
      EXPECT_TRUE(entry == "Looped Voice" || entry.startsWith('.')) << entry.toStdString();
  }
  EXPECT_TRUE(ever_saved);
  // At least one kill must have left a hidden entry, or the loop never tested an interrupted save.
  EXPECT_GT(killed_mid_save, 0) << "no kill landed inside a save; the test proved nothing";
  // The next save clears what the killed ones left behind.
  ASSERT_TRUE(write_embedding_voice(plan(QStringLiteral("After"), {"neutral"}), false).ok);
  EXPECT_EQ(entries_of_library(), (QStringList{"After", "Looped Voice"}));
}

}  // namespace
}  // namespace ondrel
