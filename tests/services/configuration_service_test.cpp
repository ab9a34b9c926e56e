/*
 * Tests for the settings service, each against its own temporary application root whose settings
 * live in config/settings.json. They cover the first start writing defaults, the exact byte format
 * of the file, the rotation of three numbered backups on each save, and the recovery path from a
 * damaged or missing file: repair, a kept copy of the damaged text, then fallback to the newest
 * usable backup. They also check that a save that cannot write leaves every file untouched, and
 * cover import and export, named backups, validation with automatic fixes and restoring the
 * selected voice with its fallbacks. The fixtures build on one another: RepairTest saves user
 * values through enough saves to fill every backup slot, and VoiceRestoreTest lays out voice files
 * before each restore.
 */
#include <random>

#include <QDir>
#include <QMap>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "services/configuration_service.h"
#include "services/settings_file_io.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::read_json;
using test::run;
using test::write_file;

// Each test gets a fresh TempAppRoot, so files written by one test, such as backups or corrupted
// copies, never reach another.
class ConfigurationManagerTest : public ::testing::Test {
 protected:
  QString settings_file() const { return root_.file(QStringLiteral("config/settings.json")); }
  // Files beside settings.json with the given suffix, as settings_io names them; tests use ".bak1"
  // to ".bak4" and ".tmp".
  QString sibling(const QString &suffix) const { return settings_io::sibling_path(settings_file(), suffix); }

  // The start is checked with EXPECT rather than ASSERT, so a failed start is reported but the
  // caller still gets the manager to inspect.
  std::unique_ptr<ConfigurationManager> started_manager() {
    auto manager = std::make_unique<ConfigurationManager>(settings_file());
    EXPECT_TRUE(run(manager->start()));
    return manager;
  }

  // Default settings differing only in the selected voice, serialised as the manager writes them,
  // so the voice acts as a marker for which file a load came from.
  QByteArray settings_with_voice(const QString &voice) {
    auto settings = AppSettings::create();
    settings.selected_voice_profile = voice;
    return settings_io::serialise(settings.to_dict());
  }

  // Damaged text is kept under names matching settings.corrupted_*; only plain files are counted.
  QStringList corrupted_copies() const {
    return QDir(root_.file(QStringLiteral("config"))).entryList({QStringLiteral("settings.corrupted_*")}, QDir::Files);
  }

  test::TempAppRoot root_;
};

// The first manager writes defaults, whose voice is Sarira-F; editing log_level in the file
// between runs shows the second start reads the file rather than rebuilding defaults.
TEST_F(ConfigurationManagerTest, FirstRunWritesDefaultsAndTheNextRunReadsThem) {
  {
    auto manager = started_manager();
    ASSERT_TRUE(QFileInfo::exists(settings_file()));
    EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Sarira-F"));
    EXPECT_TRUE(run(manager->stop()));
  }
  auto data = read_json(settings_file());
  data["log_level"] = "DEBUG";
  write_file(settings_file(), settings_io::serialise(data));
  auto manager = started_manager();
  EXPECT_EQ(manager->get_settings()->log_level, QStringLiteral("DEBUG"));
  // The second load at start-up reads the same file back.
  auto again = run(manager->load_settings());
  EXPECT_EQ(again->log_level, QStringLiteral("DEBUG"));
  // The reload and the settings the manager holds must compare equal.
  EXPECT_EQ(again, manager->get_settings());
}

TEST_F(ConfigurationManagerTest, FileIsTwoSpaceIndentedInFieldOrderWithNonAsciiAsItself) {
  auto manager = started_manager();
  ASSERT_TRUE(run(manager->update_voice_selection(QStringLiteral("Zoë 声"))));
  const QByteArray bytes = test::read_file(settings_file());
  EXPECT_TRUE(bytes.startsWith("{\n  \"selected_voice_profile\": \"Zoë 声\",\n  \"voice_files_directory\""));
  EXPECT_TRUE(bytes.contains("\n  \"recent_voice_profiles\": [\n    \"Zoë 声\"\n  ],\n"));
  EXPECT_TRUE(bytes.contains("\"max_voice_duration\": 10.0,"));
  EXPECT_FALSE(bytes.contains("\\u"));
  EXPECT_EQ(bytes, settings_io::serialise(manager->get_settings()->to_dict()));
}

