// Runs the real program as a user would: a packaged folder of its own, the
// offscreen display, a close request, and a look at what it left behind.
#include "test_paths.h"
#include <csignal>
#include <random>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/settings_file_io.h"
#include "support/file_helpers.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Each test gets a new temporary folder holding a copy of the built binary next to an empty
// _internal folder. Everything the program writes, such as config and logs, lands inside that
// folder.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QDir().mkpath(path("_internal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_BIN_DIR "/ondrel"), path("ondrel")));
  }

  QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }

  // Starts the program and waits until it reports that it is ready.
  void start(QProcess &process, const QString &working_directory = {}) {
    // The offscreen platform means no display is needed. Merged channels put stderr and stdout
    // together into output_.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // By default the program runs from its own folder. The second test passes a different folder
    // to show that the settings location does not follow the working directory.
    process.setWorkingDirectory(working_directory.isEmpty() ? root_.path() : working_directory);
    process.start(path("ondrel"), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    // output_ is appended to and never cleared here, so a second start within one test needs
    // output_.clear() first. Otherwise the ready line from the first run would end the wait at
    // once.
    while (!output_.contains("Ondrel application initialized successfully")) {
      ASSERT_TRUE(process.waitForReadyRead(30000)) << output_.toStdString();
      output_ += process.readAll();
    }
  }

  // Asks the program to close, as a logout or a window close would.
  int close(QProcess &process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(10000));
    output_ += process.readAll();
    // The exit code means something only after a normal exit, which the first test also checks
    // through exitStatus.
    return process.exitCode();
  }

  QByteArray log() const { return test::read_file(path("logs/ondrel.log")); }

  QTemporaryDir root_;
  QByteArray output_;
};

TEST_F(ProgramTest, StartsShowsTheWindowAndClosesWithExitCodeZero) {
  QProcess program;
  start(program);
  // The temporary folder holds no splash image, so the program must report the fallback splash.
  EXPECT_TRUE(output_.contains("Splash path does not exist"));
  EXPECT_TRUE(output_.contains("Using fallback colored splash screen"));
  EXPECT_EQ(close(program), 0);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  const QString text = QString::fromUtf8(log());
  // The shutdown line must fill a whole log line: a date, a time with milliseconds, then the
  // logger, the level and the message.
  static const QRegularExpression line_format(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - OndrelApp - INFO - Application shutting down$"),
      QRegularExpression::MultilineOption);
  EXPECT_TRUE(line_format.match(text).hasMatch()) << text.toStdString();
  for (const char *expected : {"Global exception handler installed", "Settings loaded successfully",
                               "Ondrel application initialization completed successfully",
                               "Force exit failsafe armed (10s timeout)", "Cleanup complete, exiting normally...",
                               "Ondrel application exited with code: 0"}) {
    EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected;
  }
  EXPECT_TRUE(QFileInfo::exists(path("config/settings.json")));
}

TEST_F(ProgramTest, FindsTheSameSettingsWhenStartedFromAnotherFolder) {
  QProcess first;
  start(first);
  close(first);
  auto settings = test::read_json(path("config/settings.json"));
  // The file is changed between runs; the second run, started elsewhere, must keep the changed
  // value.
  settings["ui_theme"] = "light";
  test::write_file(path("config/settings.json"), settings_io::serialise(settings));

  QTemporaryDir elsewhere;
  QProcess second;
  output_.clear();
  start(second, elsewhere.path());
  EXPECT_EQ(close(second), 0);
  EXPECT_EQ(test::read_json(path("config/settings.json"))["ui_theme"], "light");
  // Starting from another folder must not create a config folder there.
  EXPECT_FALSE(QFileInfo::exists(QDir(elsewhere.path()).filePath("config")));
}

TEST_F(ProgramTest, StartsWithASettingsFileOfRandomBytes) {
  // The 2048 bytes come from mt19937 seeded with 7, so every run writes the same noise. Each
  // 32-bit value keeps only its low byte.
  QByteArray noise(2048, '\0');
  std::mt19937 random(7);
  for (auto &byte : noise) byte = static_cast<char>(random());
  test::write_file(path("config/settings.json"), noise);
  QProcess program;
  start(program);
  EXPECT_EQ(close(program), 0);
  EXPECT_TRUE(log().contains("Settings file corruption detected"));
  // After startup the settings file must parse as JSON again.
  EXPECT_NO_THROW(test::read_json(path("config/settings.json")));
}

// Killing the process at any moment of a save leaves a complete settings
// file: the old one or the new one, never a torn one.
TEST(SettingsDurability, KillDuringSaveNeverLeavesATruncatedFile) {
  QTemporaryDir root;
  const QString settings_file = QDir(root.path()).filePath("config/settings.json");
  std::mt19937 random(11);
  // Twelve kills, each made after the writer first reports "saved" and then a random 0 to 39 ms
  // later, land at varying points in a save.
  for (int attempt = 0; attempt < 12; ++attempt) {
    QProcess writer;
    writer.start(QStringLiteral(ONDREL_BIN_DIR "/settings_save_loop"), {root.path()});
    ASSERT_TRUE(writer.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("saved")) {
      ASSERT_TRUE(writer.waitForReadyRead(20000));
      output += writer.readAll();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    writer.kill();  // SIGKILL: no handler, no cleanup
    ASSERT_TRUE(writer.waitForFinished(10000));
    const auto data = test::read_json(settings_file);  // throws on a torn file
    ASSERT_TRUE(data.is_object());
    EXPECT_TRUE(data.contains("selected_voice_profile"));
    EXPECT_TRUE(data.contains("_last_modified"));
  }
}

}  // namespace
}  // namespace ondrel
