// ondrel-say, run as scripts run it.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/tts/audio_dsp.h"
#include "utils/audio_file_reader.h"

namespace ondrel {
namespace {

struct SayResult {
  int exit_code = -1;
  QString out, err;
};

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
  EXPECT_TRUE(run.out.isEmpty());
  const DecodedAudio audio = read_audio_file(out);
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  EXPECT_GT(dsp::active_speech_seconds(audio.samples, audio.sample_rate_hz), 1.0);
  // The default voice is the first built-in speaker (female, "Vivian").
  EXPECT_GT(*dsp::median_pitch_hz(audio.samples, audio.sample_rate_hz), 165.0);

  // A clone saved as a prompt, then spoken from the prompt.
  const QString prompt = QDir(dir.path()).filePath(QStringLiteral("voice/embedding.pt"));
  const QString cloned = QDir(dir.path()).filePath(QStringLiteral("clone.wav"));
  ASSERT_EQ(say({QStringLiteral("--clone"), out, QStringLiteral("--save-prompt"), prompt, QStringLiteral("--out"), cloned,
                 QStringLiteral("Nice to meet you.")})
                .exit_code,
            0);
  EXPECT_TRUE(QFileInfo(prompt).isFile());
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
  const std::vector<Case> cases{
      {{QStringLiteral("--out"), out, QStringLiteral("   ")}, QStringLiteral("ondrel-say: error: Enter text to speak")},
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
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace ondrel