// The first start wrote a defaults file, so the rotation runs: after A, bak1 holds defaults; after
// B, A and defaults; after C, B, A, defaults; after D, C, B, A, and defaults fall off, leaving no
// .bak4. No .tmp may be left after the saves.
TEST_F(ConfigurationManagerTest, FourSavesKeepTheThreePreviousVersionsNewestFirst) {
  auto manager = started_manager();
  for (const char *voice : {"A", "B", "C", "D"}) {
    ASSERT_TRUE(run(manager->update_voice_selection(QString::fromLatin1(voice))));
  }
  EXPECT_EQ(read_json(settings_file())["selected_voice_profile"], "D");
  EXPECT_EQ(read_json(sibling(".bak1"))["selected_voice_profile"], "C");
  EXPECT_EQ(read_json(sibling(".bak2"))["selected_voice_profile"], "B");
  EXPECT_EQ(read_json(sibling(".bak3"))["selected_voice_profile"], "A");
  EXPECT_FALSE(QFileInfo::exists(sibling(".bak4")));
  EXPECT_FALSE(QFileInfo::exists(sibling(".tmp")));
}

// Three damaged variants of one good file; each runs in its own root so exactly one corrupted
// copy, holding the damaged bytes unchanged, is expected per case.
TEST_F(ConfigurationManagerTest, DamagedFilesAreRepairedAndTheDamagedTextKept) {
  const QByteArray good = settings_with_voice(QStringLiteral("Kept"));
  struct Case {
    const char *name;
    QByteArray text;
  };
  QByteArray trailing_comma = good;
  // A comma before the final closing brace.
  trailing_comma.replace("\n}", ",\n}");
  const QByteArray missing_brace = good.left(good.lastIndexOf('}'));
  // Ten bytes into the 21-byte quoted key, so the text ends inside an unterminated string.
  const QByteArray cut_mid_line = good.left(good.indexOf("\"custom_emotion_text\"") + 10);
  for (const auto &c : {Case{"trailing comma", trailing_comma}, Case{"missing closing brace", missing_brace},
                        Case{"cut in the middle of a line", cut_mid_line}}) {
    test::TempAppRoot root;
    const QString file = root.file(QStringLiteral("config/settings.json"));
    write_file(file, c.text);
    ConfigurationManager manager(file);
    ASSERT_TRUE(run(manager.start())) << c.name;
    EXPECT_EQ(manager.get_settings()->selected_voice_profile, QStringLiteral("Kept")) << c.name;
    EXPECT_NO_THROW(read_json(file)) << c.name;
    const auto kept = QDir(root.file(QStringLiteral("config"))).entryList({QStringLiteral("settings.corrupted_*")});
    ASSERT_EQ(kept.size(), 1) << c.name;
    EXPECT_EQ(test::read_file(root.file(QStringLiteral("config/") + kept[0])), c.text) << c.name;
  }
}

// With every backup valid and the main file beyond repair, the newest backup is loaded and written
// back as the main file.
TEST_F(ConfigurationManagerTest, UnrepairableFileFallsBackToTheNewestBackupWithoutRotatingItAway) {
  write_file(sibling(".bak1"), settings_with_voice(QStringLiteral("Newest")));
  write_file(sibling(".bak2"), settings_with_voice(QStringLiteral("Older")));
  write_file(sibling(".bak3"), settings_with_voice(QStringLiteral("Oldest")));
  // The explicit length takes the first 22 bytes of the literal.
  write_file(settings_file(), QByteArray("\x89PNG\r\n garbage {{{ ]]] \"", 22));
  test::LogCapture log;
  auto manager = started_manager();
  EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Newest"));
  EXPECT_TRUE(log.contains(QStringLiteral("Loaded settings from backup file")));
  EXPECT_EQ(read_json(settings_file())["selected_voice_profile"], "Newest");
  // The backups still hold the last good versions.
  EXPECT_EQ(read_json(sibling(".bak1"))["selected_voice_profile"], "Newest");
  EXPECT_EQ(read_json(sibling(".bak2"))["selected_voice_profile"], "Older");
  EXPECT_EQ(read_json(sibling(".bak3"))["selected_voice_profile"], "Oldest");
  EXPECT_EQ(corrupted_copies().size(), 1);
}

