/*
 * Tests the Quick Speak phrase store. A service rooted at a config folder keeps one CSV file per
 * profile under config/quickspeak_profiles, and holds the current profile's entries in memory.
 * Construction writes the default profile file with 15 seeded phrases but loads nothing;
 * load_entries reads the current file, and add, update, delete, save and reset write it at once.
 * entries_changed is emitted only when a write succeeds. Each test gets a fresh temporary app
 * root, and store_reading overwrites the default profile before loading, so each case reads
 * exactly its own bytes.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

#include "models/error.h"
#include "services/quick_speak_profile_file.h"
#include "services/quick_speak_service.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/read_only_folder.h"
#include "support/temp_root.h"

namespace ondrel {

// Placed in ondrel rather than in the anonymous namespace, so that gtest can find it by
// argument-dependent lookup and print entries readably when EXPECT_EQ fails.
void PrintTo(const QuickSpeakEntry &entry, std::ostream *out) {
  *out << "{id " << entry.id.toStdString() << ", label " << entry.label.toStdString() << ", text "
       << entry.text.toStdString() << '}';
}

namespace {

using test::read_file;
using test::write_file;

// The header the service writes: columns id, label, text, CRLF line ends and no byte-order mark;
// whole-file comparisons start from it.
const QByteArray kHeader = "id,label,text\r\n";

class QuickSpeakServiceTest : public ::testing::Test {
 protected:
  QString config() const { return root_.file(QStringLiteral("config")); }
  QString profiles() const { return root_.file(QStringLiteral("config/quickspeak_profiles")); }
  // Maps a profile name to its CSV path, for example "Work" to
  // config/quickspeak_profiles/Work.csv; the name is not cleaned here, so callers pass names that
  // are already clean.
  QString profile_file(const QString &name) const { return profiles() + QLatin1Char('/') + name + ".csv"; }
  QStringList texts(const QList<QuickSpeakEntry> &entries) const {
    QStringList result;
    for (const auto &entry : entries) result << entry.text;
    return result;
  }
  // A store whose current profile holds exactly |bytes|.
  std::unique_ptr<QuickSpeakService> store_reading(const QByteArray &bytes) {
    // The service is built before the file is written, because construction writes the default
    // profile itself; writing afterwards replaces that file, so load_entries reads exactly the
    // given bytes.
    auto store = std::make_unique<QuickSpeakService>(config());
    write_file(profile_file(QStringLiteral("default")), bytes);
    store->load_entries();
    return store;
  }

  // A fresh temporary root for each test; config() and profiles() resolve inside it.
  test::TempAppRoot root_;
};

TEST_F(QuickSpeakServiceTest, AFreshFolderGetsTheDefaultProfile) {
  QuickSpeakService store(config());
  EXPECT_EQ(store.get_profiles(), QStringList{QStringLiteral("default")});
  EXPECT_EQ(store.get_current_profile(), QStringLiteral("default"));
  // Construction creates the file but leaves memory empty until load_entries is called.
  EXPECT_TRUE(store.get_entries().isEmpty()) << "construction loads nothing";

  const QByteArray bytes = read_file(profile_file(QStringLiteral("default")));
  EXPECT_TRUE(bytes.startsWith(kHeader)) << "no byte-order mark, header first";
  // 16 CRLFs are the header plus 15 phrases, none of which holds a line break of its own.
  EXPECT_EQ(bytes.count("\r\n"), 16);
  EXPECT_TRUE(bytes.contains("2,Thanks,Thank you very much!\r\n"));
  EXPECT_TRUE(bytes.contains("6,Negative,I'm sorry\r\n"));
  EXPECT_TRUE(bytes.endsWith("15,HowAreYou,How are you doing today?\r\n"));

  const auto entries = store.load_entries();
  ASSERT_EQ(entries.size(), 15);
  // The aggregate's field order is text, label, id.
  EXPECT_EQ(entries.at(0), (QuickSpeakEntry{"Hello! How can I help you today?", "Greeting", "1"}));
  // Entry 1 has the label "Thanks", and display_text prefers a label over the text.
  EXPECT_EQ(entries.at(1).display_text(), QStringLiteral("Thanks"));
  EXPECT_EQ(entries.at(14).id, QStringLiteral("15"));

  // A later store keeps what the user changed.
  ASSERT_TRUE(store.delete_entry(QStringLiteral("1")));
  QuickSpeakService again(config());
  EXPECT_EQ(again.load_entries().size(), 14);

  // Resetting brings the defaults back over whatever the file held.
  ASSERT_TRUE(again.reset_to_defaults());
  EXPECT_EQ(again.get_entries().size(), 15);
  // Reset rewrites the file byte for byte as it was first created.
  EXPECT_EQ(read_file(profile_file(QStringLiteral("default"))), bytes);
}

TEST_F(QuickSpeakServiceTest, PhrasesRoundTripThroughTheFileUnchanged) {
  // The phrases cover commas, quotes, every kind of line end, characters outside the Basic
  // Multilingual Plane, right-to-left scripts, edge spaces, a trailing comma and empty labels.
  const QList<QuickSpeakEntry> phrases{
      {"Hello, world", "Comma, label", "a"},
      {"She said \"hi\"", "\"Quoted\"", "b"},
      {"Line one\nline two\r\nline three\rfour", "Two\nlines", "c"},
      {QString::fromUtf8("Party time \U0001F389\U0001F44D"), QString::fromUtf8("\U0001F600"), "d"},
      {QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u0645\u0631\u062D\u0628\u0627"),
       QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD"), "e"},
      {"  spaces kept  ", "", "f"},
      {"trailing comma,", "", "g"},
  };
  QuickSpeakService store(config());
  QSignalSpy changed(&store, &QuickSpeakService::entries_changed);
  ASSERT_TRUE(store.save_entries(phrases));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(store.get_entries(), phrases);

  const QByteArray bytes = read_file(profile_file(QStringLiteral("default")));
  EXPECT_TRUE(bytes.startsWith(kHeader));
  EXPECT_TRUE(bytes.contains("a,\"Comma, label\",\"Hello, world\"\r\n"));
  // A field holding a comma or a quote is quoted and its inner quotes are doubled, so "Quoted"
  // with its quotes becomes """Quoted""".
  EXPECT_TRUE(bytes.contains("b,\"\"\"Quoted\"\"\",\"She said \"\"hi\"\"\"\r\n"));
  EXPECT_TRUE(bytes.contains("f,,  spaces kept  \r\n")) << "bare fields, written as they are";

  QuickSpeakService reader(config());
  // A separate service reads back identical entries, including a lone \r inside a field.
  EXPECT_EQ(reader.load_entries(), phrases);
  EXPECT_TRUE(reader.load_error().isEmpty());
}

// Each layout must load without a load_error and without creating a damaged copy. Rows lacking a
// text value, such as "2,B", are skipped, and so are rows whose text is empty or only spaces.
// Extra columns such as notes are ignored.
TEST_F(QuickSpeakServiceTest, ReadsColumnsByNameAndForgivesOtherLayouts) {
  const struct {
    const char *name;
    QByteArray file;
    QStringList texts;
    QStringList labels;
  } cases[] = {
      {"columns in another order", "text,id,label\r\nHi there,7,Greet\r\nBye,8,\r\n", {"Hi there", "Bye"}, {"Greet", ""}},
      {"byte-order mark", "\xEF\xBB\xBFid,label,text\r\n1,L,Hello\r\n", {"Hello"}, {"L"}},
      {"line feeds only", "id,label,text\n1,,One\n2,,Two\n", {"One", "Two"}, {"", ""}},
      {"carriage returns only", "id,label,text\r1,,One\r2,,\"Two\rlines\"\r", {"One", "Two\rlines"}, {"", ""}},
      {"no label column", "id,text\r\n1,Hello\r\n", {"Hello"}, {""}},
      {"extra columns and short rows", "id,label,text,notes\r\n1,A,Hello,x\r\n2,B\r\n3,,Three\r\n", {"Hello", "Three"}, {"A", ""}},
      {"blank lines and no final line end", "id,label,text\r\n\r\n1,,One\r\n\r\n2,,Two", {"One", "Two"}, {"", ""}},
      {"blank and empty texts skipped", "id,label,text\r\n1,,\r\n2,,   \r\n3,,Kept\r\n", {"Kept"}, {""}},
      {"empty file", "", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto store = store_reading(c.file);
    const auto entries = store->get_entries();
    EXPECT_EQ(texts(entries), c.texts);
    QStringList labels;
    for (const auto &entry : entries) labels << entry.label;
    EXPECT_EQ(labels, c.labels);
    EXPECT_TRUE(store->load_error().isEmpty()) << store->load_error().toStdString();
    EXPECT_TRUE(QDir(profiles()).entryList({QStringLiteral("*.damaged_*")}).isEmpty()) << "nothing of value was lost";
  }
}

TEST_F(QuickSpeakServiceTest, RowsWithoutIdGetAFreshIdThatTheNextSaveWrites) {
  // The first row has an empty id; the second keeps its own id, k1.
  auto store = store_reading("text,id,label\r\nNo id here,,\r\nKept id,k1,L\r\n");
  const auto entries = store->get_entries();
  ASSERT_EQ(entries.size(), 2);
  // The empty id is replaced by a fresh UUID in its 36-character form without braces.
  EXPECT_EQ(entries.at(0).id.size(), 36);
  EXPECT_FALSE(QUuid::fromString(entries.at(0).id).isNull());
  EXPECT_EQ(entries.at(1).id, QStringLiteral("k1"));

  ASSERT_TRUE(store->save_entries(entries));
  // The generated id is written back, and columns return to the id,label,text order.
  EXPECT_EQ(read_file(profile_file("default")),
            kHeader + entries.at(0).id.toUtf8() + ",,No id here\r\nk1,L,Kept id\r\n");
}

TEST_F(QuickSpeakServiceTest, DamagedFilesAreReadAsFarAsPossibleAndTheOriginalIsKept) {
  QByteArray many = kHeader;
  // 100,001 rows, one over the limit, so the first 100,000 are kept and loading reports an error.
  for (int i = 0; i < 100001; ++i) many += QByteArray::number(i) + ",,Phrase " + QByteArray::number(i) + "\r\n";
  // The 10 MiB field is far past the 50,000-character field limit, so only its row is skipped and
  // logged.
  const QByteArray huge_field = QByteArray(10 * 1024 * 1024, 'x');
  QByteArray over_limit = kHeader + "1,,Hello\r\n2,,\"";
  // One quoted field of 33 MiB pushes the file past 32 MB, so nothing at all is read.
  over_limit += QByteArray(33 * 1024 * 1024, 'y') + "\"\r\n";

  const struct {
    const char *name;
    QByteArray file;
    int entries;
    const char *first_text;
    const char *error;   // part of load_error(); empty when the file was read to its end
    const char *logged;  // part of the log
  } cases[] = {
      {"quote never closed", kHeader + "1,,Before\r\n2,,\"Open quote\r\n3,,After\r\n", 1, "Before",
       "quoted field opened on line 3 is never closed", "Error loading Quick Speak entries: "},
      {"more than 100,000 rows", many, 100000, "Phrase 0", "more than 100,000 phrases",
       "Error loading Quick Speak entries: "},
      {"a 10 MB field", kHeader + "1,,Before\r\n2,," + huge_field + "\r\n3,,After\r\n", 2, "Before", "",
       "Skipping invalid entry: line 3: a field is longer than 50,000 characters"},
      {"a file over 32 MB", over_limit, 0, "", "profiles larger than 32 MB are not read",
       "Error loading Quick Speak entries: "},
      {"bytes that are not UTF-8", kHeader + "1,,Caf\xE9 au lait\r\n2,,Fine\r\n", 2, "Caf\xEF\xBF\xBD au lait", "",
       "not valid UTF-8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Copies kept by earlier cases are removed first, so each case can demand exactly one copy of
    // its own.
    for (const QString &kept : QDir(profiles()).entryList({QStringLiteral("default.csv.damaged_*")}))
      QFile::remove(QDir(profiles()).filePath(kept));
    test::LogCapture log;
    auto store = store_reading(c.file);
    const auto entries = store->get_entries();
    ASSERT_EQ(entries.size(), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(entries.first().text, QString::fromUtf8(c.first_text));
    }
    EXPECT_TRUE(store->load_error().contains(QString::fromUtf8(c.error))) << store->load_error().toStdString();
    // load_error is empty exactly when the case expects no error.
    EXPECT_EQ(store->load_error().isEmpty(), !*c.error);
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << log.text().toStdString().substr(0, 2000);
    // The next save replaces the file with what was read; the original stays beside it.
    const QStringList kept = QDir(profiles()).entryList({QStringLiteral("default.csv.damaged_*")});
    // Every case, even one that only skipped a row or replaced a byte, keeps one damaged copy
    // byte-identical to the file it read.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_file(QDir(profiles()).filePath(kept.first())), c.file);
  }
}

TEST_F(QuickSpeakServiceTest, AddUpdateAndDeleteSaveAtOnce) {
  QuickSpeakService store(config());
  ASSERT_TRUE(store.switch_profile(QStringLiteral("Work")));
  // The spy is made after the switch, so it counts only the four edits below.
  QSignalSpy changed(&store, &QuickSpeakService::entries_changed);

  const auto added = store.add_entry(QStringLiteral("  On my way  "), QStringLiteral("Way"));
  // Text is stored as given; edge spaces are not trimmed.
  EXPECT_EQ(added.text, QStringLiteral("  On my way  "));
  EXPECT_EQ(store.get_entry_by_id(added.id), added);
  const auto second = store.add_entry(QStringLiteral("Second"));

  ASSERT_TRUE(store.update_entry(added.id, QStringLiteral("Running late"), QString()));
  EXPECT_EQ(store.get_entry_by_id(added.id)->display_text(), QStringLiteral("Running late"));
  ASSERT_TRUE(store.delete_entry(second.id));
  EXPECT_EQ(changed.count(), 4);
  // After update_entry was given an empty label, the saved row has an empty label field.
  EXPECT_EQ(read_file(profile_file("Work")), kHeader + added.id.toUtf8() + ",,Running late\r\n");

  // Refusals change nothing.
  EXPECT_THROW(store.add_entry(QStringLiteral(" \t\n")), std::invalid_argument);
  EXPECT_THROW(store.update_entry(added.id, QStringLiteral("  "), QStringLiteral("L")), std::invalid_argument);
  EXPECT_FALSE(store.update_entry(QStringLiteral("missing"), QStringLiteral("x"), {}));
  EXPECT_FALSE(store.delete_entry(QStringLiteral("missing")));
  EXPECT_EQ(store.get_entries().size(), 1);
  EXPECT_EQ(changed.count(), 4);

  // get_entries() hands out a copy.
  auto copy = store.get_entries();
  copy.clear();
  EXPECT_EQ(store.get_entries().size(), 1);
}

TEST_F(QuickSpeakServiceTest, AFailedWriteIsReportedAndChangesNothing) {
  // A write is made to fail in two ways: by a read-only profiles folder, or by a directory
  // standing at the profile file's path.
  const struct {
    const char *name;
    bool folder_in_place_of_file;  // else the profiles folder is read-only
  } cases[] = {{"read-only folder", false}, {"a folder in place of the file (a full disk)", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole config folder lets each case start again from a freshly seeded default
    // profile.
    QDir(config()).removeRecursively();
    QuickSpeakService store(config());
    const auto before = store.load_entries();
    ASSERT_EQ(before.size(), 15);
    const QByteArray file_before = read_file(profile_file("default"));
    QSignalSpy changed(&store, &QuickSpeakService::entries_changed);
    test::LogCapture log;
    {
      std::unique_ptr<test::ReadOnlyFolder> read_only;
      if (c.folder_in_place_of_file) {
        QFile::remove(profile_file("default"));
        QDir().mkpath(profile_file("default"));
      } else {
        read_only = std::make_unique<test::ReadOnlyFolder>(profiles());
      }
      // Each failure takes its own form: save_entries returns false and sets last_error, add,
      // update and delete throw OndrelError with a user message, and reset returns false.
      EXPECT_FALSE(store.save_entries({}));
      EXPECT_FALSE(store.last_error().isEmpty());
      try {
        store.add_entry(QStringLiteral("New phrase"));
        ADD_FAILURE() << "add_entry claimed success";
      } catch (const OndrelError &e) {
        EXPECT_TRUE(e.user_message.startsWith(QStringLiteral("Could not save the Quick Speak phrases: ")))
            << e.user_message.toStdString();
      }
      EXPECT_THROW(store.update_entry(QStringLiteral("1"), QStringLiteral("Changed"), {}), OndrelError);
      EXPECT_THROW(store.delete_entry(QStringLiteral("1")), OndrelError);
      EXPECT_FALSE(store.reset_to_defaults());
    }
    // After each failure the in-memory list still matches the last good state on disk.
    EXPECT_EQ(store.get_entries(), before) << "memory keeps what the disk has";
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Error saving Quick Speak entries: ")));
    // With a read-only folder the file stays untouched. In the other case the file path is a
    // directory, which QDir::Files does not list, so the list must be empty.
    if (!c.folder_in_place_of_file) {
      EXPECT_EQ(read_file(profile_file("default")), file_before);
      EXPECT_EQ(QDir(profiles()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("default.csv")})
          << "no temporary file left behind";
    } else {
      EXPECT_TRUE(QDir(profiles()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no temporary file left behind";
    }
  }
}

TEST_F(QuickSpeakServiceTest, AStoreThatCannotWriteItsDefaultProfileStartsEmpty) {
  QDir().mkpath(profiles());
  test::LogCapture log;
  {
    // With the folder read-only before construction, the default file cannot be written. The store
    // still reports "default" as its only profile and as the current one, loads nothing, and
    // refuses to create or switch profiles.
    test::ReadOnlyFolder read_only(profiles());
    QuickSpeakService store(config());
    EXPECT_TRUE(store.load_entries().isEmpty());
    EXPECT_EQ(store.get_profiles(), QStringList{QStringLiteral("default")});
    EXPECT_FALSE(store.create_profile(QStringLiteral("Other")));
    EXPECT_FALSE(store.switch_profile(QStringLiteral("Other")));
    EXPECT_EQ(store.get_current_profile(), QStringLiteral("default"));
    EXPECT_FALSE(store.last_error().isEmpty());
  }
  EXPECT_TRUE(log.contains(QStringLiteral("Error creating default profile: ")));
}

TEST_F(QuickSpeakServiceTest, ProfilesAreCreatedSwitchedAndDeletedInsideTheirFolder) {
  QuickSpeakService store(config());
  store.load_entries();

  // The name is cleaned before use: "Work: Team?" loses its colon and question mark and becomes
  // "Work Team". Creating writes a file holding only the header.
  EXPECT_TRUE(store.create_profile(QStringLiteral("Work: Team?")));
  EXPECT_TRUE(QFileInfo::exists(profile_file("Work Team")));
  EXPECT_EQ(read_file(profile_file("Work Team")), kHeader);
  EXPECT_EQ(store.get_current_profile(), QStringLiteral("default")) << "creating does not switch";
  EXPECT_FALSE(store.create_profile(QStringLiteral("Work Team"))) << "exists already";
  EXPECT_FALSE(store.create_profile(QStringLiteral("???")));
  EXPECT_FALSE(store.create_profile(QStringLiteral("  ")));

  // Names that try to leave the folder stay inside it.
  for (const char *name : {"../escape", "..\\..\\escape", "/tmp/escape", "a/../../b", "tab\there", "new\nline"}) {
    SCOPED_TRACE(name);
    const QString cleaned = QuickSpeakService::clean_profile_name(QString::fromUtf8(name));
    EXPECT_FALSE(cleaned.contains(QLatin1Char('/')) || cleaned.contains(QLatin1Char('\\')));
    EXPECT_TRUE(store.create_profile(QString::fromUtf8(name)));
    EXPECT_TRUE(QFileInfo::exists(profile_file(cleaned)));
  }
  write_file(config() + "/escape.csv", kHeader);
  // delete_profile cleans its name the same way, so it removes "..escape.csv" inside the folder,
  // never the escape.csv written beside it.
  EXPECT_TRUE(store.delete_profile(QStringLiteral("../escape")));  // the one inside: "..escape"
  EXPECT_TRUE(QFileInfo::exists(config() + "/escape.csv")) << "a file outside the folder is never deleted";
  EXPECT_TRUE(store.switch_profile(QStringLiteral("../../settings")));
  // "../../settings" cleans to "....settings", and the path stays inside the profiles folder.
  EXPECT_EQ(store.current_profile_path(), profile_file("....settings"));
  EXPECT_FALSE(QFileInfo::exists(config() + "/settings.csv"));
  ASSERT_TRUE(store.switch_profile(QStringLiteral("default")));

  // Listing: file names without ".csv", sorted by character code; folders are not profiles.
  QDir().mkpath(profile_file("folder"));
  write_file(profiles() + "/notes.txt", "x");
  // Sorted by character code: '.' sorts before letters, and uppercase 'W' before lowercase 'a'.
  EXPECT_EQ(store.get_profiles(),
            (QStringList{"....escape", "....settings", "Work Team", "a....b", "default", "newline", "tabhere",
                         "tmpescape"}));

  // Switching to a missing profile creates it empty.
  ASSERT_TRUE(store.switch_profile(QStringLiteral(" new ")));
  EXPECT_EQ(store.get_current_profile(), QStringLiteral("new"));
  EXPECT_TRUE(store.get_entries().isEmpty());
  EXPECT_EQ(read_file(profile_file("new")), kHeader);
  // "***" cleans to empty, and "folder" names the folder.csv directory, so both are refused and
  // the current profile stays "new".
  EXPECT_FALSE(store.switch_profile(QStringLiteral("***")));
  EXPECT_FALSE(store.switch_profile(QStringLiteral("folder"))) << "a folder is not a profile";
  EXPECT_EQ(store.get_current_profile(), QStringLiteral("new"));

  // Deleting: never "default", never the current one, never a missing one.
  EXPECT_FALSE(store.delete_profile(QStringLiteral("default")));
  EXPECT_FALSE(store.delete_profile(QStringLiteral("new")));
  EXPECT_FALSE(store.delete_profile(QStringLiteral("missing")));
  EXPECT_TRUE(QFileInfo::exists(profile_file("default")));
  EXPECT_TRUE(QFileInfo::exists(profile_file("new")));
  EXPECT_TRUE(store.delete_profile(QStringLiteral("Work Team")));
  EXPECT_FALSE(QFileInfo::exists(profile_file("Work Team")));

  // Each profile keeps its own phrases.
  store.add_entry(QStringLiteral("Only in new"));
  ASSERT_TRUE(store.switch_profile(QStringLiteral("default")));
  EXPECT_EQ(store.get_entries().size(), 15);
  ASSERT_TRUE(store.switch_profile(QStringLiteral("new")));
  EXPECT_EQ(texts(store.get_entries()), QStringList{QStringLiteral("Only in new")});
}

TEST(QuickSpeakEntryTest, DisplayTextAndMap) {
  const QString sixty = QString(60, QLatin1Char('a'));
  const struct {
    // display_text is the trimmed label, or the trimmed text if the label is blank, cut to 50
    // characters plus "..." when longer. So 60 a's give 50 and "...", while exactly 50 b's stay
    // whole.
    QString text, label, display;
  } cases[] = {
      {"Hello", "  Greeting  ", "Greeting"},
      {"  Hello  ", "", "Hello"},
      {sixty, "  ", QString(50, QLatin1Char('a')) + "..."},
      {QString(50, QLatin1Char('b')), "", QString(50, QLatin1Char('b'))},
      // Counted in characters: 51 emoji are cut after the 50th, never inside one.
      {QString::fromUtf8("\U0001F600").repeated(51), "", QString::fromUtf8("\U0001F600").repeated(50) + "..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(QuickSpeakEntry::create(c.text, c.label).display_text(), c.display);
  }
  const auto entry = QuickSpeakEntry::create(QStringLiteral("Hi"), QStringLiteral("L"), QStringLiteral("id1"));
  // to_dict yields the keys id, label and text, and from_dict rebuilds an equal entry.
  EXPECT_EQ(QuickSpeakEntry::from_dict(entry.to_dict()), entry);
  EXPECT_EQ(entry.to_dict().keys(), (QStringList{"id", "label", "text"}));
  EXPECT_THROW(QuickSpeakEntry::create(QStringLiteral("   ")), std::invalid_argument);
  // Without an id, each create call makes a different one.
  EXPECT_NE(QuickSpeakEntry::create(QStringLiteral("x")).id, QuickSpeakEntry::create(QStringLiteral("x")).id);
}

}  // namespace
}  // namespace ondrel
