// Installs the build into a fresh prefix, as `cmake --install` does for a
// user or a distribution, and runs the installed program from there with a
// fresh home folder: its files go to the user's XDG folders, never into the prefix.
#include "test_paths.h"

#include <csignal>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/file_helpers.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

struct Outcome {
  int exit_code = -1;
  QString output;
};

Outcome run(const QString &program, const QStringList &arguments, int timeout_ms = 120000,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAll())};
}

// Every file under |root| with its size and modification time: a change anywhere shows.
QStringList snapshot(const QString &root) {
  QStringList entries;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    entries << QStringLiteral("%1 %2 %3")
                   .arg(QDir(root).relativeFilePath(info.filePath()))
                   .arg(info.isDir() ? -1 : info.size())
                   .arg(info.lastModified().toMSecsSinceEpoch());
  }
  entries.sort();
  return entries;
}

// The tools built beside the program (ondrel-say, ...), each installed with it.
QStringList built_tools() {
  QStringList tools;
  for (const QString &source : QDir(QStringLiteral(ONDREL_SOURCE_DIR "/src/tools")).entryList({"*.cpp"}, QDir::Files))
    tools << QFileInfo(source).completeBaseName().replace(QLatin1Char('_'), QLatin1Char('-'));
  return tools;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix_.isValid() && home_.isValid());
    const Outcome install = run(QStringLiteral("cmake"), {"--install", ONDREL_BUILD_DIR, "--prefix", prefix_.path()});
    ASSERT_EQ(install.exit_code, 0) << install.output.toStdString();
  }

  QString in_prefix(const QString &relative) const { return QDir(prefix_.path()).filePath(relative); }
  QString in_home(const QString &relative) const { return QDir(home_.path()).filePath(relative); }

  // The user's environment: a home of their own and no XDG variables.
  QProcessEnvironment user_environment() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
  }

  QTemporaryDir prefix_;
  QTemporaryDir home_;
};

TEST_F(InstallTest, PutsTheProgramToolsResourcesMenuEntryAndIconsInTheirStandardPlaces) {
  QStringList expected = {"bin/ondrel", "lib/ondrel/libondrel_core.so", "lib/ondrel/libondrel_ui.so",
                          "lib/ondrel/libondrel_app.so", "share/ondrel/icon/Ondrel.png",
                          "share/ondrel/icon/Ondrel_Splash.png", "share/ondrel/resources/styles/minimal_dark.qss",
                          "share/ondrel/resources/styles/minimal_light.qss",
                          "share/ondrel/resources/workers/ondrel_worker_protocol.py",
                          "share/ondrel/resources/workers/qwen_tts_worker.py",
                          "share/ondrel/resources/workers/whisper_worker.py",
                          "share/applications/app.ondrel.Ondrel.desktop",
                          "share/icons/hicolor/48x48/apps/app.ondrel.Ondrel.png",
                          "share/icons/hicolor/256x256/apps/app.ondrel.Ondrel.png"};
  for (const QString &tool : built_tools()) expected << QStringLiteral("bin/") + tool;
  ASSERT_TRUE(expected.contains(QStringLiteral("bin/ondrel-say")));
  for (const QString &file : expected) EXPECT_TRUE(QFileInfo::exists(in_prefix(file))) << file.toStdString();

  const Outcome validate =
      run(QStringLiteral("desktop-file-validate"), {in_prefix("share/applications/app.ondrel.Ondrel.desktop")});
  EXPECT_EQ(validate.exit_code, 0) << validate.output.toStdString();
  EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();

  // The installed programs load the installed libraries, not the build folder's.
  for (const char *program : {"bin/ondrel", "bin/ondrel-say"}) {
    const Outcome libraries = run(QStringLiteral("ldd"), {in_prefix(program)});
    EXPECT_TRUE(libraries.output.contains(QStringLiteral("libondrel_core.so => ") + prefix_.path()))
        << libraries.output.toStdString();
    EXPECT_FALSE(libraries.output.contains(QStringLiteral(ONDREL_BUILD_DIR))) << libraries.output.toStdString();
  }
}

TEST_F(InstallTest, TheInstalledProgramKeepsItsFilesInTheUsersXdgFoldersAndNothingInThePrefix) {
  const QStringList before = snapshot(prefix_.path());
  QTemporaryDir elsewhere;  // started from some other folder, as a menu would

  QProcess program;
  program.setProcessEnvironment(user_environment());
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.setWorkingDirectory(elsewhere.path());
  program.start(in_prefix("bin/ondrel"), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  QByteArray output;
  while (!output.contains("Ondrel application initialized successfully")) {
    ASSERT_TRUE(program.waitForReadyRead(60000)) << output.toStdString();
    output += program.readAll();
  }
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(20000));
  output += program.readAll();
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

  EXPECT_TRUE(output.contains("Installed mode: true")) << output.toStdString();
  EXPECT_TRUE(QFileInfo::exists(in_home(".config/ondrel/settings.json")));
  const QByteArray log = test::read_file(in_home(".local/state/ondrel/ondrel.log"));
  EXPECT_TRUE(log.contains("Ondrel application exited with code: 0")) << log.toStdString();
  // The look comes from the installed style sheets.
  EXPECT_TRUE(log.contains("Successfully loaded theme: dark")) << log.toStdString();
  EXPECT_FALSE(log.contains("Theme file not found")) << log.toStdString();
  EXPECT_TRUE(QFileInfo(in_home(".local/share/ondrel/voice_files")).isDir());
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

  // The tools find the installed libraries and engine data too, and log where the program does.
  const QString spoken = in_home("hello.wav");
  const Outcome say = run(in_prefix("bin/ondrel-say"), {"--out", spoken, "Hello from the installed program"}, 120000,
                      user_environment());
  EXPECT_EQ(say.exit_code, 0) << say.output.toStdString();
  EXPECT_GT(QFileInfo(spoken).size(), 24000) << say.output.toStdString();

  EXPECT_EQ(snapshot(prefix_.path()), before);
}

}  // namespace
}  // namespace ondrel