// The user's own values, none of them defaults, saved with three backups.
class RepairTest : public ConfigurationManagerTest {
 protected:
  void SetUp() override {
    auto manager = started_manager();
    auto settings = manager->get_settings();
    settings->ui_theme = QStringLiteral("light");
    settings->window_transparency = 0.75;
    settings->mic_volume = 0.4;
    settings->custom_emotion_text = QStringLiteral("Whispering, amused");
    settings->log_level = QStringLiteral("DEBUG");
    for (const char *voice : {"One", "Two", "Three", "Mine"}) {
      ASSERT_TRUE(run(manager->update_voice_selection(QString::fromLatin1(voice))));
    }
    ASSERT_TRUE(run(manager->stop()));
    saved_ = test::read_file(settings_file());
  }

  // The voice is left out because each test sets or expects its own.
  void expect_user_values(const AppSettings &settings, const char *context) {
    EXPECT_EQ(settings.ui_theme, QStringLiteral("light")) << context;
    EXPECT_DOUBLE_EQ(settings.window_transparency, 0.75) << context;
    EXPECT_DOUBLE_EQ(settings.mic_volume, 0.4) << context;
    EXPECT_EQ(settings.custom_emotion_text, QStringLiteral("Whispering, amused")) << context;
    EXPECT_EQ(settings.log_level, QStringLiteral("DEBUG")) << context;
  }

  // Bytes of the final settings file, the base each test damages.
  QByteArray saved_;
};

// The damaged file carries a voice (Newer) that no backup has, so finding Newer after loading
// proves the surviving part of the file won. The lost values must come from a complete backup.
TEST_F(RepairTest, ARepairKeepsWhatSurvivedAndTakesWhatWasLostFromTheNewestCompleteBackup) {
  // The damaged file is newer than its backups: what survives of it wins.
  QByteArray newer = saved_;
  newer.replace("\"selected_voice_profile\": \"Mine\"", "\"selected_voice_profile\": \"Newer\"");
  QList<QByteArray> lines = newer.split('\n');
  // lines[10] is the eleventh line; a trailing comma there makes the JSON invalid.
  lines[10] += ",";  // one comma too many at the end of line 11
  struct Case {
    const char *name;
    QByteArray text;
  };
  const Case cases[] = {{"extra comma on line 11", lines.join('\n')}, {"cut at byte 700", newer.left(700)}};
  for (const auto &c : cases) {
    write_file(settings_file(), c.text);
    test::LogCapture log;
    {
      auto manager = started_manager();
      expect_user_values(*manager->get_settings(), c.name);
      EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Newer")) << c.name;
      EXPECT_TRUE(log.contains(QStringLiteral("Successfully repaired corrupted settings file"))) << c.name;
      EXPECT_TRUE(log.contains(QStringLiteral("settings lost to the damage from"))) << c.name;
      ASSERT_TRUE(run(manager->stop()));
    }
    // Two more starts: the values are in the file itself now, not only in a backup.
    for (int start = 0; start < 2; ++start) {
      auto manager = started_manager();
      expect_user_values(*manager->get_settings(), c.name);
      ASSERT_TRUE(run(manager->stop()));
    }
    const auto on_disk = AppSettings::from_dict(read_json(settings_file()));
    expect_user_values(on_disk, c.name);
    // Copies are removed at the end of each case, so the one listed belongs to this case.
    EXPECT_EQ(test::read_file(root_.file(QStringLiteral("config/") + corrupted_copies().last())), c.text) << c.name;
    for (const auto &copy : corrupted_copies()) QFile::remove(root_.file(QStringLiteral("config/") + copy));
  }
}

