// Every reader of the user's files, fed what a hostile or unlucky user leaves
// in place of a good file: another separator or header, a stray comma, values
// of the wrong type, a FIFO, a link to /dev/zero, a folder, a huge file,
// nesting 20,000 deep, a symbolic link, a folder that cannot be written.
// Nothing the user wrote is lost (a copy is set aside before anything is
// written over it), the user is told, and no read blocks or grows unbounded
// (a hang here is a test that never ends).
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "models/error.h"
#include "services/category_service.h"
#include "services/configuration_service.h"
#include "services/quick_speak_service.h"
#include "services/settings_file_io.h"
#include "services/template_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/read_only_folder.h"
#include "support/temp_root.h"
#include "utils/session_manager.h"
#include "utils/user_notices.h"

namespace ondrel {
namespace {

using test::read_file;
using test::write_file;

// What lies at the path the program reads.
enum class Put { BYTES, FIFO, LINK_TO_DEV_ZERO, FOLDER, LINK_TO_FILE };

// Creates the parent folder first, so the write, mkfifo or link below has somewhere to go. A
// failed ASSERT inside this void helper returns only from put, and the calling test carries on
// with whatever was left at the path.
void put(const QString &path, Put what, const QByteArray &bytes = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  switch (what) {
    case Put::BYTES:
      write_file(path, bytes);
      break;
    case Put::FIFO:
      // Opening a FIFO for reading waits for a writer that never comes, so a reader that opens it
      // without first checking what it is would hang the test.
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
      break;
    case Put::LINK_TO_DEV_ZERO:
      // Reading through this link yields zero bytes without end, so only a reader that checks size
      // or type before reading stops.
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
      break;
    case Put::FOLDER:
      // The child folder makes the path a folder that is not empty, so removing it as an empty
      // folder would also fail.
      ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
      break;
    case Put::LINK_TO_FILE: {
      // A dotfiles manager keeps the real file elsewhere.
      const QString real = QFileInfo(path).absolutePath() + QStringLiteral("/../dotfiles/") + QFileInfo(path).fileName();
      // For a path such as config_8/quickspeak_profiles/default.csv, the real file is written to
      // config_8/quickspeak_profiles/../dotfiles/default.csv, outside the folder the program
      // reads.
      write_file(real, bytes);
      // The link gets an absolute target, so resolving it does not depend on the folder the link
      // sits in.
      ASSERT_TRUE(QFile::link(QFileInfo(real).absoluteFilePath(), path));
      break;
    }
  }
}

// What lies at |path| now, to check that a refused path is left as it was.
QString kind_of(const QString &path) {
  const QFileInfo info(path);
  // Checked before lstat, which would report a symbolic link as a link rather than as its target.
  // So a link to /dev/zero or to a good file reads "link", not "file".
  if (info.isSymLink()) return QStringLiteral("link");
  struct stat st {};
  // lstat describes the path itself and does not follow it. A failure means nothing lies there,
  // which is how a path that was moved aside shows up.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("nothing");
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("fifo");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("folder");
  // Regular files and anything else not matched above, such as devices, are all reported as
  // "file".
  return QStringLiteral("file");
}

// Builds valid but deep JSON: nested(3) gives {"categories": [[[]]]}. At 20,000 levels, a parser
// that recursed once per bracket could exhaust the stack.
QByteArray nested(int depth, const QByteArray &key = "\"categories\"") {
  return "{" + key + ": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

// The copies set aside beside |path|.
QStringList copies_of(const QString &path) {
  // Only direct siblings are searched. For default.csv the pattern is default.csv.damaged_*.
  const QFileInfo info(path);
  QStringList found;
  for (const QString &name : info.dir().entryList({info.fileName() + QStringLiteral(".damaged_*")}, QDir::Files))
    found << info.dir().filePath(name);
  return found;
}

class DamagedInputsTest : public ::testing::Test {
 protected:
  // Runs before each test on the shared UserNotices singleton, whose state would otherwise carry
  // over from one test to the next. The returned notices are dropped.
  void SetUp() override { UserNotices::instance().take_pending(); }

  // The notices posted since |spy| was made, as one text.
  static QString notices(const QSignalSpy &spy) {
    QStringList texts;
    // Each emission's first argument is a UserNotice, and only its message is kept. Joining them
    // lets contains() find a path in any one notice.
    for (const auto &arguments : spy) texts << arguments.at(0).value<UserNotice>().message;
    return texts.join(QStringLiteral(" | "));
  }

  // gtest builds a new fixture for each test, so each test gets a fresh root. Cases within one
  // test still need their own subfolders.
  test::TempAppRoot root_;
};

// --- Quick Speak profiles -----------------------------------------------------------------

TEST_F(DamagedInputsTest, QuickSpeakProfilesKeepWhatWasWrittenAndSayWhatWasSetAside) {
  // The file is one quoted text field of 33 MiB, one MiB past the 32 MB in the case name. Its
  // shape is valid, so only a size limit turns it away.
  const QByteArray big = "id,label,text\r\n1,,\"" + QByteArray(33 * 1024 * 1024, 'y') + "\"\r\n";
  // One row per damaged input. Each row says which phrases are still offered, whether the damaged
  // bytes are kept aside, and whether an edit may replace the file.
  const struct Case {
    const char *name;
    Put what;
    QByteArray bytes;
    QStringList texts_read;  // the phrases offered after loading
    bool copy_kept;          // the file as it was is set aside beside it
    bool writable;           // the next edit replaces the file (else it is refused and the path left alone)
  } cases[] = {
      {"semicolons between fields", Put::BYTES, "id;label;text\r\n1;Hi;Hello there\r\n2;;Bye now\r\n",
       {"Hello there", "Bye now"}, true, true},
      {"a header in other letters", Put::BYTES, "ID,Label,Text\r\n1,Hi,Hello there\r\n", {"Hello there"}, false, true},
      {"one phrase per line", Put::BYTES, "Hello there\nSee you, later\n", {"Hello there", "See you, later"}, true,
       true},
      {"a header without a text column", Put::BYTES, "id,label\r\n1,Greeting\r\n", {}, true, true},
      {"a file over 32 MB", Put::BYTES, big, {}, true, true},
      {"a FIFO", Put::FIFO, {}, {}, false, false},
      {"a link to /dev/zero", Put::LINK_TO_DEV_ZERO, {}, {}, false, false},
      {"a folder", Put::FOLDER, {}, {}, false, false},
      {"a link to a good file", Put::LINK_TO_FILE, "id,label,text\r\n1,,Linked\r\n", {"Linked"}, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index, so the first case uses config_0 and the last uses config_8.
    // This keeps the cases from seeing each other's files.
    const QString config = root_.file(QStringLiteral("config_%1").arg(&c - cases));
    const QString path = config + QStringLiteral("/quickspeak_profiles/default.csv");
    put(path, c.what, c.bytes);
    // Recorded before the service exists, so a service that replaces a link or FIFO on load or on
    // save is caught.
    const QString kind_before = kind_of(path);
    // The spy is made before the service is built, so notices posted by its constructor or by
    // loading are counted.
    QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);

    QuickSpeakService store(config);
    QStringList texts;
    for (const auto &entry : store.load_entries()) texts << entry.text;
    // Salvaged rows are kept: the semicolon file still offers both texts, and "See you, later"
    // survives as one phrase despite its comma. A header that differs only in letter case is read
    // without setting anything aside.
    EXPECT_EQ(texts, c.texts_read);

    const QStringList copies = copies_of(path);
    if (c.copy_kept) {
      // Exactly one copy is expected. It must hold the original bytes, and its path must appear in
      // a notice so the user can find it.
      ASSERT_EQ(copies.size(), 1);
      EXPECT_EQ(read_file(copies.first()), c.bytes);
      EXPECT_TRUE(notices(told).contains(copies.first())) << notices(told).toStdString();
    } else {
      EXPECT_TRUE(copies.isEmpty());
    }

    if (c.writable) {
      store.add_entry(QStringLiteral("Added"));
      // A second instance reads from disk, which proves the edit was written. Salvaged phrases
      // come first, so the semicolon case reads back Hello there, Bye now, Added.
      QuickSpeakService reopened(config);
      QStringList after;
      for (const auto &entry : reopened.load_entries()) after << entry.text;
      EXPECT_EQ(after, c.texts_read + QStringList{"Added"});
      // A link to a good file must still be a link after the rewrite, so the real file elsewhere
      // is the one updated.
      EXPECT_EQ(kind_of(path), kind_before) << "a link stays a link";
    } else {
      // For a FIFO, a /dev/zero link or a folder, the edit must throw and leave the path as it
      // was, and the user must have been told something.
      EXPECT_THROW(store.add_entry(QStringLiteral("Added")), OndrelError);
      EXPECT_EQ(kind_of(path), kind_before);
      EXPECT_FALSE(notices(told).isEmpty());
    }
  }
}

TEST_F(DamagedInputsTest, AQuickSpeakEditInAReadOnlyFolderFailsAndLeavesTheFile) {
  const QString config = root_.file(QStringLiteral("config"));
  const QString path = config + QStringLiteral("/quickspeak_profiles/default.csv");
  const QByteArray good = "id,label,text\r\n1,,Kept\r\n";
  put(path, Put::BYTES, good);
  QuickSpeakService store(config);
  // The file is loaded while the folder is still writable, so the only failure below comes from
  // the save.
  store.load_entries();
  {
    // The read-only state covers only the failing edit, and ends with this scope.
    test::ReadOnlyFolder read_only(QFileInfo(path).absolutePath());
    EXPECT_THROW(store.add_entry(QStringLiteral("Lost")), OndrelError);
  }
  EXPECT_EQ(read_file(path), good);
  // The failed add must not leave "Lost" in memory either, or a later save would write it out.
  EXPECT_EQ(store.get_entries().size(), 1);
}

// --- Template categories and templates -------------------------------------------------------

TEST_F(DamagedInputsTest, CategoriesKeepWhatCouldBeReadAndSetTheRestAside) {
  // The 17 MiB of spaces sit inside otherwise valid JSON, one MiB past the 16 MB named in the
  // case. So the size alone must cause the refusal, and "Big" is expected not to be read.
  QByteArray big = "{\"categories\": [\"Big\"]" + QByteArray(17 * 1024 * 1024, ' ') + "}";
  const struct Case {
    const char *name;
    Put what;
    QByteArray bytes;
    QStringList read;
    bool copy_kept;
    bool writable;
  } cases[] = {
      {"a stray comma", Put::BYTES, "{\"categories\": [\"Games\", \"Work\",]}", {"Games", "Work"}, true, true},
      {"values of the wrong type", Put::BYTES, "{\"categories\": \"Games\"}", {}, true, true},
      {"names that are not text", Put::BYTES, "{\"categories\": [\"Games\", 7]}", {}, true, true},
      {"nested 20,000 deep", Put::BYTES, nested(20000), {}, true, true},
      {"a file over 16 MB", Put::BYTES, big, {}, true, true},
      {"a FIFO", Put::FIFO, {}, {}, false, false},
      {"a link to /dev/zero", Put::LINK_TO_DEV_ZERO, {}, {}, false, false},
      {"a folder", Put::FOLDER, {}, {}, false, false},
      {"a link to a good file", Put::LINK_TO_FILE, "{\"categories\": [\"Linked\"]}", {"Linked"}, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = root_.file(QStringLiteral("t%1/categories.json").arg(&c - cases));
    put(path, c.what, c.bytes);
    const QString kind_before = kind_of(path);
    QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);

    CategoryService categories(path);
    // A stray comma still yields both names, while a wrong type or a non-text name yields none.
    // Every damaged case also sets its bytes aside, as checked just below.
    EXPECT_EQ(categories.get_custom_categories(), c.read);
    const QStringList copies = copies_of(path);
    if (c.copy_kept) {
      ASSERT_EQ(copies.size(), 1);
      EXPECT_EQ(read_file(copies.first()), c.bytes);
      EXPECT_TRUE(notices(told).contains(copies.first())) << notices(told).toStdString();
    } else {
      EXPECT_TRUE(copies.isEmpty());
    }
    // Returns a success flag and a message. The message is printed only when the flag differs from
    // the expected one.
    const auto added = categories.add_category(QStringLiteral("Music"), {});
    EXPECT_EQ(added.first, c.writable) << added.second.toStdString();
    EXPECT_EQ(kind_of(path), kind_before);
    // A fresh service reading from disk must see the salvaged names followed by Music.
    if (c.writable) EXPECT_EQ(CategoryService(path).get_custom_categories(), c.read + QStringList{"Music"});
  }
}

TEST_F(DamagedInputsTest, ADamagedTemplateIsSetAsideBeforeANewOneTakesItsName) {
  const QString templates = root_.file(QStringLiteral("config/templates"));
  const QByteArray broken = "{\"name\": \"Hero\", \"description\": \"Bold\",}";
  put(templates + QStringLiteral("/Games/Hero.json"), Put::BYTES, broken);
  put(templates + QStringLiteral("/Games/Deep.json"), Put::BYTES, nested(20000, "\"description\""));
  put(templates + QStringLiteral("/Games/Pipe.json"), Put::FIFO);
  put(templates + QStringLiteral("/Games/Zero.json"), Put::LINK_TO_DEV_ZERO);
  put(templates + QStringLiteral("/Games/Fine.json"), Put::BYTES,
      "{\"name\": \"Fine\", \"description\": \"Calm\", \"category\": \"Games\"}");
  TemplateService store(templates);
  // Only Fine is listed. The broken, deep, FIFO and /dev/zero entries are all left out, and none
  // of them stops Fine from loading.
  EXPECT_EQ(store.get_templates_for_category(QStringLiteral("Games")), (TemplateList{{"Fine", "Calm"}}));
  const QStringList copies = copies_of(templates + QStringLiteral("/Games/Hero.json"));
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(read_file(copies.first()), broken);
  // The deep template is set aside as well. The FIFO and the link have no bytes to copy and are
  // not checked for copies.
  EXPECT_EQ(copies_of(templates + QStringLiteral("/Games/Deep.json")).size(), 1);

  // A new template of the same name replaces the damaged file: its copy stays.
  EXPECT_TRUE(store.add_template(QStringLiteral("Games"), QStringLiteral("Hero"), QStringLiteral("Brave"), {}).first);
  // The path saved before the new Hero.json was written still holds the damaged bytes, so the new
  // file did not reuse or overwrite the copy.
  EXPECT_EQ(read_file(copies.first()), broken);
  // What is not a file is never written over.
  EXPECT_FALSE(store.add_template(QStringLiteral("Games"), QStringLiteral("Pipe"), QStringLiteral("x"), {}).first);
  // The refused FIFO and the untouched /dev/zero link are both still at their paths, unchanged.
  EXPECT_EQ(kind_of(templates + QStringLiteral("/Games/Pipe.json")), QStringLiteral("fifo"));
  EXPECT_EQ(kind_of(templates + QStringLiteral("/Games/Zero.json")), QStringLiteral("link"));
}

// --- The studio session ---------------------------------------------------------------------

TEST_F(DamagedInputsTest, AStudioSessionThatCannotBeReadIsSetAsideAndNeverWrittenDeep) {
  const struct Case {
    const char *name;
    Put what;
    QByteArray bytes;
  } cases[] = {
      {"nested 20,000 deep",
       Put::BYTES, "{\"voice_description\": \"Warm\", \"voice_name\": \"Mine\", \"extra\": " +
                       QByteArray(20000, '[') + QByteArray(20000, ']') + "}"},
      {"a FIFO", Put::FIFO, {}},
      {"a link to /dev/zero", Put::LINK_TO_DEV_ZERO, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SessionManager session;
    const QString path = session.session_dir() + QStringLiteral("/session_data.json");
    // Empties the session folder so it holds only what this case plants. put then recreates the
    // folder.
    QDir(session.session_dir()).removeRecursively();
    put(path, c.what, c.bytes);
    QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);
    EXPECT_FALSE(session.load_session_data());
    // Set aside, whatever it was, and the user told where.
    EXPECT_EQ(kind_of(path), QStringLiteral("nothing"));
    EXPECT_TRUE(notices(told).contains(QStringLiteral("session_data.damaged"))) << notices(told).toStdString();
    // Only planted bytes can be compared. A FIFO or link has no content to check in
    // session_data.damaged.json.
    if (c.what == Put::BYTES) {
      EXPECT_EQ(read_file(session.session_dir() + QStringLiteral("/session_data.damaged.json")), c.bytes);
    }
    SessionDataUpdate update;
    update.voice_name = QStringLiteral("New");
    ASSERT_TRUE(session.save_session_data(update));
    // A save made after the damaged file was set aside stays small: under 1000 bytes shows the
    // 20,000-deep extra was not carried into the new file.
    EXPECT_LT(QFileInfo(path).size(), 1000);
    EXPECT_EQ(session.load_session_data()->voice_name, QStringLiteral("New"));
  }
}

// --- Settings --------------------------------------------------------------------------------

class DamagedSettingsTest : public DamagedInputsTest {
 protected:
  QString settings_file() const { return root_.file(QStringLiteral("config/settings.json")); }
  QString sibling(const QString &suffix) const { return settings_io::sibling_path(settings_file(), suffix); }
  // Builds a complete, valid settings file that differs from the defaults only in its voice, so
  // each backup can be told apart by that one field.
  static QByteArray with_voice(const char *voice) {
    auto settings = AppSettings::create();
    settings.selected_voice_profile = QString::fromLatin1(voice);
    return settings_io::serialise(settings.to_dict());
  }
  QStringList corrupted_copies() const {
    return QDir(root_.file(QStringLiteral("config"))).entryList({QStringLiteral("settings.corrupted_*")}, QDir::Files);
  }
};

TEST_F(DamagedSettingsTest, ValuesOfTheWrongTypeAreKeptAsideAndNeverPushTheGoodBackupsOut) {
  // Three good backups, and a file in which every setting has the wrong type.
  write_file(sibling(".bak1"), with_voice("C"));
  write_file(sibling(".bak2"), with_voice("B"));
  write_file(sibling(".bak3"), with_voice("A"));
  nlohmann::ordered_json wrong = nlohmann::ordered_json::object();
  // Gives every known setting the same two-element array, so no field can be read with its right
  // type.
  for (const auto &field : settings_fields()) wrong[field.name] = nlohmann::ordered_json::array({1, 2});
  const QByteArray damaged = settings_io::serialise(wrong);
  write_file(settings_file(), damaged);
  QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);

  // Held in a unique_ptr so the manager can be replaced after the file is rewritten further down.
  auto manager = std::make_unique<ConfigurationManager>(settings_file());
  ASSERT_TRUE(test::run(manager->start()));
  // Saves the program makes by itself at start (a fallback voice, the window, the emotion)...
  for (const char *emotion : {"happy", "sad", "angry", "neutral"})
    EXPECT_TRUE(test::run(manager->update_emotion_selection(QString::fromLatin1(emotion))));

  // ...keep every good backup, and the file as it was is kept once, byte for byte.
  EXPECT_EQ(test::read_json(sibling(".bak1"))["selected_voice_profile"], "C");
  EXPECT_EQ(test::read_json(sibling(".bak2"))["selected_voice_profile"], "B");
  EXPECT_EQ(test::read_json(sibling(".bak3"))["selected_voice_profile"], "A");
  // However many saves ran, the damaged file is kept aside only once.
  ASSERT_EQ(corrupted_copies().size(), 1);
  const QString copy = root_.file(QStringLiteral("config/") + corrupted_copies().first());
  EXPECT_EQ(read_file(copy), damaged);
  EXPECT_TRUE(notices(told).contains(copy)) << notices(told).toStdString();
  EXPECT_TRUE(notices(told).contains(QStringLiteral("wrong type")));

  // Once the file holds sound settings again, saves rotate as before.
  test::run(manager->stop());
  write_file(settings_file(), with_voice("D"));
  manager = std::make_unique<ConfigurationManager>(settings_file());
  ASSERT_TRUE(test::run(manager->start()));
  EXPECT_TRUE(test::run(manager->update_voice_selection(QStringLiteral("E"))));
  // With a sound file, a save rotates again: D, the content just before the save, is now the
  // newest backup.
  EXPECT_EQ(test::read_json(sibling(".bak1"))["selected_voice_profile"], "D");
}

TEST_F(DamagedSettingsTest, ALinkedSettingsFileIsWrittenThroughAndStaysALink) {
  const QString real = root_.file(QStringLiteral("dotfiles/ondrel.json"));
  write_file(real, with_voice("Linked"));
  QDir().mkpath(root_.file(QStringLiteral("config")));
  // settings_file() becomes a link to the real file, as a dotfiles manager would set it up.
  ASSERT_TRUE(QFile::link(real, settings_file()));
  auto manager = std::make_unique<ConfigurationManager>(settings_file());
  ASSERT_TRUE(test::run(manager->start()));
  EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Linked"));
  ASSERT_TRUE(test::run(manager->update_voice_selection(QStringLiteral("Changed"))));

  EXPECT_TRUE(QFileInfo(settings_file()).isSymLink());
  // The save wrote through the link into the real file. It did not replace the link with a regular
  // file.
  EXPECT_EQ(QFileInfo(settings_file()).symLinkTarget(), real);
  EXPECT_EQ(test::read_json(real)["selected_voice_profile"], "Changed");
  // The backup is a copy of what the link named, not a second link to it.
  EXPECT_FALSE(QFileInfo(sibling(".bak1")).isSymLink());
  EXPECT_EQ(test::read_json(sibling(".bak1"))["selected_voice_profile"], "Linked");
  // Nothing is left beside either.
  EXPECT_EQ(QDir(root_.file(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{"ondrel.json"});
}

TEST_F(DamagedSettingsTest, ASaveThatCannotBeMadeIsShownOnceWithThePath) {
  const struct Case {
    const char *name;
    Put what;
  } cases[] = {{"a FIFO", Put::FIFO}, {"a link to /dev/zero", Put::LINK_TO_DEV_ZERO}, {"a folder", Put::FOLDER}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = root_.file(QStringLiteral("c%1/settings.json").arg(&c - cases));
    put(file, c.what);
    const QString kind_before = kind_of(file);
    QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);
    auto manager = std::make_unique<ConfigurationManager>(file);
    // Starting must still succeed when the settings path is a FIFO, a link to /dev/zero or a
    // folder. Only the saves fail.
    ASSERT_TRUE(test::run(manager->start()));
    for (const char *voice : {"A", "B", "C"}) EXPECT_FALSE(test::run(manager->update_voice_selection(QString::fromLatin1(voice))));
    EXPECT_EQ(kind_of(file), kind_before);
    // Three failed saves, plus anything posted during start, yield exactly one notice, and it
    // names the path.
    ASSERT_EQ(told.size(), 1) << notices(told).toStdString();
    EXPECT_TRUE(notices(told).contains(file));
  }
}

TEST_F(DamagedSettingsTest, AReadOnlySettingsFolderRefusesTheSaveAndKeepsEveryFile) {
  write_file(settings_file(), with_voice("Kept"));
  const QByteArray before = read_file(settings_file());
  {
    test::ReadOnlyFolder read_only(root_.file(QStringLiteral("config")));
    // The empty callback drops whatever message the writer reports. Only the thrown runtime_error
    // is checked.
    EXPECT_THROW(settings_io::write_settings_file(settings_file(), nlohmann::ordered_json{{"a", 1}}, 3,
                                                  [](const std::string &) {}),
                 std::runtime_error);
  }
  EXPECT_EQ(read_file(settings_file()), before);
  // Besides the unchanged bytes, no backup, temporary or partial file may be left beside
  // settings.json.
  EXPECT_EQ(QDir(root_.file(QStringLiteral("config"))).entryList(QDir::Files), QStringList{"settings.json"});
}

TEST_F(DamagedSettingsTest, HugeAndDeepSettingsFilesAreSetAsideAndTheUserTold) {
  const struct Case {
    const char *name;
    QByteArray bytes;
  } cases[] = {
      {"a file over 1 MB", "{\"log_level\": \"DEBUG\"" + QByteArray(2 * 1024 * 1024, ' ') + "}"},
      {"nested 20,000 deep", nested(20000, "\"advanced_settings\"")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = root_.file(QStringLiteral("h%1/settings.json").arg(&c - cases));
    write_file(file, c.bytes);
    QSignalSpy told(&UserNotices::instance(), &UserNotices::notice_posted);
    auto manager = std::make_unique<ConfigurationManager>(file);
    // Starting succeeds even though the file is refused. The refused file must then be kept aside
    // exactly once, with its original bytes, and its path given in a notice.
    ASSERT_TRUE(test::run(manager->start()));
    const QFileInfo info(file);
    const QStringList kept = info.dir().entryList({QStringLiteral("settings.corrupted_*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_file(info.dir().filePath(kept.first())), c.bytes);
    EXPECT_TRUE(notices(told).contains(info.dir().filePath(kept.first()))) << notices(told).toStdString();
  }
}

}  // namespace
}  // namespace ondrel
