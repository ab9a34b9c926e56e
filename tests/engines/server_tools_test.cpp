// ondrel-say and ondrel-transcribe with "--engine server", run as scripts run
// them against the stand-in server: what they send, the key from
// ONDREL_SERVER_API_KEY as a Bearer header and in no file they write, and the
// command-line mistakes they refuse.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/stand_in_speech_server.h"
#include "utils/audio_file_reader.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

using test::StandInSpeechServer;

// A distinctive key, so the scan at the end can find it byte for byte in anything the tools wrote.
const QString kKey = QStringLiteral("sk-never-written-7f3a9c");

// exit_code stays -1 unless the process exited normally, so a crash never passes for 0, 1 or 2.
struct ToolRun {
  int exit_code = -1;
  QString out, err;
};

// Runs the built tool from ONDREL_BIN_DIR with the key only in ONDREL_SERVER_API_KEY. It points
// XDG_RUNTIME_DIR and XDG_CACHE_HOME at the caller's folder, so whatever the tool writes there is
// later scanned for the key.
ToolRun run_tool(const QString &tool, const QStringList &arguments, const QString &runtime_dir, const QString &key = kKey) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ONDREL_SERVER_API_KEY"), key);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), runtime_dir);
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ONDREL_BIN_DIR "/") + tool, arguments);
  // Waits two minutes at most. EXPECT is used rather than ASSERT, so the output read so far is
  // still returned and shown.
  EXPECT_TRUE(process.waitForFinished(120000));
  return ToolRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                 QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Every file under |folder| that holds |needle|.
QStringList files_holding(const QString &folder, const QByteArray &needle) {
  QStringList found;
  // Hidden files and every subfolder are included, so dot-files and nested cache entries are
  // searched too.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    // A file that cannot be opened is skipped, not reported.
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) found << file.fileName();
  }
  return found;
}

