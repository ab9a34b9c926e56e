// ondrel-say --engine qwen3 and ondrel-transcribe --engine whisper, run as a
// user would, with the stand-in packages on PYTHONPATH.
#include <cmath>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "test_paths.h"
#include "utils/audio_file_reader.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Result of one tool run; exit_code stays -1 and both texts stay empty when the process did not
// finish within the wait in run_tool.
struct ToolRun {
  int exit_code = -1;
  QString out, err;
};

ToolRun run_tool(const QString &tool, const QStringList &arguments, const QByteArray &python_path) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  // PYTHONPATH is replaced, not extended, so only the given folder decides which Python packages
  // the tool can import; an empty array leaves it empty.
  env.insert(QStringLiteral("PYTHONPATH"), QString::fromUtf8(python_path));
  process.setProcessEnvironment(env);
  // ONDREL_BIN_DIR is a string literal joined at compile time, so the tool is taken from the
  // build's binary folder, not looked up on PATH.
  process.start(QStringLiteral(ONDREL_BIN_DIR "/") + tool, arguments);
  // Waits up to 120 s; on a timeout the default ToolRun comes back, and its -1 fails every
  // exit-code check below.
  if (!process.waitForFinished(120000)) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

TEST(EngineToolOptions, SayWithQwen3WritesTheModelsSpeech) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out.wav"));
  const QString text = QStringLiteral("Spoken by the real engine.");
  const ToolRun run = run_tool(QStringLiteral("ondrel-say"),
                           {QStringLiteral("--engine"), QStringLiteral("qwen3"), QStringLiteral("--python"),
                            QStringLiteral("/usr/bin/python3"), QStringLiteral("--speaker"), QStringLiteral("Ryan"),
                            QStringLiteral("--out"), out, text},
                           ONDREL_TEST_FIXTURES "/python");
  ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
  const DecodedAudio audio = read_audio_file(out);
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  // At 24000 Hz, 480 samples is 20 ms a character, so this 26-character text gives 12,480 samples.
  ASSERT_EQ(audio.samples.size(), size_t(480) * size_t(text.size()));  // the stand-in's 220 Hz sine, 20 ms a character
  // Every 101st sample is compared with the 220 Hz sine at amplitude 0.5, spreading the check over
  // the whole clip without testing each sample.
  for (size_t n = 0; n < audio.samples.size(); n += 101)
    ASSERT_NEAR(audio.samples[n], 0.5 * std::sin(2.0 * M_PI * 220.0 * double(n) / 24000.0), 1.0 / 16384) << n;
}

TEST(EngineToolOptions, SayExplainsAMissingPackageAndRefusesBadOptions) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("out.wav"));
  // PYTHONPATH points at the empty temporary folder, so the qwen-tts package cannot be imported.
  const ToolRun missing = run_tool(QStringLiteral("ondrel-say"),
                               {QStringLiteral("--engine"), QStringLiteral("qwen3"), QStringLiteral("--out"), out,
                                QStringLiteral("Hello.")},
                               dir.path().toUtf8());
  // Exit code 1 marks a run the tool could not carry out; code 2 below marks options it refuses.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("-m pip install qwen-tts"))) << missing.err.toStdString();
  // A failed run must leave no output file behind.
  EXPECT_FALSE(QFile::exists(out));
  const ToolRun wrong = run_tool(QStringLiteral("ondrel-say"),
                             {QStringLiteral("--engine"), QStringLiteral("espeak"), QStringLiteral("--out"), out,
                              QStringLiteral("Hello.")},
                             {});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_TRUE(wrong.err.contains(QStringLiteral("--engine must be builtin, qwen3 or server"))) << wrong.err.toStdString();
  // An option the default engine does not take is refused as a usage error too.
  const ToolRun stray = run_tool(QStringLiteral("ondrel-say"),
                             {QStringLiteral("--model-dir"), dir.path(), QStringLiteral("--out"), out, QStringLiteral("Hello.")}, {});
  EXPECT_EQ(stray.exit_code, 2);
}

TEST(EngineToolOptions, TranscribeWithWhisperUsesTheGivenWeightsOrSaysWhyNot) {
  QTemporaryDir dir;
  const QString weights = dir.filePath(QStringLiteral("base.pt"));
  QFile file(weights);
  // Only the file's existence and some content matter here; nothing in this test checks that it
  // holds real weights.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("stand-in weights");
  file.close();
  const QString recording = dir.filePath(QStringLiteral("hello.wav"));
  // One second of silence at 16 kHz is enough input; the transcript comes from the package on
  // PYTHONPATH.
  ASSERT_TRUE(write_wav_file(recording, std::vector<float>(16000, 0.0f), 16000));

  const ToolRun run = run_tool(QStringLiteral("ondrel-transcribe"),
                           {QStringLiteral("--engine"), QStringLiteral("whisper"), QStringLiteral("--model"), weights,
                            QStringLiteral("--python"), QStringLiteral("/usr/bin/python3"), recording},
                           ONDREL_TEST_FIXTURES "/python");
  EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
  // Stdout holds only the transcript and a newline, so a script can read it directly.
  EXPECT_EQ(run.out, QStringLiteral("Whisper heard hello.\n"));

  // The weights path names a file that was never created.
  const ToolRun without = run_tool(QStringLiteral("ondrel-transcribe"),
                               {QStringLiteral("--engine"), QStringLiteral("whisper"), QStringLiteral("--model"),
                                dir.filePath(QStringLiteral("absent.pt")), recording},
                               ONDREL_TEST_FIXTURES "/python");
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_TRUE(without.err.contains(QStringLiteral("Whisper cannot run: the Whisper model"))) << without.err.toStdString();
  // On failure stdout stays empty and the reason goes to stderr only.
  EXPECT_TRUE(without.out.isEmpty());
}

}  // namespace
}  // namespace ondrel