// .bak1 now lacks two user values and the main file is cut at 300 bytes; the expected values can
// only come from .bak2, which still holds them.
TEST_F(RepairTest, ABackupThatLacksSettingsIsPassedOverForAnOlderCompleteOne) {
  auto partial = read_json(sibling(".bak1"));
  partial.erase("mic_volume");
  partial.erase("custom_emotion_text");
  write_file(sibling(".bak1"), settings_io::serialise(partial));
  write_file(settings_file(), saved_.left(300));
  auto manager = started_manager();
  expect_user_values(*manager->get_settings(), "complete .bak2");
}

// Four failed saves are more than the three backup slots, so if any failed attempt rotated backups
// the snapshot comparison and the .bak3 check would both fail.
TEST_F(ConfigurationManagerTest, ASaveThatCannotWriteLeavesTheFileAndEveryBackupAsTheyWere) {
  auto manager = started_manager();
  for (const char *voice : {"A", "B", "C", "D"}) ASSERT_TRUE(run(manager->update_voice_selection(QString::fromLatin1(voice))));
  const auto snapshot = [&] {
    QMap<QString, QByteArray> files;
    for (const auto &name : QDir(root_.file(QStringLiteral("config"))).entryList(QDir::Files)) {
      files[name] = test::read_file(root_.file(QStringLiteral("config/") + name));
    }
    return files;
  };
  struct Case {
    const char *name;
    QString blocked;  // made a folder so that it cannot be written
    bool linked;      // the settings file is a link to that folder
  };
  for (const auto &c : {Case{"settings file is a folder", settings_file(), false},
                        Case{"settings file is a link to a folder", root_.file(QStringLiteral("elsewhere")), true}}) {
    const QByteArray settings_bytes = test::read_file(settings_file());
    // The settings file is removed first when the folder or the link takes its path.
    if (c.blocked == settings_file() || c.linked) QFile::remove(settings_file());
    // The folder is created with a child inside, so it is not empty; the later check expects it to
    // still be a folder.
    ASSERT_TRUE(QDir().mkpath(c.blocked + QStringLiteral("/inside"))) << c.name;
    if (c.linked) ASSERT_TRUE(QFile::link(c.blocked, settings_file())) << c.name;
    const auto before = snapshot();
    for (int attempt = 0; attempt < 4; ++attempt) {
      EXPECT_FALSE(run(manager->update_voice_selection(QStringLiteral("Lost%1").arg(attempt)))) << c.name;
    }
    EXPECT_EQ(snapshot(), before) << c.name;
    EXPECT_TRUE(QFileInfo(c.blocked).isDir()) << c.name;
    EXPECT_EQ(read_json(sibling(".bak3"))["selected_voice_profile"], "A") << c.name;
    QDir(c.blocked).removeRecursively();
    if (c.linked) QFile::remove(settings_file());
    // Restores the original bytes so the next case and the final save start from a normal file.
    if (c.blocked == settings_file() || c.linked) write_file(settings_file(), settings_bytes);
  }
  // Once the path is free again, saving works as before.
  EXPECT_TRUE(run(manager->update_voice_selection(QStringLiteral("E"))));
  EXPECT_EQ(read_json(sibling(".bak1"))["selected_voice_profile"], "D");
}

TEST_F(ConfigurationManagerTest, ASettingsPathThatCannotBeReadIsNeverWrittenOver) {
  // A link that points at itself: it exists, but nobody (root included) can read it.
  QDir().mkpath(root_.file(QStringLiteral("config")));
  // A relative target resolves in the same folder, so the link points at itself and cannot be
  // opened.
  ASSERT_TRUE(QFile::link(QStringLiteral("settings.json"), settings_file()));
  {
    auto manager = started_manager();
    EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Sarira-F"));
    // Its result is not checked; only the later explicit save is.
    run(manager->restore_voice_selection());  // selects a fallback voice and tries to save it
    EXPECT_FALSE(run(manager->save_settings()));
    run(manager->stop());
  }
  // The link must survive unchanged and no backup may have been produced from it.
  EXPECT_TRUE(QFileInfo(settings_file()).isSymLink());
  EXPECT_EQ(QFileInfo(settings_file()).symLinkTarget(), settings_file());
  EXPECT_TRUE(QDir(root_.file(QStringLiteral("config"))).entryList({QStringLiteral("settings.bak*")}).isEmpty());
}

