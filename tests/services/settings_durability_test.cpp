// The settings survive the process being killed (SIGKILL: no handler, no
// clean-up) at any moment of a save or of a repair, and a settings file that
// the user running the program cannot read is never written over.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "models/app_settings.h"
#include "services/quick_speak_profile_file.h"
#include "services/settings_file_io.h"
#include "support/file_helpers.h"
#include "test_paths.h"

namespace ondrel {
namespace {

QString config_path(const QTemporaryDir &root, const QString &name) {
  return QDir(root.path()).filePath(QStringLiteral("config/") + name);
}

// Every file the manager keeps beside the settings is complete JSON.
void expect_every_settings_file_complete(const QTemporaryDir &root, bool settings_file_too = true) {
  QStringList patterns{QStringLiteral("settings.bak*")};
  if (settings_file_too) patterns << QStringLiteral("settings.json");
  const auto names = QDir(QDir(root.path()).filePath(QStringLiteral("config"))).entryList(patterns, QDir::Files);
  for (const auto &name : names) {
    const auto data = test::read_json(config_path(root, name));  // throws on a torn file
    ASSERT_TRUE(data.is_object()) << name.toStdString();
    EXPECT_TRUE(data.contains("_last_modified")) << name.toStdString();
  }
}

TEST(SettingsDurability, KillDuringSavesLeavesTheFileAndItsBackupsComplete) {
  QTemporaryDir root;
  std::mt19937 random(23);
  for (int attempt = 0; attempt < 10; ++attempt) {
    QProcess writer;
    writer.start(QStringLiteral(ONDREL_BIN_DIR "/settings_save_loop"), {root.path()});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray output;
    while (output.count("saved") < 2) {
      ASSERT_TRUE(writer.waitForReadyRead(20000));
      output += writer.readAll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(10000));
    expect_every_settings_file_complete(root);
    const auto voice = test::read_json(config_path(root, "settings.json"))["selected_voice_profile"];
    EXPECT_TRUE(voice.get<std::string>().rfind("Round ", 0) == 0);
  }
}

// Starts settings_start on |root| and returns once it says it is about to read
// the settings, so that what follows is timed from the load, not the process start.
bool start_until_loading(QProcess &program, const QTemporaryDir &root) {
  program.start(QStringLiteral(ONDREL_BIN_DIR "/settings_start"), {root.path()});
  if (!program.waitForStarted(10000)) return false;
  QByteArray output;
  while (!output.contains("loading")) {
    if (!program.waitForReadyRead(20000)) return false;
    output += program.readAllStandardOutput();
  }
  return true;
}

// Replaces |file| with |bytes| under a new name, as the program's own saves do.
// A save killed between linking the newest backup and renaming the new file
// in leaves the two as one file under two names: writing into it in place
// would damage that backup as well, and that would be this test's doing.
void put_in_place(const QString &file, const QByteArray &bytes) {
  const QString temporary = file + QStringLiteral(".test");
  test::write_file(temporary, bytes);
  ASSERT_EQ(std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(file).constData()), 0);
}

// Starts two |tool| processes on |root| and, once both have saved, reads |file| 1,000 times:
// the number of reads that found no file or one that |complete| refuses.
int torn_reads_beside_two_writers(const QTemporaryDir &root, const char *tool, const QStringList &arguments,
                                  const QString &file, const std::function<bool(const QByteArray &)> &complete) {
  QProcess first, second;
  int torn = 0;
  for (QProcess *writer : {&first, &second}) {
    QStringList own = arguments;
    own.replaceInStrings(QStringLiteral("{writer}"), writer == &first ? QStringLiteral("first") : QStringLiteral("second"));
    writer->start(QStringLiteral(ONDREL_BIN_DIR "/") + QString::fromLatin1(tool), own);
    EXPECT_TRUE(writer->waitForStarted(10000));
  }
  // Both are saving before the reader starts.
  for (QProcess *writer : {&first, &second}) {
    QByteArray output;
    while (!output.contains("saved")) {
      if (!writer->waitForReadyRead(20000)) {
        ADD_FAILURE() << tool << " never saved: " << writer->readAllStandardError().toStdString();
        return -1;
      }
      output += writer->readAll();
    }
  }
  for (int read = 0; read < 1000; ++read) {
    QFile saved(file);
    // The file is never absent once written.
    if (!saved.open(QIODevice::ReadOnly) || !complete(saved.readAll())) ++torn;
  }
  for (QProcess *writer : {&first, &second}) {
    EXPECT_EQ(writer->state(), QProcess::Running) << tool << ": " << writer->readAllStandardError().toStdString();
    writer->kill();
    writer->waitForFinished(10000);
  }
  return torn;
}

TEST(SettingsDurability, TwoWritersOnOneFolderNeverTearWhatAReaderSees) {
  QTemporaryDir root;
  const int torn = torn_reads_beside_two_writers(
      root, "settings_save_loop", {root.path()}, config_path(root, QStringLiteral("settings.json")),
      [](const QByteArray &bytes) { return nlohmann::ordered_json::accept(bytes.constData(), bytes.constData() + bytes.size()); });
  EXPECT_EQ(torn, 0);
  expect_every_settings_file_complete(root);
}

// Quick Speak edits: each save writes the whole profile; a reader sees the old file or the
// new one, every phrase complete.
TEST(SettingsDurability, TwoQuickSpeakEditorsOnOneProfileNeverTearWhatAReaderSees) {
  QTemporaryDir root;
  const QString config = QDir(root.path()).filePath(QStringLiteral("config"));
  const int torn = torn_reads_beside_two_writers(
      root, "quick_speak_edit_loop", {config, QStringLiteral("{writer}")},
      config + QStringLiteral("/quickspeak_profiles/default.csv"), [](const QByteArray &bytes) {
        const auto contents = QuickSpeakProfileFile::parse(bytes);
        if (!contents.error.isEmpty() || contents.damaged || contents.entries.isEmpty()) return false;
        for (const auto &entry : contents.entries) {
          // The defaults, until the first edit replaces them, and then only the writers' phrases.
          if (entry.label != QStringLiteral("first") && entry.label != QStringLiteral("second")) continue;
          if (!entry.text.endsWith(QStringLiteral(" end"))) return false;
        }
        return true;
      });
  EXPECT_EQ(torn, 0);
}

TEST(SettingsDurability, KillDuringARepairNeverLosesTheSettings) {
  QTemporaryDir root;
  const QString settings_file = config_path(root, "settings.json");
  auto settings = AppSettings::create();
  settings.ui_theme = QStringLiteral("light");
  settings.custom_emotion_text = QStringLiteral("Calm");
  // Some bulk, so that the repair (parse attempts, write, flush) takes a moment.
  for (int i = 0; i < 200; ++i) settings.advanced_settings["key" + std::to_string(i)] = std::string(100, 'v');
  const QByteArray good = settings_io::serialise(settings.to_dict());
  test::write_file(config_path(root, "settings.bak1"), good);
  QByteArray damaged = good;
  damaged.replace("\"ui_theme\": \"light\",", "\"ui_theme\": \"light\",,");

  // How long the load and repair take here (from the tool's "loading") decides
  // when the kills land: spread over that window and a little after it.
  test::write_file(settings_file, damaged);
  QElapsedTimer repair_time;
  {
    QProcess program;
    ASSERT_TRUE(start_until_loading(program, root));
    repair_time.start();
    ASSERT_TRUE(program.waitForFinished(30000));
  }
  const int window_us = std::max<int>(2000, int(repair_time.nsecsElapsed() / 1000) * 2);
  std::mt19937 random(5);
  int repaired_runs = 0, damaged_runs = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    if (test::read_file(settings_file) != damaged) ASSERT_NO_FATAL_FAILURE(put_in_place(settings_file, damaged));
    QProcess program;
    ASSERT_TRUE(start_until_loading(program, root));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % window_us));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    // Either the damaged original (repaired again next time) or a complete repair.
    const QByteArray now = test::read_file(settings_file);
    if (now == damaged) {
      ++damaged_runs;
    } else {
      ++repaired_runs;
      const auto data = nlohmann::ordered_json::parse(now.constData(), now.constData() + now.size());
      EXPECT_EQ(data["ui_theme"], "light");
      EXPECT_EQ(data["custom_emotion_text"], "Calm");
    }
    expect_every_settings_file_complete(root, false);
  }
  // A run to the end reads the user's values back.
  QProcess program;
  program.start(QStringLiteral(ONDREL_BIN_DIR "/settings_start"), {root.path()});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitCode(), 0);
  const auto data = test::read_json(settings_file);
  EXPECT_EQ(data["ui_theme"], "light");
  EXPECT_EQ(data["custom_emotion_text"], "Calm");
  std::cout << "kills before the repaired file was in place: " << damaged_runs << ", after: " << repaired_runs
            << " (window " << window_us << " us)\n";
  EXPECT_GT(repaired_runs, 0) << "no kill landed after a repair";
}