TEST(ServerTools, SayAndTranscribeSpeakToTheServerWithTheKeyFromTheEnvironmentAndWriteItNowhere) {
  // The server accepts only kKey, so the successful calls below show that the key from the
  // environment was sent.
  StandInSpeechServer server({QStringLiteral("--key"), kKey});
  ASSERT_TRUE(server.started());
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("said.wav"));
  const QString text = QStringLiteral("Hello from the server. A second sentence.");
  const ToolRun said = run_tool(QStringLiteral("ondrel-say"),
                                {QStringLiteral("--engine"), QStringLiteral("server"), QStringLiteral("--server"),
                                 server.base_url(), QStringLiteral("--server-model"), QStringLiteral("qwen3-tts"),
                                 QStringLiteral("--speaker"), QStringLiteral("Serena"), QStringLiteral("--out"), out, text},
                                dir.path());
  ASSERT_EQ(said.exit_code, 0) << said.err.toStdString();
  const DecodedAudio audio = read_audio_file(out);
  EXPECT_EQ(audio.sample_rate_hz, 24000);
  // The text has 41 characters; without the space between the sentences, 40 are spoken, so 40 ×
  // 480 = 19200 samples, which is 0.8 s at 24000 Hz.
  EXPECT_EQ(audio.samples.size(), size_t(480 * (text.size() - 1)));  // two sentences, the space between them not spoken
  const auto speech = server.requests("/audio/speech");
  ASSERT_EQ(speech.size(), 2u) << "one request per sentence";
  EXPECT_EQ(speech[0]["json"]["input"], "Hello from the server.");
  // The speaker is given as "Serena" on the command line and arrives in lower case.
  EXPECT_EQ(speech[0]["json"]["voice"], "serena");
  EXPECT_EQ(speech[0]["json"]["model"], "qwen3-tts");
  // The second sentence's request carries the Bearer header too, so the key goes with every
  // request, not only the first.
  EXPECT_EQ(speech[1]["authorization"], ("Bearer " + kKey).toStdString());

  // A space in the name checks that the multipart filename arrives unchanged.
  const QString recording = dir.filePath(QStringLiteral("meeting note.wav"));
  ASSERT_TRUE(write_wav_file(recording, std::vector<float>(16000, 0.1f), 16000));
  const ToolRun heard = run_tool(QStringLiteral("ondrel-transcribe"),
                                 {QStringLiteral("--engine"), QStringLiteral("server"), QStringLiteral("--server"),
                                  server.base_url(), QStringLiteral("--server-model"), QStringLiteral("whisper-1"),
                                  QStringLiteral("--language"), QStringLiteral("en"), recording},
                                 dir.path());
  ASSERT_EQ(heard.exit_code, 0) << heard.err.toStdString();
  // trimmed drops the line end that follows the printed text.
  EXPECT_EQ(heard.out.trimmed(), QStringLiteral("heard meeting note.wav of %1 bytes").arg(QFileInfo(recording).size()));
  const auto upload = server.requests("/audio/transcriptions").at(0);
  EXPECT_EQ(upload["content_type"], "multipart/form-data");
  EXPECT_EQ(upload["authorization"], ("Bearer " + kKey).toStdString());
  EXPECT_EQ(upload["form"]["file"]["filename"], "meeting note.wav");
  EXPECT_EQ(upload["form"]["file"]["content_type"], "audio/wav");
  EXPECT_EQ(upload["form"]["model"], "whisper-1");
  EXPECT_EQ(upload["form"]["language"], "en");
  EXPECT_EQ(upload["form"]["response_format"], "json");

  // A refused key is an error line; the key itself is in none of them.
  const ToolRun refused = run_tool(QStringLiteral("ondrel-say"),
                                   {QStringLiteral("--engine"), QStringLiteral("server"), QStringLiteral("--server"),
                                    server.base_url(), QStringLiteral("--out"), out, QStringLiteral("Hi.")},
                                   dir.path(), QStringLiteral("sk-wrong-key-55e1"));
  // A refused request ends with exit code 1, unlike the 2 given for command-line mistakes in the
  // next test.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.contains(QStringLiteral("refused the request (401"))) << refused.err.toStdString();
  EXPECT_FALSE(refused.err.contains(QStringLiteral("sk-wrong-key-55e1")));

  // Nothing the tools wrote holds a key: their log, the output, the replay file.
  for (const QByteArray &secret : {kKey.toUtf8(), QByteArray("sk-wrong-key-55e1")}) {
    // dir.path() is the runtime and cache folder as well as the output folder, so this covers the
    // WAV file, logs and any replay file the tools left there.
    EXPECT_EQ(files_holding(dir.path(), secret), QStringList());
    // The logs folder under the source tree is scanned as well.
    EXPECT_EQ(files_holding(QStringLiteral(ONDREL_SOURCE_DIR "/logs"), secret), QStringList());
  }
}

TEST(ServerTools, CommandLineMistakesAreRefused) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("x.wav"));
  struct Case {
    QString tool;
    QStringList arguments;
    QString error;
  };
  // Each case pairs a tool and its arguments with the phrase its error must contain. The cases
  // cover --engine server without --server, --server or --server-model without --engine server,
  // and, for ondrel-say, an address with no scheme.
  const std::vector<Case> cases{
      {QStringLiteral("ondrel-say"), {QStringLiteral("--engine"), QStringLiteral("server"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("--engine server needs --server URL")},
      {QStringLiteral("ondrel-say"),
       {QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("--server and --server-model need --engine server")},
      {QStringLiteral("ondrel-say"),
       {QStringLiteral("--engine"), QStringLiteral("server"), QStringLiteral("--server"), QStringLiteral("gpu-box:8000"),
        QStringLiteral("--out"), out, QStringLiteral("Hi")},
       QStringLiteral("does not start with http:// or https://")},
      {QStringLiteral("ondrel-transcribe"), {QStringLiteral("--engine"), QStringLiteral("server"), out},
       QStringLiteral("--engine server needs --server URL")},
      {QStringLiteral("ondrel-transcribe"), {QStringLiteral("--server-model"), QStringLiteral("m"), out},
       QStringLiteral("--server and --server-model need --engine server")},
  };
  // Each run has kKey in its environment and must end with exit code 2, with its mistake named on
  // standard error.
  for (const Case &c : cases) {
    const ToolRun run = run_tool(c.tool, c.arguments, dir.path());
    // The tool and its joined arguments are printed, so a failing case can be told from the
    // others.
    EXPECT_EQ(run.exit_code, 2) << c.tool.toStdString() << " " << c.arguments.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains(c.error)) << run.err.toStdString();
  }
}

}  // namespace
}  // namespace ondrel
