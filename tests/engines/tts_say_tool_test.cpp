// ondrel-say, run as scripts run it.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/tts/audio_dsp.h"
#include "utils/audio_file_reader.h"

namespace ondrel {
namespace {

// Holds one run's exit code together with its whole stdout and stderr, decoded as UTF-8.
struct SayResult {
  int exit_code = -1;
  QString out, err;
};

// Runs the built tool from ONDREL_BIN_DIR and waits up to 120 s. A timeout is recorded as a
// failure, but the exit code and the output are read either way.
SayResult say(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-say"), arguments);
  EXPECT_TRUE(process.waitForFinished(120000));
  return SayResult{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
             QString::fromUtf8(process.readAllStandardError())};
}

TEST(TtsSayTool, SpeaksIntoAWavFile) {
  QTemporaryDir dir;
  const QString out = QDir(dir.path()).filePath(QStringLiteral("hello.wav"));
  const SayResult run = say({QStringLiteral("--out"), out, QStringLiteral("Hello there. How are you today?")});
  ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
  // A successful run prints nothing on stdout.
  EXPECT_TRUE(run.out.isEmpty());
  const DecodedAudio audio = read_audio_file(out);
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  EXPECT_GT(dsp::active_speech_seconds(audio.samples, audio.sample_rate_hz), 1.0);
  // The default voice is the first built-in speaker (female, "Vivian").
  EXPECT_GT(*dsp::median_pitch_hz(audio.samples, audio.sample_rate_hz), 165.0);

  // A clone saved as a prompt, then spoken from the prompt.
  const QString prompt = QDir(dir.path()).filePath(QStringLiteral("voice/embedding.pt"));
  const QString cloned = QDir(dir.path()).filePath(QStringLiteral("clone.wav"));
  // --clone takes the WAV just written as its reference, and --save-prompt stores the prompt in a
  // folder that does not exist yet.
  ASSERT_EQ(say({QStringLiteral("--clone"), out, QStringLiteral("--save-prompt"), prompt, QStringLiteral("--out"), cloned,
                 QStringLiteral("Nice to meet you.")})
                .exit_code,
            0);
  EXPECT_TRUE(QFileInfo(prompt).isFile());
  // --prompt is given the folder that holds embedding.pt, not the file itself, and the saved clone
  // is combined with an emotion; the output overwrites clone.wav.
  const SayResult from_prompt = say({QStringLiteral("--prompt"), QFileInfo(prompt).absolutePath(), QStringLiteral("--emotion"),
                               QStringLiteral("happy"), QStringLiteral("--out"), cloned, QStringLiteral("See you soon.")});
  EXPECT_EQ(from_prompt.exit_code, 0) << from_prompt.err.toStdString();
}

TEST(TtsSayTool, FailuresAreOneLineAndNonZero) {
  QTemporaryDir dir;
  const QString out = QDir(dir.path()).filePath(QStringLiteral("x.wav"));
  struct Case {
    QStringList arguments;
    QString error;
  };
  // Each message is only a prefix. In the last three cases, the text after the tool's own prefix
  // comes from generation or from the prompt loader.
  const std::vector<Case> cases{
      {{QStringLiteral("--out"), out, QStringLiteral("   ")}, QStringLiteral("ondrel-say: error: no text to speak")},
      {{QStringLiteral("--language"), QStringLiteral("Klingon"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: unknown language 'Klingon'")},
      {{QStringLiteral("Hello")}, QStringLiteral("ondrel-say: error: --out FILE.wav is required")},
      {{QStringLiteral("--emotion"), QStringLiteral("furious"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: unknown emotion 'furious'")},
      {{QStringLiteral("--tier"), QStringLiteral("huge"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: --tier must be small or quality")},
      {{QStringLiteral("--speaker"), QStringLiteral("Nobody"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: Speech generation failed: Speaker 'Nobody' is not supported")},
      {{QStringLiteral("--clone"), QDir(dir.path()).filePath(QStringLiteral("none.wav")), QStringLiteral("--out"), out,
        QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: Speech generation failed: Reference audio file not found")},
      {{QStringLiteral("--prompt"), QDir(dir.path()).filePath(QStringLiteral("none.pt")), QStringLiteral("--out"), out,
        QStringLiteral("Hi")},
       QStringLiteral("ondrel-say: error: Embedding file not found")},
  };
  for (const Case &c : cases) {
    const SayResult run = say(c.arguments);
    EXPECT_NE(run.exit_code, 0) << c.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(run.err.startsWith(c.error)) << run.err.toStdString();
    // Exactly one newline means the error is a single terminated line.
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    // Never the same sentence twice, and a pointer to the log only when there is one.
    EXPECT_FALSE(run.err.contains(QStringLiteral("Enter text to speak Enter text to speak"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("Check logs for details"))) << run.err.toStdString();
    // "(details: " is 10 characters long, so mid(details + 10) starts at the log path and
    // section() ends it at the first ")". The log named there must exist and must not be empty.
    const qsizetype details = run.err.indexOf(QStringLiteral("(details: "));
    if (details >= 0) {
      const QString log = run.err.mid(details + 10).section(QLatin1Char(')'), 0, 0);
      EXPECT_GT(QFileInfo(log).size(), 0) << log.toStdString();
    }
  }
  // None of the failing runs may leave an output file behind.
  EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(TtsSayTool, CommandLineMistakesExitWithTwo) {
  QTemporaryDir dir;
  const QString out = QDir(dir.path()).filePath(QStringLiteral("x.wav"));
  for (const QStringList &arguments :
       {QStringList{QStringLiteral("--language"), QStringLiteral("Klingon"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
        QStringList{QStringLiteral("--out"), out}, QStringList{QStringLiteral("--bogus"), QStringLiteral("Hi")}}) {
    // An unknown language, a missing text and an unknown option all count as usage errors, which
    // exit with exactly 2; the other failures above only need a non-zero code.
    EXPECT_EQ(say(arguments).exit_code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
  }
  // Language names are matched without regard to case.
  EXPECT_EQ(say({QStringLiteral("--language"), QStringLiteral("english"), QStringLiteral("--out"), out, QStringLiteral("Hi")})
                .exit_code,
            0);
}

TEST(TtsSayTool, OutputGoesOnlyOverRegularFilesAndFollowsTheUmask) {
  QTemporaryDir dir;
  const auto path = [&](const char *name) { return QDir(dir.path()).filePath(QString::fromLatin1(name)); };
  QFile target(path("target.wav"));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("kept");
  target.close();
  // A FIFO, a symbolic link to a regular file and a directory named like a WAV file are each
  // targets the tool must refuse.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(path("target.wav"), path("link.wav")));
  ASSERT_TRUE(QDir().mkpath(path("folder.wav")));
  QStringList refused{path("pipe"), path("link.wav"), path("folder.wav")};
  // A device node of our own (the null device's numbers), never a system one.
  if (::geteuid() == 0 && ::mknod(QFile::encodeName(path("device")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    refused << path("device");
  }
  for (const QString &out : refused) {
    struct stat before {};
    ::lstat(QFile::encodeName(out).constData(), &before);
    const SayResult run = say({QStringLiteral("--out"), out, QStringLiteral("Hello")});
    EXPECT_EQ(run.exit_code, 2) << out.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("ondrel-say: error: will not write ") + out)) << run.err.toStdString();
    struct stat after {};
    ::lstat(QFile::encodeName(out).constData(), &after);
    // The same mode and inode show that the path was neither replaced nor changed in type.
    EXPECT_EQ(before.st_mode, after.st_mode) << out.toStdString();
    EXPECT_EQ(before.st_ino, after.st_ino) << out.toStdString();
  }
  // The link's target still holds its original four bytes.
  EXPECT_EQ(QFile(path("target.wav")).size(), 4);

  // A new file follows the caller's umask; a replaced one keeps its mode.
  QProcess process;
  // The umask is set in the child before the tool starts. A new file mode of 0664 therefore shows
  // the tool asked for 0666 and let umask 002 clear the write bit for others.
  process.setChildProcessModifier([] { ::umask(002); });
  process.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-say"), {QStringLiteral("--out"), path("new.wav"), QStringLiteral("Hello")});
  ASSERT_TRUE(process.waitForFinished(120000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  struct stat created {};
  ::stat(QFile::encodeName(path("new.wav")).constData(), &created);
  EXPECT_EQ(created.st_mode & 07777, 0664u);
  ::chmod(QFile::encodeName(path("target.wav")).constData(), 0640);
  ASSERT_EQ(say({QStringLiteral("--out"), path("target.wav"), QStringLiteral("Hello")}).exit_code, 0);
  struct stat replaced {};
  ::stat(QFile::encodeName(path("target.wav")).constData(), &replaced);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
  // More than 44 bytes, the size of a canonical WAV header, so real audio replaced the four old
  // bytes.
  EXPECT_GT(QFile(path("target.wav")).size(), 44);
}

}  // namespace
}  // namespace ondrel
