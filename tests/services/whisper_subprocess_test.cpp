// The transcription service over the real built-in recogniser, real files on
// disk and the real FFmpeg tool.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "services/whisper_subprocess.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/spoken_recording.h"
#include "support/temp_root.h"
#include "support/test_wav.h"
#include "support/word_error_rate.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// The shared reference sentence that spoken_wav records and that the word error checks compare
// against.
const QString kSentence = QStringLiteral("I would like a cup of coffee with milk please.");

// SetUp starts the service and TearDown stops it around every test. All audio is written inside
// root_, a temporary directory. A failing start aborts the test before its body runs.
class WhisperSubprocessServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::run(service_.start())); }
  void TearDown() override { test::run(service_.stop()); }

  TranscriptionResult transcribe(const QString &path, const QString &language = {}) {
    // test::run waits for the coroutine task to finish and returns its result. An empty language
    // leaves the choice of language to the service.
    return test::run(service_.transcribe_file(path, language));
  }
  QString file(const QString &name) const { return root_.file(name); }
  // One spoken sentence, made once per test that needs it.
  QString spoken_wav(const QString &name = QStringLiteral("speech.wav")) {
    const QString path = file(name);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. A failure is still recorded, and the path is returned anyway.
    EXPECT_TRUE(test::write_spoken_wav(path, kSentence));
    return path;
  }

  test::TempAppRoot root_;
  // Declared after root_, so the service is destroyed before the temporary directory it reads
  // from.
  WhisperSubprocessService service_;
};

TEST_F(WhisperSubprocessServiceTest, SentencesFromTheBuiltInEngineComeBackWithAtMostAQuarterWordErrors) {
  const QStringList sentences{kSentence, QStringLiteral("The weather is nice today."),
                              QStringLiteral("We will meet at the station after lunch.")};
  QString reference, heard;
  for (int i = 0; i < sentences.size(); ++i) {
    const QString path = file(QStringLiteral("sentence%1.wav").arg(i));
    ASSERT_TRUE(test::write_spoken_wav(path, sentences[i]));
    const TranscriptionResult result = transcribe(path);
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    EXPECT_EQ(result.language, QStringLiteral("en"));
    EXPECT_EQ(result.text, result.text.trimmed());
    // The built-in engine is expected to report exactly 0.9, not a measured score.
    EXPECT_DOUBLE_EQ(result.confidence, 0.9);
    reference += sentences[i] + QLatin1Char(' ');
    heard += result.text + QLatin1Char(' ');
  }
  // The error rate is taken over all three sentences joined together, so one poorly heard sentence
  // can be balanced by the others.
  EXPECT_LE(test::word_error_rate(reference, heard), 0.25) << "heard: " << heard.toStdString();
}

