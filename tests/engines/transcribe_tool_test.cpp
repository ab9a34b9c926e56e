// ondrel-transcribe as a script runs it: one line per file on standard output,
// errors on standard error, and the exit code.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/file_helpers.h"
#include "support/spoken_recording.h"
#include "support/word_error_rate.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// This sentence is both spoken into the test recordings and used as the reference for each
// transcript, which may have a word error rate of at most 0.25.
const QString kSentence = QStringLiteral("The weather is nice today.");

struct ToolRun {
  int exit_code = -1;
  QStringList lines;  // standard output
  QString errors;     // standard error
};

ToolRun transcribe(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-transcribe"), arguments);
  // The wait is up to 300 s. A timeout fails the test, but the run still returns whatever output
  // was read.
  EXPECT_TRUE(process.waitForFinished(300000));
  ToolRun run;
  // A crash maps to -1, which never equals an expected exit code.
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
  // Output ending in a newline splits with an empty last entry, and dropping it makes the line
  // count equal the file count. For example, "a\n\n" becomes "a", "", so the empty line of a
  // failed file is kept.
  if (run.lines.last().isEmpty()) run.lines.removeLast();
  run.errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

class TranscribeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name checks that such paths reach the tool intact.
    speech_ = dir_.filePath(QStringLiteral("speech one.wav"));
    ASSERT_TRUE(test::write_spoken_wav(speech_, kSentence));
  }
  QTemporaryDir dir_;
  QString speech_;
};

TEST_F(TranscribeToolTest, EachFileGetsItsLineAndFailuresAreExplained) {
  const QString dashed = dir_.filePath(QStringLiteral("-dashed.wav"));
  ASSERT_TRUE(QFile::copy(speech_, dashed));
  const QString missing = dir_.filePath(QStringLiteral("missing.wav"));
  const QString empty = dir_.filePath(QStringLiteral("empty.wav"));
  // These cover a zero-byte file, a text file with a .wav name, and 5 s of digital silence at 16
  // kHz.
  test::write_file(empty, {});
  const QString text = dir_.filePath(QStringLiteral("notes.wav"));
  test::write_file(text, "just some words in a text file\n");
  const QString silent = dir_.filePath(QStringLiteral("silent.wav"));
  ASSERT_TRUE(write_wav_file(silent, std::vector<float>(16000 * 5, 0.0f), 16000));

  // Names that start with "-" follow "--".
  const QStringList files{speech_, missing, empty, text, silent, dashed};
  const ToolRun run = transcribe(QStringList{QStringLiteral("--")} + files);
  // Exit code 1 is expected when some files fail while others succeed.
  EXPECT_EQ(run.exit_code, 1);
  // Every file gets one line in argument order, and failed files get empty ones.
  ASSERT_EQ(run.lines.size(), files.size()) << run.lines.join(QLatin1Char('|')).toStdString();
  EXPECT_LE(test::word_error_rate(kSentence, run.lines[0]), 0.25) << run.lines[0].toStdString();
  EXPECT_LE(test::word_error_rate(kSentence, run.lines[5]), 0.25) << run.lines[5].toStdString();
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(run.lines[i].isEmpty()) << files[i].toStdString();
  struct Expected {
    QString file;
    QString reason;
  };
  for (const Expected &e : {Expected{missing, QStringLiteral("Audio file not found")},
                            Expected{empty, QStringLiteral("is empty")},
                            Expected{text, QStringLiteral("could not be read as audio")},
                            Expected{silent, QStringLiteral("No speech was heard")}}) {
    // Each failure names the tool and the file path, and then gives its reason.
    EXPECT_TRUE(run.errors.contains(QStringLiteral("ondrel-transcribe: %1: ").arg(e.file))) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(e.reason)) << run.errors.toStdString();
  }
  // Exactly four newlines must appear, one for each failing file.
  EXPECT_EQ(run.errors.count(QLatin1Char('\n')), 4) << "one line per failure, no log noise: " << run.errors.toStdString();
}

TEST_F(TranscribeToolTest, ExitCodesTellScriptsWhatHappened) {
  struct Case {
    QStringList arguments;
    int exit_code;
    QString error_contains;
  };
  // The cases expect exit code 0 on success, 1 when German is refused, and 2 for usage errors.
  const std::vector<Case> cases{
      {{speech_}, 0, {}},
      {{QStringLiteral("--language"), QStringLiteral("en"), speech_}, 0, {}},
      {{QStringLiteral("--language"), QStringLiteral("de"), speech_}, 1, QStringLiteral("German")},
      {{}, 2, QStringLiteral("no FILE given")},
      {{QStringLiteral("--bogus"), speech_}, 2, QStringLiteral("bogus")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const ToolRun run = transcribe(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.errors.toStdString();
    // An empty error_contains marks a success case, which needs no errors and one good line.
    if (c.error_contains.isEmpty()) {
      EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
      ASSERT_EQ(run.lines.size(), 1);
      EXPECT_LE(test::word_error_rate(kSentence, run.lines[0]), 0.25) << run.lines[0].toStdString();
    } else {
      EXPECT_TRUE(run.errors.contains(c.error_contains)) << run.errors.toStdString();
    }
  }
}

}  // namespace
}  // namespace ondrel