// With no settings.json, an unparsable .bak1 is skipped and .bak2 is used.
TEST_F(ConfigurationManagerTest, MissingFileIsReadFromTheFirstUsableBackup) {
  write_file(sibling(".bak1"), "not json");
  write_file(sibling(".bak2"), settings_with_voice(QStringLiteral("Second")));
  auto manager = started_manager();
  EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Second"));
}

TEST_F(ConfigurationManagerTest, BadFilesGiveAWorkingProgramAndKeepTheLastGoodSettings) {
  // A fixed seed makes the random bytes the same on every run.
  std::mt19937 random(42);
  QByteArray random_bytes(4096, '\0');
  for (auto &byte : random_bytes) byte = static_cast<char>(random() & 0xff);
  QByteArray huge = settings_with_voice(QStringLiteral("Huge"));
  // A field of 50 MiB of "x" inserted two bytes before the end, which still parses but is far
  // above the size limit the log mentions.
  huge.insert(huge.size() - 2, ",\n  \"padding\": \"" + QByteArray(50 * 1024 * 1024, 'x') + "\"");
  struct Case {
    const char *name;
    QByteArray content;
    const char *log_fragment;
  };
  // Each case pairs content with the log fragment that names why it was refused: not JSON, not an
  // object, an empty object, too large, or nested beyond 64 levels, whether closed or cut short.
  const Case cases[] = {
      {"random bytes", random_bytes, "Settings file corruption detected"},
      {"a JSON array", "[1, 2, 3]", "holds no settings"},
      {"an empty object", "{}", "holds no settings"},
      {"50 MB", huge, "larger than the"},
      {"100,000 nested arrays",
       "{\"advanced_settings\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
       "nested more than 64 levels deep"},
      {"20,000 nested arrays, cut short", "{\"advanced_settings\": " + QByteArray(20000, '['),
       "nested more than 64 levels deep"},
  };
  // Each case has its own root with a valid .bak1 holding LastGood.
  for (const auto &c : cases) {
    test::TempAppRoot root;
    const QString file = root.file(QStringLiteral("config/settings.json"));
    write_file(settings_io::sibling_path(file, QStringLiteral(".bak1")), settings_with_voice(QStringLiteral("LastGood")));
    write_file(file, c.content);
    test::LogCapture log;
    ConfigurationManager manager(file);
    ASSERT_TRUE(run(manager.start())) << c.name;
    EXPECT_TRUE(manager.is_running()) << c.name;
    EXPECT_EQ(manager.get_settings()->selected_voice_profile, QStringLiteral("LastGood")) << c.name;
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.log_fragment))) << c.name << "\n" << log.text().left(2000).toStdString();
    EXPECT_EQ(read_json(settings_io::sibling_path(file, QStringLiteral(".bak1")))["selected_voice_profile"], "LastGood");
    // The damaged file is out of the way: the next start reads the settings straight away.
    EXPECT_LT(QFileInfo(file).size(), 64 * 1024) << c.name;
    ConfigurationManager again(file);
    ASSERT_TRUE(run(again.start())) << c.name;
    EXPECT_EQ(again.get_settings()->selected_voice_profile, QStringLiteral("LastGood")) << c.name;
  }
}