// Read speech from LibriVox (public domain), shipped by Debian's
// pocketsphinx-testdata. Measured here: 31% word errors over the five
// recordings; the bar leaves a little room above that.
TEST_F(WhisperSubprocessServiceTest, PublicDomainReadSpeechStaysUnderThirtyFivePercentWordErrors) {
  const QDir data(QStringLiteral("/usr/share/pocketsphinx/test/data/librivox"));
  QFile transcription(data.filePath(QStringLiteral("transcription")));
  // The data comes from an absolute system path. Without the package the test fails with a hint
  // instead of skipping.
  ASSERT_TRUE(transcription.open(QIODevice::ReadOnly)) << "install pocketsphinx-testdata (scripts/bootstrap.sh)";
  QString reference, heard;
  // Each line looks like "<s> words </s> (id)". Capture 1 is the reference text, and capture 2 is
  // the recording's file name without the .wav extension.
  const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((\\S+)\\)$"));
  for (const QString &text : QString::fromUtf8(transcription.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const auto match = line.match(text.trimmed());
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const TranscriptionResult result = transcribe(data.filePath(match.captured(2) + QStringLiteral(".wav")));
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    reference += match.captured(1) + QLatin1Char(' ');
    heard += result.text + QLatin1Char(' ');
  }
  const double wer = test::word_error_rate(reference, heard);
  // Printed so that the measured rate shows in the output even when the test passes.
  std::printf("LibriVox word error rate: %.1f%%\n", wer * 100.0);
  EXPECT_LE(wer, 0.35) << "heard: " << heard.toStdString();
}

// Other formats, recognised by their content whatever their name says.
TEST_F(WhisperSubprocessServiceTest, CompressedRecordingsTranscribeWhateverTheirName) {
  const QString source = spoken_wav();
  struct Case {
    const char *name;
    QStringList encode;
  };
  // FFmpeg chooses the container from the output extension unless -f is given. So "mp3-named.wav"
  // really holds MP3 data, "speech.m4a" needs the ipod muxer for AAC, and the FLAC case is
  // resampled to two channels at 44.1 kHz.
  const std::vector<Case> cases{
      {"mp3-named.wav", {QStringLiteral("-f"), QStringLiteral("mp3")}},
      {"speech.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("ipod")}},
      {"speech.ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
      {"stereo-44k.flac", {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = file(QString::fromUtf8(c.name));
    // Every case is encoded from the same spoken WAV, so the same sentence is the reference for
    // all of them.
    ASSERT_TRUE(test::run_ffmpeg(QStringList{QStringLiteral("-i"), source} + c.encode + QStringList{path}));
    const TranscriptionResult result = transcribe(path);
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    EXPECT_LE(test::word_error_rate(kSentence, result.text), 0.25) << result.text.toStdString();
  }
}

TEST_F(WhisperSubprocessServiceTest, BadInputGivesAClearErrorOrATranscriptNeverACrash) {
  const QString speech = spoken_wav();
  QFile speech_file(speech);
  ASSERT_TRUE(speech_file.open(QIODevice::ReadOnly));
  const QByteArray speech_bytes = speech_file.readAll();
  // Returns the file's full path even if opening it failed; the failed open is recorded by EXPECT
  // and the case still runs.
  auto write = [&](const QString &name, const QByteArray &bytes) {
    QFile out(file(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return out.fileName();
  };
  struct Case {
    QString label;
    QString path;
    QString error_contains;  // empty: a transcript is expected
  };
  // Cases with an expected error fragment must fail with it. Cases with an empty fragment must
  // transcribe, including awkward file names: a leading dash that looks like a command option,
  // quotes, non-Latin letters and shell command syntax.
  const std::vector<Case> cases{
      {QStringLiteral("missing"), file(QStringLiteral("nowhere.wav")), QStringLiteral("Audio file not found")},
      {QStringLiteral("zero bytes"), write(QStringLiteral("empty.wav"), {}), QStringLiteral("is empty")},
      {QStringLiteral("a folder"), root_.path(), QStringLiteral("is not a file")},
      {QStringLiteral("text named .wav"), write(QStringLiteral("notes.wav"), "These are my notes, not a recording.\n"),
       QStringLiteral("could not be read as audio")},
      {QStringLiteral("header only"), write(QStringLiteral("header.wav"), speech_bytes.left(44)),
       QStringLiteral("could not be read as audio")},
      {QStringLiteral("truncated WAV keeps what is there"),
       write(QStringLiteral("truncated.wav"), speech_bytes.left(speech_bytes.size() * 3 / 4)), {}},
      {QStringLiteral("spaces and quotes"), write(QStringLiteral("my voice 'take' \"two\".wav"), speech_bytes), {}},
      {QStringLiteral("leading dash"), write(QStringLiteral("-y.wav"), speech_bytes), {}},
      {QStringLiteral("non-Latin letters"), write(QStringLiteral("голос 声音 صوت.wav"), speech_bytes), {}},
      {QStringLiteral("shell syntax"), write(QStringLiteral("$(touch pwned); `touch pwned2`.wav"), speech_bytes), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    const TranscriptionResult result = transcribe(c.path);
    if (c.error_contains.isEmpty()) {
      ASSERT_TRUE(result.ok()) << result.error->toStdString();
      EXPECT_FALSE(result.text.isEmpty());
    } else {
      ASSERT_FALSE(result.ok()) << "heard: " << result.text.toStdString();
      EXPECT_TRUE(result.error->contains(c.error_contains)) << result.error->toStdString();
      EXPECT_TRUE(result.text.isEmpty());
    }
  }
  // Had the name been run through a shell, touch would have created these files, so both the
  // temporary root and the working directory are checked.
  EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("pwned"))));
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

// Ten minutes without a word: an error saying so, not an empty transcript.
// The same compressed (through FFmpeg) shows that path streams too.
TEST_F(WhisperSubprocessServiceTest, TenMinutesOfSilenceReportNoSpeech) {
  const QString wav = file(QStringLiteral("silence.wav"));
  // 16000 samples a second times 600 seconds gives ten minutes of digital silence at 16 kHz.
  ASSERT_TRUE(write_wav_file(wav, std::vector<float>(size_t(16000) * 600, 0.0f), 16000));
  const QString m4a = file(QStringLiteral("silence.m4a"));
  // Instead of exact zeros, this is very quiet generated noise (amplitude 0.001, 600 s at 44.1
  // kHz) encoded as AAC, so the compressed path is also checked for reporting no speech.
  ASSERT_TRUE(test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("anoisesrc=a=0.001:d=600:r=44100"), QStringLiteral("-c:a"),
                                QStringLiteral("aac"), m4a}));
  // The spy collects progress signals from both calls. Argument 1 is the fraction done, and the
  // last value must be 1.0.
  QSignalSpy progress(&service_, &WhisperSubprocessService::transcription_progress);
  for (const QString &path : {wav, m4a}) {
    SCOPED_TRACE(path.toStdString());
    const TranscriptionResult result = transcribe(path);
    ASSERT_FALSE(result.ok()) << "heard: " << result.text.toStdString();
    EXPECT_TRUE(result.error->startsWith(QStringLiteral("No speech was heard in '"))) << result.error->toStdString();
  }
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_DOUBLE_EQ(progress.last().at(1).toDouble(), 1.0);
}

TEST_F(WhisperSubprocessServiceTest, LanguagesTheRecogniserCannotHearAreRefusedByName) {
  const QString path = spoken_wav();
  struct Case {
    QString language;
    QString error_contains;  // empty: English, transcribed
  };
  // Known codes are refused with the language's name, and an unknown code is quoted as given.
  // "en", "en-US" and "English" are all accepted and reported as "en".
  const std::vector<Case> cases{{QStringLiteral("de"), QStringLiteral("German")},
                                {QStringLiteral("zh"), QStringLiteral("Chinese")},
                                {QStringLiteral("klingon"), QStringLiteral("\"klingon\"")},
                                {QStringLiteral("en"), {}},
                                {QStringLiteral("en-US"), {}},
                                {QStringLiteral("English"), {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    const TranscriptionResult result = transcribe(path, c.language);
    if (c.error_contains.isEmpty()) {
      ASSERT_TRUE(result.ok()) << result.error->toStdString();
      EXPECT_EQ(result.language, QStringLiteral("en"));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error->contains(c.error_contains)) << result.error->toStdString();
      EXPECT_TRUE(result.error->contains(QStringLiteral("only English"))) << result.error->toStdString();
    }
  }
}

// Left to decide the language, the recogniser used to refuse speech it scored low as "does
// not sound like English", and so refused clear English from the program's own Vivian and
// Ono_Anna. Now it gives its best transcript with a note that it is unsure: the English is
// read right, and foreign speech comes back marked, never as a plain answer.
TEST_F(WhisperSubprocessServiceTest, EnglishInEveryVoiceIsReadAndUnsureTranscriptsSaySo) {
  for (const QString &speaker : {QStringLiteral("Vivian"), QStringLiteral("Ono_Anna"), QStringLiteral("Ryan")}) {
    SCOPED_TRACE(speaker.toStdString());
    const QString path = file(speaker + QStringLiteral(".wav"));
    ASSERT_TRUE(test::write_spoken_wav(path, QStringLiteral("The weather is lovely today, let us go for a walk."),
                                       speaker));
    const TranscriptionResult result = transcribe(path);
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    EXPECT_EQ(result.language, QStringLiteral("en"));
    EXPECT_FALSE(result.text.isEmpty());
    // A note is optional here, but when one is present it must call the transcript unsure.
    if (result.note) EXPECT_TRUE(result.note->contains(QStringLiteral("unsure"))) << result.note->toStdString();
  }
}

TEST_F(WhisperSubprocessServiceTest, ForeignSpeechComesBackMarkedAsUnsure) {
  struct Case {
    QString language;
    QString text;
  };
  const std::vector<Case> cases{
      {QStringLiteral("German"), QStringLiteral("Ich möchte gerne eine Tasse Kaffee mit Milch, bitte.")},
      {QStringLiteral("French"), QStringLiteral("Le temps est magnifique aujourd'hui, allons nous promener au parc.")},
      {QStringLiteral("Spanish"), QStringLiteral("Nos vemos en la estación después del almuerzo.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    const QString path = file(c.language + QStringLiteral(".wav"));
    ASSERT_TRUE(test::write_spoken_wav_in(path, c.text, c.language));
    const TranscriptionResult result = transcribe(path);
    ASSERT_TRUE(result.ok()) << result.error->toStdString();
    // Unlike the English voices, a note is required here; a plain transcript counts as a failure.
    ASSERT_TRUE(result.note.has_value()) << "heard as plain English: " << result.text.toStdString();
    EXPECT_TRUE(result.note->contains(QStringLiteral("unsure"))) << result.note->toStdString();
  }
}

TEST_F(WhisperSubprocessServiceTest, ShippedWhisperWeightsAreNotedOnceAndNeverAnError) {
  const QString path = spoken_wav();
  // Captures log output from this point on, so both the first call and the later calls are
  // checked.
  test::LogCapture log;
  ASSERT_TRUE(test::run(service_.transcribe_file(path)).ok());
  // Without a weights file the message must not appear at all.
  EXPECT_FALSE(log.contains(QStringLiteral("found (used when Whisper is the chosen recogniser)")));

  ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("whisper_models"))));
  // The folder created just above must exist before this file can be opened, since the weights
  // path is expected to lie inside it. The file's content is deliberately not real weights.
  QFile weights(WhisperSubprocessService::whisper_weights_path());
  ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
  weights.write("not really weights");
  weights.close();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(test::run(service_.transcribe_file(path)).ok());
  // Two calls after the file appears must log the message exactly once, and both calls must still
  // succeed.
  EXPECT_EQ(log.text().count(QStringLiteral("found (used when Whisper is the chosen recogniser)")), 1) << log.text().toStdString();
}

TEST_F(WhisperSubprocessServiceTest, OverlappingCallsEachGetTheirOwnAnswer) {
  const QString speech = spoken_wav();
  const QString missing = file(QStringLiteral("missing.wav"));
  std::optional<TranscriptionResult> first, second;
  // QCoro tasks start running as soon as they are created, so both calls are in flight before
  // either is awaited. Awaiting them in reverse order checks that each result reaches its own
  // caller and is not swapped.
  auto both = [&]() -> QCoro::Task<void> {
    auto a = service_.transcribe_file(speech);
    auto b = service_.transcribe_file(missing);
    second = co_await std::move(b);
    first = co_await std::move(a);
  };
  test::run(both());
  // Both results must be set before they are dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ok());
  EXPECT_FALSE(second->ok());
}

}  // namespace
}  // namespace ondrel
