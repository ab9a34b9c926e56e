// The spoken history: kept across restarts, bounded, cleared, off when turned
// off, never torn by a kill during a save; its audio cache and its exports.
#include <random>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/history/history_audio_cache.h"
#include "services/history/speech_history.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "test_paths.h"
#include "utils/csv.h"

namespace ondrel {
namespace {

// A missing or unreadable file reads as empty, so a cleared history whose file is gone passes the
// isEmpty check below the same way an emptied file does.
QByteArray read_all(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first add plus MAX_ENTRIES + 4 numbered entries is MAX_ENTRIES + 5 in all, so five are
// dropped: the first entry and Entry 0 to Entry 3.
TEST(SpeechHistory, KeepsTheNewestEntriesAcrossRestartsAndClearsThem) {
  test::TempAppRoot root;
  {
    SpeechHistory history;
    history.load();
    EXPECT_TRUE(history.entries().isEmpty());
    ASSERT_TRUE(history.add(QStringLiteral("Hello\nthere \"friend\""), QStringLiteral("Sarira-F"),
                            QStringLiteral("happy"), QStringLiteral("Speak happily")));
    // A blank text is refused and is neither stored nor counted.
    EXPECT_FALSE(history.add(QStringLiteral("   "), QString(), QString(), QString())) << "blank texts are not kept";
    // The spy is attached after the first add, so it counts only removals caused by going over the
    // limit.
    QSignalSpy removed(&history, &SpeechHistory::entry_removed);
    for (int i = 0; i < SpeechHistory::MAX_ENTRIES + 4; ++i) {
      history.add(QStringLiteral("Entry %1").arg(i), QStringLiteral("V"), QStringLiteral("neutral"), QString());
    }
    EXPECT_EQ(history.entries().size(), SpeechHistory::MAX_ENTRIES);
    EXPECT_EQ(removed.count(), 5) << "the first entry and four numbered ones were dropped";
  }  // the destructor writes what waits
  {
    SpeechHistory restarted;
    restarted.load();
    const auto entries = restarted.entries();
    ASSERT_EQ(entries.size(), SpeechHistory::MAX_ENTRIES);
    EXPECT_EQ(entries.front().text, QStringLiteral("Entry 4"));
    // The last entry is Entry 503, which is MAX_ENTRIES + 3, so MAX_ENTRIES is 500 here.
    EXPECT_EQ(entries.back().text, QStringLiteral("Entry 503"));
    EXPECT_EQ(entries.back().voice, QStringLiteral("V"));
    EXPECT_TRUE(entries.back().spoken_at.isValid());
    restarted.clear();
  }
  SpeechHistory cleared;
  cleared.load();
  EXPECT_TRUE(cleared.entries().isEmpty());
  // After clear(), the saved file is empty or missing, so the clear lasts across a restart.
  EXPECT_TRUE(read_all(cleared.file_path()).isEmpty());
}

TEST(SpeechHistory, TurnedOffItKeepsNothingNew) {
  test::TempAppRoot root;
  SpeechHistory history;
  history.load();
  history.add(QStringLiteral("kept"), QString(), QString(), QString());
  history.set_enabled(false);
  EXPECT_FALSE(history.add(QStringLiteral("private"), QString(), QString(), QString()));
  // flush() writes what is pending, so the file checked below is the one on disk.
  history.flush();
  // Turning the history off keeps the entry that is already there; only new texts are refused.
  EXPECT_EQ(history.entries().size(), 1);
  EXPECT_FALSE(read_all(history.file_path()).contains("private"));
}

TEST(SpeechHistory, TextsWithLineBreaksAndDamagedLinesRoundTrip) {
  test::TempAppRoot root;
  HistoryEntry entry{QStringLiteral("id-1"), QDateTime::currentDateTime(), QStringLiteral("two\nlines, \"quoted\" é 漢"),
                     QStringLiteral("Voice"), QStringLiteral("sad"), QStringLiteral("Speak sadly")};
  QByteArray bytes = SpeechHistory::serialize({entry});
  // The newline inside the text is escaped in the JSON, so the single entry ends up as exactly one
  // line.
  EXPECT_EQ(bytes.count('\n'), 1) << "one line an entry";
  // A line cut short (by hand) and an object without text are skipped; the rest is read.
  bytes = "{\"id\":\"x\",\"text\":\"cut\n{\"id\":\"y\"}\n" + bytes;
  const auto parsed = SpeechHistory::parse(bytes);
  ASSERT_EQ(parsed.size(), 1);
  EXPECT_EQ(parsed[0].text, entry.text);
  EXPECT_EQ(parsed[0].emotion_id, entry.emotion_id);
  EXPECT_EQ(parsed[0].instruct, entry.instruct);
  // Times are compared at millisecond precision, so finer precision is not required to survive the
  // trip.
  EXPECT_EQ(parsed[0].spoken_at.toMSecsSinceEpoch(), entry.spoken_at.toMSecsSinceEpoch());
}

TEST(SpeechHistory, ExportsTextOneLineAnEntryAndCsv) {
  test::TempAppRoot root;
  SpeechHistory history;
  history.load();
  history.add(QStringLiteral("first, with comma"), QStringLiteral("A"), QStringLiteral("neutral"), QString());
  history.add(QStringLiteral("second\nline"), QStringLiteral("B"), QStringLiteral("happy"), QString());
  const QString text_path = root.file(QStringLiteral("out.txt"));
  const QString csv_path = root.file(QStringLiteral("out.csv"));
  ASSERT_TRUE(history.export_to(text_path, false));
  ASSERT_TRUE(history.export_to(csv_path, true));
  const QStringList lines = QString::fromUtf8(read_all(text_path)).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  // In the text export, two spaces come before the text.
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  first, with comma")));
  // A newline in the text becomes a space, so each entry stays on one line.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  second line")));
  const auto table = csv::parse(QString::fromUtf8(read_all(csv_path)));
  EXPECT_EQ(table.header, (QStringList{"time", "voice", "emotion", "text"}));
  ASSERT_EQ(table.records.size(), 2);
  // The CSV keeps the newline inside a quoted field, and the time is written in ISO format.
  EXPECT_EQ(table.records[1].fields, (QStringList{history.entries()[1].spoken_at.toString(Qt::ISODate), "B", "happy",
                                                  "second\nline"}));
  // An export into a folder that does not exist fails; the folder is not created.
  EXPECT_FALSE(history.export_to(root.file(QStringLiteral("missing/folder/out.txt")), false));
}

// Each run is killed at a random moment after it reports two saves; the file must still end in a
// newline, and every line must parse as an entry.
TEST(SpeechHistory, KillDuringSavesNeverTearsTheFile) {
  QTemporaryDir root;
  std::mt19937 random(32);
  const QString path = QDir(root.path()).filePath(QStringLiteral("config/history.jsonl"));
  int last_count = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    QProcess writer;
    writer.start(QStringLiteral(ONDREL_BIN_DIR "/history_save_loop"), {root.path()});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray output;
    while (output.count("saved") < 2) {
      ASSERT_TRUE(writer.waitForReadyRead(20000));
      output += writer.readAll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    writer.kill();  // SIGKILL
    ASSERT_TRUE(writer.waitForFinished(10000));
    const QByteArray bytes = read_all(path);
    ASSERT_TRUE(bytes.endsWith('\n')) << "attempt " << attempt;
    const int lines = static_cast<int>(bytes.count('\n'));
    const auto entries = SpeechHistory::parse(bytes);
    EXPECT_EQ(entries.size(), lines) << "every line is a whole entry";
    // Each run waits for two saves before the kill, so the count must grow by at least two per
    // attempt, capped at MAX_ENTRIES.
    EXPECT_GE(entries.size(), std::min(last_count + 2, SpeechHistory::MAX_ENTRIES)) << "what was saved before the kill is still there";
    last_count = static_cast<int>(entries.size());
  }
}

TEST(HistoryAudioCache, KeepsTheNewestWithinItsCountAndSize) {
  QTemporaryDir dir;
  const QString source = QDir(dir.path()).filePath(QStringLiteral("speech.wav"));
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'x'));
  }
  const QString folder = QDir(dir.path()).filePath(QStringLiteral("cache/history_audio"));
  // This cache holds at most 3 files and up to 1 MiB, so storing e0 to e4 drops the two oldest, e0
  // and e1.
  HistoryAudioCache by_count(folder, 3, 1 << 20);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(by_count.store(QStringLiteral("e%1").arg(i), source));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(by_count.path_for(QStringLiteral("e%1").arg(i)).isEmpty(), i < 2) << "entry " << i;
  }
  // This cache works on the same folder and finds e2, e3 and e4 already there; adding e5 makes
  // 4000 bytes, and with 1000-byte files only two fit under 2500.
  HistoryAudioCache by_size(folder, 20, 2500);  // two files fit
  ASSERT_TRUE(by_size.store(QStringLiteral("e5"), source));
  EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 2);
  EXPECT_FALSE(by_size.path_for(QStringLiteral("e5")).isEmpty());
  EXPECT_FALSE(by_size.path_for(QStringLiteral("e4")).isEmpty());
  // A name from a hand-edited history never leaves the folder.
  EXPECT_FALSE(by_size.store(QStringLiteral("../escape"), source));
  EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("cache/escape.wav"))));
  // After clear(), no .wav files are left in the folder.
  by_size.clear();
  EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace ondrel
