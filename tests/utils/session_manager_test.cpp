/*
 * Gtest suite that runs the session store against real files under a temporary app root. It covers
 * path building, merged saves to session_data.json, damaged-file handling, concurrent writers,
 * selective deletion of variant files, embedding lookup with tier fallback, whole-session cleanup
 * and removal of stale session folders. Each fixture test gets a fresh root plus a manager built
 * after it. Managers created later in a test share the same "current" folder and data file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "utils/session_manager.h"

namespace ondrel {
namespace {

class SessionManagerTest : public ::testing::Test {
 protected:
  // Resolves a relative name against the manager's session folder, so expectations hold wherever
  // the temporary root lives.
  QString in_session(const QString &relative) const { return QDir(session_.session_dir()).filePath(relative); }
  // Writes one placeholder byte; these tests only care whether the file exists.
  void touch(const QString &relative) { test::write_file(in_session(relative), "x"); }

  // Declared before session_ because members are built in declaration order, and the manager's
  // folder must land under this root (checked in the first test).
  test::TempAppRoot root_;
  SessionManager session_;
};

TEST_F(SessionManagerTest, LivesInTheVoiceFilesFolderAndBuildsPaths) {
  EXPECT_EQ(session_.session_dir(), root_.file("voice_files/design_sessions/current"));
  EXPECT_TRUE(QFileInfo(session_.session_dir()).isDir());
  EXPECT_EQ(session_.session_id(), "current");
  // A leading dot on the extension is optional, and the default extension is wav.
  EXPECT_EQ(session_.get_variant_path(3, ".wav"), session_.get_variant_path(3, "wav"));
  EXPECT_EQ(session_.get_variant_path(3), in_session("variant_3.wav"));
  EXPECT_EQ(session_.get_emotion_variant_path("happy", 2), in_session("emotion_variants/happy/variant_2.wav"));
  // Building an emotion variant path also creates that emotion's folder, though no file is
  // written.
  EXPECT_TRUE(QFileInfo(in_session("emotion_variants/happy")).isDir());
  EXPECT_EQ(session_.get_emotion_embedding_path("sad", "0.6"), in_session("embeddings/sad/0.6/embedding.pt"));
  EXPECT_EQ(session_.get_emotion_source_audio_path("sad"), in_session("embeddings/sad/source_audio.wav"));
}

TEST_F(SessionManagerTest, RoundTripAndPartialSavesNeverEraseFields) {
  SessionDataUpdate first;
  first.voice_description = QStringLiteral("a warm, deep male voice, slow and calm");
  first.preview_text = QStringLiteral("Grüß Gott — ça va? 日本語");
  first.voice_name = QStringLiteral("Deep");
  first.language = QStringLiteral("German");
  first.emotion_preview_texts = {{"neutral", "A"}, {"happy", "X"}};
  ASSERT_TRUE(session_.save_session_data(first));
  // Kept so the later saves can be shown to move the timestamp forward.
  const QString first_saved_at = session_.load_session_data()->saved_at;

  SessionDataUpdate only_tab;
  only_tab.current_tab_index = 2;
  // Only "happy" is given; saves merge per key, so "neutral" keeps "A" while "happy" becomes "B".
  only_tab.emotion_preview_texts = {{"happy", "B"}};
  ASSERT_TRUE(session_.save_session_data(only_tab));
  SessionDataUpdate no_reset;  // tab 0, "Auto" and empty texts change nothing
  ASSERT_TRUE(session_.save_session_data(no_reset));

  // A second manager reads from disk, so the values must have been written, not just held in
  // memory.
  const auto data = SessionManager().load_session_data();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->voice_description, first.voice_description);
  EXPECT_EQ(data->preview_text, first.preview_text);
  EXPECT_EQ(data->voice_name, QStringLiteral("Deep"));
  EXPECT_EQ(data->language, QStringLiteral("German"));
  EXPECT_EQ(data->current_tab_index, 2);
  // No update ever set this field, so it reads back false.
  EXPECT_FALSE(data->clone_transcript);
  EXPECT_EQ(data->emotion_preview_texts, (std::map<QString, QString>{{"neutral", "A"}, {"happy", "B"}}));
  // Six fractional digits and no zone suffix.
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}$)").match(data->saved_at).hasMatch())
      << data->saved_at.toStdString();
  // The fixed-width format sorts as text in time order, so a string comparison suffices.
  EXPECT_GE(data->saved_at, first_saved_at);
  // UTF-8 as itself, two-space indent.
  const QByteArray text = test::read_file(in_session("session_data.json"));
  // A raw byte search; an escaped form of the umlaut would fail here.
  EXPECT_TRUE(text.contains("Grüß Gott")) << text.toStdString();
  EXPECT_TRUE(text.contains("\n  \"voice_description\"")) << text.toStdString();
}

TEST_F(SessionManagerTest, DamagedDataIsSetAsideAndTheNextSaveStartsClean) {
  test::write_file(in_session("session_data.json"), "{\"voice_name\": \"half");
  // Reports that the file exists, even though it cannot be parsed.
  EXPECT_TRUE(session_.has_session_data());
  EXPECT_FALSE(session_.load_session_data());
  // The failed load copied the unreadable bytes unchanged to this side file.
  EXPECT_EQ(test::read_file(in_session("session_data.damaged.json")), "{\"voice_name\": \"half");

  SessionDataUpdate update;
  update.voice_name = QStringLiteral("New");
  // The damaged content is not merged, so the file holds only the given field plus saved_at: two
  // keys.
  ASSERT_TRUE(session_.save_session_data(update));
  const auto stored = test::read_json(in_session("session_data.json"));
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored["voice_name"], "New");
  EXPECT_TRUE(stored.contains("saved_at"));

  // Valid JSON of the wrong shape is as unusable as broken JSON.
  test::write_file(in_session("session_data.json"), "[1, 2]");
  EXPECT_FALSE(session_.load_session_data());
}

// Five threads each save 20 times, touching only their own emotion key. If a save read, merged and
// wrote without excluding other writers, one thread's key could be overwritten and the size check
// would fail.
TEST_F(SessionManagerTest, ConcurrentSavesKeepEveryFieldAndAValidFile) {
  const QStringList emotions = {"neutral", "happy", "sad", "angry", "flirtatious"};
  std::vector<std::thread> writers;
  for (const QString &emotion : emotions) {
    // emotion is copied into each thread; the emotions list is captured by reference and outlives
    // the joins.
    writers.emplace_back([&, emotion] {
      SessionManager store;  // each writer has its own store, as two studios would
      for (int i = 0; i < 20; ++i) {
        SessionDataUpdate update;
        update.emotion_preview_texts = {{emotion, QStringLiteral("%1 %2").arg(emotion).arg(i)}};
        ASSERT_TRUE(store.save_session_data(update));
      }
    });
  }
  for (auto &writer : writers) writer.join();
  const auto data = session_.load_session_data();
  ASSERT_TRUE(data);
  ASSERT_EQ(data->emotion_preview_texts.size(), 5u);
  // Each thread's last value ends in " 19", so the final write of every thread must be the one
  // kept.
  for (const QString &emotion : emotions) EXPECT_EQ(data->emotion_preview_texts.at(emotion), emotion + " 19");
  // No save ever read a half-written file, which would have been set aside as damaged.
  EXPECT_FALSE(QFile::exists(in_session("session_data.damaged.json")));
  // No temporary files left behind.
  EXPECT_EQ(QDir(session_.session_dir()).entryList(QDir::Files), QStringList{"session_data.json"});
}

TEST_F(SessionManagerTest, ClearVariantFilesTouchesOnlyDescriptionVariants) {
  for (const char *name : {"variant_0.wav", "variant_0.pt", "extraction_preview.wav", "refinement_preview.wav",
                           "emotion_variants/happy/variant_0.wav", "session_data.json"})
    touch(name);
  // Only top-level variant_N.wav files count as variants; the .pt and preview files do not.
  EXPECT_EQ(session_.get_existing_variants(), QStringList{in_session("variant_0.wav")});
  // Three files go: variant_0.wav, variant_0.pt and extraction_preview.wav. The refinement
  // preview, the emotion variant and the data file remain.
  EXPECT_EQ(session_.clear_variant_files(), 3);
  EXPECT_FALSE(session_.has_existing_variants());
  EXPECT_TRUE(QFile::exists(in_session("refinement_preview.wav")));
  EXPECT_TRUE(QFile::exists(in_session("emotion_variants/happy/variant_0.wav")));
  EXPECT_TRUE(QFile::exists(in_session("session_data.json")));
  EXPECT_EQ(session_.get_existing_emotion_variants("happy"), QStringList{in_session("emotion_variants/happy/variant_0.wav")});
}

TEST_F(SessionManagerTest, EmbeddingsPreferTheTierAndFallBackToOlderUntieredFiles) {
  touch("embeddings/happy/1.7/embedding.pt");
  touch("embeddings/sad/embedding.pt");
  touch("embeddings/angry/0.6/embedding.pt");
  touch("embeddings/1.7/embedding.pt");
  // For tier 1.7, happy has a tiered file, and sad falls back to its untiered file. angry has only
  // a 0.6 file and is skipped. The top-level "1.7" folder is not reported as an emotion.
  const auto tiered = session_.get_existing_emotion_embeddings("1.7");
  EXPECT_EQ(tiered, (std::map<QString, QString>{{"happy", in_session("embeddings/happy/1.7/embedding.pt")},
                                                {"sad", in_session("embeddings/sad/embedding.pt")}}));
  // With no tier, only untiered files count, leaving just sad.
  EXPECT_EQ(session_.get_existing_emotion_embeddings(),
            (std::map<QString, QString>{{"sad", in_session("embeddings/sad/embedding.pt")}}));
}

TEST_F(SessionManagerTest, CleanupRemovesEverythingOnceAndAScopeGuardCleansOnThrow) {
  touch("variant_1.wav");
  touch("embeddings/happy/1.7/embedding.pt");
  session_.cleanup();
  EXPECT_TRUE(session_.is_cleaned());
  EXPECT_FALSE(QFileInfo::exists(session_.session_dir()));
  // After cleanup, clearing reports zero rather than failing on the missing folder.
  EXPECT_EQ(session_.clear_variant_files(), 0);
  session_.cleanup();  // idempotent

  // A new manager recreates the folder removed above.
  SessionManager fresh;
  EXPECT_TRUE(QFileInfo(fresh.session_dir()).isDir());
  try {
    // The guard's destructor runs during unwinding and cleans the session.
    ScopedSession guard(fresh);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(fresh.is_cleaned());
  EXPECT_FALSE(QFileInfo::exists(fresh.session_dir()));
}

TEST(SessionOrphanCleanupTest, RemovesOnlyOldSessionFoldersByTheirOwnTime) {
  test::TempAppRoot root;
  const QString base = root.file("voice_files");
  const QDir sessions(base + "/design_sessions");
  auto folder = [&](const QString &name, qint64 age_seconds) {
    const QString path = sessions.filePath(name);
    QDir().mkpath(path);
    test::write_file(path + "/fresh_inside.wav", "x");  // a new file inside does not make the folder young
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(age_seconds);
    // Ages the folder itself; the file just written inside keeps the current time.
    std::filesystem::last_write_time(path.toStdString(), std::chrono::file_clock::from_sys(when));
  };
  // Only "current" is removed here. session_abc is an hour old and session_edge five seconds short
  // of a day, so both stay. "other" is a week old but kept, as is the plain file.
  folder("current", 2 * 86400);
  folder("session_abc", 3600);
  folder("session_edge", 86400 - 5);
  folder("other", 7 * 86400);
  test::write_file(sessions.filePath("plain_file"), "x");

  EXPECT_EQ(SessionManager::cleanup_orphan_sessions(base), std::make_pair(1, 2));
  EXPECT_EQ(sessions.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{"other", "plain_file", "session_abc", "session_edge"}));
  // A missing base folder yields zero counts, not an error.
  EXPECT_EQ(SessionManager::cleanup_orphan_sessions(root.file("nowhere")), std::make_pair(0, 0));
}

}  // namespace
}  // namespace ondrel