// Runs |program| as the unprivileged user "nobody" when the tests run as
// root, so that file permissions apply.
QStringList as_unprivileged_user(const QString &program, const QStringList &arguments, QString *runner) {
  if (::geteuid() != 0) {
    *runner = program;
    return arguments;
  }
  *runner = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                     QStringLiteral("--clear-groups"), program} +
         arguments;
}

TEST(SettingsDurability, ASettingsFileTheUserCannotReadIsLeftAsItIs) {
  QTemporaryDir root;
  const QString settings_file = config_path(root, "settings.json");
  const QByteArray private_settings = "{\n  \"selected_voice_profile\": \"Secret\"\n}";
  test::write_file(settings_file, private_settings);
  test::write_file(config_path(root, "settings.bak1"), private_settings);
  test::write_file(QDir(root.path()).filePath(QStringLiteral("voice_files/Sarira-F.wav")), "RIFF....WAVE");
  ASSERT_EQ(::chmod(QFile::encodeName(settings_file).constData(), 0), 0);
  if (::geteuid() == 0) {
    // The rest of the tree belongs to the user who runs the program.
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), root.path()});
    ASSERT_EQ(::chown(QFile::encodeName(settings_file).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
  }
  QString runner;
  const QStringList arguments =
      as_unprivileged_user(QStringLiteral(ONDREL_BIN_DIR "/settings_start"), {root.path()}, &runner);
  ASSERT_FALSE(runner.isEmpty()) << "setpriv (util-linux) is needed to run this test as root";
  QProcess program;
  program.start(runner, arguments);
  ASSERT_TRUE(program.waitForFinished(30000)) << program.readAllStandardError().toStdString();
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  ::chmod(QFile::encodeName(settings_file).constData(), 0600);
  EXPECT_EQ(test::read_file(settings_file), private_settings);
  EXPECT_EQ(test::read_file(config_path(root, "settings.bak1")), private_settings);
  EXPECT_FALSE(QFileInfo::exists(config_path(root, "settings.bak2")));
}

}  // namespace
}  // namespace ondrel
