// The real program under limits a user relies on: the window comes before
// any model does (a speech engine that never answers holds nothing up),
// SIGTERM always ends the process in time, and a second start on the same
// data folder hands over to the running window instead of running beside it.
#include "test_paths.h"

#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "models/app_settings.h"
#include "services/settings_file_io.h"
#include "support/file_helpers.h"

namespace ondrel {
namespace {

class StartupLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QDir().mkpath(path("_internal"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_BIN_DIR "/ondrel"), path("ondrel")));
  }

  QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }

  // The Qwen3-TTS engine, run by an "interpreter" that says it is ready and
  // then never answers anything: the model load never ends.
  void choose_an_engine_that_never_answers() {
    const QString interpreter = path("silent_python");
    test::write_file(interpreter,
                     "#!/bin/sh\necho '{\"type\": \"ready\", \"protocol\": 1, \"worker\": \"qwen3\"}'\nexec sleep 600\n");
    QFile::setPermissions(interpreter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The shipped worker script, which this interpreter never runs.
    for (const char *script : {"qwen_tts_worker.py", "ondrel_worker_protocol.py"}) {
      const QString name = QString::fromLatin1(script);
      QDir().mkpath(path("_internal/resources/workers"));
      ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_SOURCE_DIR "/resources/workers/") + name,
                              path("_internal/resources/workers/") + name));
    }
    auto settings = AppSettings::create();
    settings.tts_engine = QStringLiteral("qwen3");
    settings.python_interpreter = interpreter;
    test::write_file(path("config/settings.json"), settings_io::serialise(settings.to_dict()));
  }

  static void start(QProcess &process, const QString &working_directory) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(working_directory);
    process.start(QDir(working_directory).filePath(QStringLiteral("ondrel")), {});
  }

  // Waits (a generous limit: a hang is what is tested) for |text| in the output.
  static bool wait_for(QProcess &process, QByteArray &output, const char *text, int limit_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(text)) {
      if (timer.elapsed() > limit_ms) return false;
      process.waitForReadyRead(500);
      output += process.readAll();
    }
    return true;
  }

  QByteArray log() const { return test::read_file(path("logs/ondrel.log")); }

  QTemporaryDir root_;
};

TEST_F(StartupLimitsTest, TheWindowComesBeforeAModelThatNeverLoadsAndSigtermEndsTheProcess) {
  choose_an_engine_that_never_answers();
  QProcess program;
  QByteArray output;
  QElapsedTimer since_start;
  since_start.start();
  start(program, root_.path());
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(wait_for(program, output, "Ondrel application initialized successfully")) << output.toStdString();
  EXPECT_LT(since_start.elapsed(), 20000);
  // Start-up did not wait for the model: its load is under way, in a worker
  // that will never answer.
  QElapsedTimer loading;
  loading.start();
  while (loading.elapsed() < 3000) program.waitForReadyRead(200);
  const QString text = QString::fromUtf8(log());
  EXPECT_TRUE(text.contains(QStringLiteral("Starting Qwen3-TTS worker"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Failed to preload model"))) << text.toStdString();

  QElapsedTimer since_signal;
  since_signal.start();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(12000)) << "SIGTERM did not end the program";
  EXPECT_LT(since_signal.elapsed(), 11000);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(StartupLimitsTest, ASecondStartOnTheSameFolderHandsOverToTheFirst) {
  QProcess first;
  QByteArray first_output;
  start(first, root_.path());
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(wait_for(first, first_output, "Ondrel application initialized successfully")) << first_output.toStdString();

  // From another working folder, as a desktop launcher would.
  QTemporaryDir elsewhere;
  QProcess second;
  second.setProcessChannelMode(QProcess::MergedChannels);
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  second.setProcessEnvironment(environment);
  second.setWorkingDirectory(elsewhere.path());
  second.start(path("ondrel"), {});
  ASSERT_TRUE(second.waitForFinished(15000)) << "the second start ran beside the first";
  const QByteArray second_output = second.readAll();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second_output.contains("already running")) << second_output.toStdString();
  EXPECT_FALSE(second_output.contains("Initializing Ondrel application components"));
  ASSERT_TRUE(wait_for(first, first_output, "handed over to this window")) << first_output.toStdString();

  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(12000));
  // Once the first has ended, a new start runs as usual.
  QProcess third;
  QByteArray third_output;
  start(third, root_.path());
  ASSERT_TRUE(third.waitForStarted(10000));
  EXPECT_TRUE(wait_for(third, third_output, "Ondrel application initialized successfully")) << third_output.toStdString();
  ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
  EXPECT_TRUE(third.waitForFinished(12000));
}

}  // namespace
}  // namespace ondrel