// Two fields carry strings where other types belong; the load is reported but log_level still
// comes through.
TEST_F(ConfigurationManagerTest, WrongTypesKeepTheOtherSettingsAndAreReported) {
  auto data = AppSettings::create().to_dict();
  data["log_level"] = "DEBUG";
  data["max_voice_duration"] = "ten";
  data["always_on_top"] = "yes";
  write_file(settings_file(), settings_io::serialise(data));
  test::LogCapture log;
  auto manager = started_manager();
  EXPECT_EQ(manager->get_settings()->log_level, QStringLiteral("DEBUG"));
  EXPECT_TRUE(log.contains(QStringLiteral("Loaded settings have validation issues")));
}

// Thirty saves are requested without waiting, each after changing the voice; the file must end
// with V29, the state at the last request.
TEST_F(ConfigurationManagerTest, SavesRequestedTogetherLeaveTheNewestSnapshot) {
  auto manager = started_manager();
  int finished = 0;
  for (int i = 0; i < 30; ++i) {
    manager->get_settings()->selected_voice_profile = QStringLiteral("V%1").arg(i);
    manager->save_settings().then([&finished](bool) { ++finished; });
  }
  // The callbacks run on the event loop, which process_events_until drives until all thirty have
  // reported.
  ASSERT_TRUE(test::process_events_until([&] { return finished == 30; }));
  EXPECT_EQ(read_json(settings_file())["selected_voice_profile"], "V29");
}

// The current directory is changed only while constructing and restored at once; the path must
// still resolve under the application root.
TEST_F(ConfigurationManagerTest, RelativeSettingsPathIsTakenFromTheApplicationRoot) {
  const QString elsewhere = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  ConfigurationManager manager(QStringLiteral("config/settings.json"));
  QDir::setCurrent(elsewhere);
  EXPECT_EQ(manager.config_file(), settings_file());
}

TEST_F(ConfigurationManagerTest, ExportAndImportRoundTrip) {
  auto manager = started_manager();
  run(manager->update_voice_selection(QStringLiteral("Exported")));
  const QString exported = root_.file(QStringLiteral("out/export.json"));
  // The exported document carries both the settings and export metadata, whose count must equal
  // the number of known settings fields.
  const auto [ok, error] = run(manager->export_settings(exported));
  ASSERT_TRUE(ok);
  const auto document = read_json(exported);
  EXPECT_EQ(document["settings"]["selected_voice_profile"], "Exported");
  EXPECT_EQ(document["export_metadata"]["exported_by"], "ConfigurationManager");
  EXPECT_EQ(document["export_metadata"]["total_settings_count"], static_cast<int>(settings_fields().size()));

  // Changing the voice after export gives the import something to overwrite.
  run(manager->update_voice_selection(QStringLiteral("Changed")));
  const auto [imported, import_error, summary] = run(manager->import_settings(exported));
  ASSERT_TRUE(imported);
  EXPECT_EQ(manager->get_settings()->selected_voice_profile, QStringLiteral("Exported"));
  EXPECT_EQ(summary["settings_migrated"], false);
  // The summary reports the import did not migrate the exported settings and that a backup was
  // made; the import is saved to disk.
  EXPECT_EQ(summary["backup_created"], true);
  EXPECT_EQ(read_json(settings_file())["selected_voice_profile"], "Exported");
}

// A bare settings object without metadata is accepted and reported as migrated; metadata without
// settings is refused as invalid data; a missing path is refused with its own code.
TEST_F(ConfigurationManagerTest, ImportRejectsOrAcceptsByShape) {
  auto manager = started_manager();
  const QString bare = root_.file(QStringLiteral("bare.json"));
  write_file(bare, R"({"selected_voice_profile": "Bare", "log_level": "ERROR"})");
  const QString metadata_only = root_.file(QStringLiteral("meta.json"));
  write_file(metadata_only, R"({"export_metadata": {"exported_by": "x"}})");

  const auto [bare_ok, bare_error, bare_summary] = run(manager->import_settings(bare));
  ASSERT_TRUE(bare_ok);
  EXPECT_EQ(manager->get_settings()->log_level, QStringLiteral("ERROR"));
  EXPECT_EQ(bare_summary["settings_migrated"], true);  // no version: brought up to date

  const auto [meta_ok, meta_error, meta_summary] = run(manager->import_settings(metadata_only));
  EXPECT_FALSE(meta_ok);
  ASSERT_TRUE(meta_error.has_value());
  EXPECT_EQ(meta_error->code, QStringLiteral("IMPORT_DATA_INVALID"));

  const auto [missing_ok, missing_error, missing_summary] = run(manager->import_settings(root_.file("nope.json")));
  EXPECT_FALSE(missing_ok);
  EXPECT_EQ(missing_error->code, QStringLiteral("IMPORT_FILE_NOT_FOUND"));
}

TEST_F(ConfigurationManagerTest, NamedBackupsAreListedNewestFirst) {
  auto manager = started_manager();
  // The slash in the backup's name comes back as an underscore in the file name, and the file
  // lands in a folder named backups.
  const auto [ok, error, path] = run(manager->create_settings_backup(QStringLiteral("before/update")));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("before_update_")));
  EXPECT_EQ(QFileInfo(path).dir().dirName(), QStringLiteral("backups"));
  const auto list = run(manager->list_available_backups());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["filename"], QFileInfo(path).fileName().toStdString());
  EXPECT_EQ(list[0]["validation_status"], "valid");
  // The listing reads each backup back: valid, version 1.0, and no migration needed when
  // validated.
  EXPECT_EQ(list[0]["settings_version"], "1.0");
  const auto [valid, validation_error, summary] = run(manager->validate_backup_file(path));
  EXPECT_TRUE(valid);
  EXPECT_EQ(summary["requires_migration"], false);
}

TEST_F(ConfigurationManagerTest, AutomaticFixesRepairAndSave) {
  auto manager = started_manager();
  // Two out-of-range values, both reported as automatically fixable.
  manager->get_settings()->log_level = QStringLiteral("LOUD");
  manager->get_settings()->window_transparency = 3.0;
  const auto [valid, report] = manager->validate_and_report_settings();
  EXPECT_FALSE(valid);
  EXPECT_EQ(report["total_issues"], 2);
  EXPECT_EQ(report["auto_fixable"].size(), 2u);
  const auto [fixed, fix_report] = run(manager->apply_automatic_fixes());
  EXPECT_TRUE(fixed);
  EXPECT_EQ(fix_report["fixes_applied"].size(), 2u);
  EXPECT_EQ(fix_report["status"], "completed");
  // The fixes replace the bad log level with INFO and bring the transparency to 1.0, and they are
  // saved.
  EXPECT_EQ(read_json(settings_file())["log_level"], "INFO");
  EXPECT_EQ(read_json(settings_file())["window_transparency"], 1.0);
}

TEST_F(ConfigurationManagerTest, DeviceAndWindowSetters) {
  auto manager = started_manager();
  EXPECT_TRUE(run(manager->update_monitor_device(QStringLiteral("idx_3"), QStringLiteral("Speakers"), QStringLiteral("ALSA"))));
  EXPECT_EQ(manager->get_monitor_device()["device_name"], "Speakers");
  // A transparency of 1.5 is refused; the geometry is saved and clearing the device leaves it
  // null.
  EXPECT_FALSE(run(manager->update_window_transparency(1.5)));
  EXPECT_TRUE(run(manager->update_window_geometry(10, 20, 300, 120)));
  EXPECT_EQ(read_json(settings_file())["window_geometry"]["width"], 300);
  EXPECT_TRUE(run(manager->clear_monitor_device()));
  EXPECT_TRUE(manager->get_monitor_device().is_null());
}

TEST_F(ConfigurationManagerTest, HealthCheckFollowsTheLifecycle) {
  ConfigurationManager manager(settings_file());
  // Before start the check fails with SERVICE_NOT_RUNNING.
  auto [healthy_before, error_before] = run(manager.health_check());
  EXPECT_FALSE(healthy_before);
  EXPECT_EQ(error_before->code, QStringLiteral("SERVICE_NOT_RUNNING"));
  ASSERT_TRUE(run(manager.start()));
  auto [healthy, error] = run(manager.health_check());
  EXPECT_TRUE(healthy);
  EXPECT_TRUE(run(manager.stop()));
  EXPECT_EQ(manager.status(), ServiceStatus::STOPPED);
}

class VoiceRestoreTest : public ConfigurationManagerTest {
 protected:
  QString voices(const QString &relative = {}) const {
    return root_.file(QStringLiteral("voice_files/") + relative);
  }
  // Starts a manager, sets the selection, restores it and records what the file then holds, so
  // tests check both the returned voice and the saved one.
  std::optional<QString> restore(const QString &selected) {
    auto manager = started_manager();
    manager->get_settings()->selected_voice_profile = selected;
    auto restored = run(manager->restore_voice_selection());
    saved_selection_ = read_json(settings_file())["selected_voice_profile"];
    return restored;
  }
  OrderedJson saved_selection_;
};

// Voices laid out in several forms: embeddings under emotion and version folders, a bare
// embedding.pt, an emotion folder without a version, and a recording in a subfolder; Vivian has no
// file and is kept as selected.
TEST_F(VoiceRestoreTest, RestoresEveryKindOfSavedVoice) {
  test::write_placeholder_embedding(voices("embeddings/Studio/neutral/1.7/embedding.pt"));
  test::write_placeholder_embedding(voices("embeddings/Studio/happy/0.6/embedding.pt"));
  test::write_placeholder_embedding(voices("embeddings/Legacy/embedding.pt"));
  test::write_placeholder_embedding(voices("embeddings/Folder/happy/embedding.pt"));
  write_file(voices("people/Recorded.wav"), "RIFF....WAVE");
  write_file(voices("Sarira-F.wav"), "RIFF....WAVE");
  EXPECT_EQ(restore(QStringLiteral("Vivian")), QStringLiteral("Vivian"));
  EXPECT_EQ(restore(QStringLiteral("Studio")), QStringLiteral("Studio"));
  EXPECT_EQ(restore(QStringLiteral("Legacy")), QStringLiteral("Legacy"));
  EXPECT_EQ(restore(QStringLiteral("Folder")), QStringLiteral("Folder"));
  EXPECT_EQ(restore(QStringLiteral("Recorded")), QStringLiteral("Recorded"));
}

TEST_F(VoiceRestoreTest, MissingVoiceFallsBackInOrderAndSavesTheFallback) {
  write_file(voices("Other.wav"), "RIFF....WAVE");
  write_file(voices("Empty.wav"), "");
  // A zero-byte recording does not count, so the other recording is chosen and saved.
  EXPECT_EQ(restore(QStringLiteral("Empty")), QStringLiteral("Other"));
  EXPECT_EQ(saved_selection_, "Other");
  write_file(voices("Sarira-F.wav"), "RIFF....WAVE");
  // Once Sarira-F.wav exists it is chosen over Other for a missing voice, and a name that climbs
  // out of the voice folder is not taken as a voice.
  EXPECT_EQ(restore(QStringLiteral("Gone")), QStringLiteral("Sarira-F"));
  EXPECT_EQ(saved_selection_, "Sarira-F");
  EXPECT_EQ(restore(QStringLiteral("../../etc/passwd")), QStringLiteral("Sarira-F"));
}

// Without any recording the fallback used to clear the selection ("No voice available for
// fallback") although the nine built-in speakers always speak: the first of them is chosen.
TEST_F(VoiceRestoreTest, WithoutRecordingsTheFirstBuiltInSpeakerIsTheFallback) {
  // No recording exists and the only embedding folder yields no embedding, so the fallback is
  // Aiden, saved to the file, and the log names the folder.
  write_file(voices("embeddings/Broken/joyful/embedding.pt"), "not an emotion the library loads");
  test::LogCapture log;
  EXPECT_EQ(restore(QStringLiteral("Broken")), QStringLiteral("Aiden"));
  EXPECT_EQ(saved_selection_, "Aiden");
  EXPECT_TRUE(log.contains(QStringLiteral("Embedding voice directory exists but no embedding.pt found: Broken")));
}

}  // namespace
}  // namespace ondrel
