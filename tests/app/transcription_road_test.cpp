// The controller's transcription road with the real program: the service is
// created on the first request, the transcript lands beside the recording and
// the voice library picks it up; failures and races end in a notice, never a
// wrong file. Timings and failures that real use cannot force come from small
// stand-ins for the recogniser and the service.
#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "app/ondrel_app.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/spoken_recording.h"
#include "support/temp_root.h"
#include "support/word_error_rate.h"
#include "utils/wav_writer.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Spoken into Narrator.wav; the first test's word error rate is measured against it. Its seven
// words mean one wrong word (about 0.14) passes and two (about 0.29) fail.
const QString kSentence = QStringLiteral("Please bring me a glass of water.");

// Answers only once the test opens its gate.
class GatedRecognizer : public SpeechRecognizer {
 public:
  // The gate is shared, so the test thread and the recogniser's thread see the same flag; the
  // shared_ptr keeps the flag alive as long as either side holds it.
  explicit GatedRecognizer(std::shared_ptr<std::atomic<bool>> gate) : gate_(std::move(gate)) {}
  // Checks the gate every 5 ms, so a transcription stays under way until the test opens it. The
  // padded answer lets the test check trimming: "hello from the gate" is 19 characters.
  RecognitionOutcome transcribe(const RecognitionRequest &, const RecognitionHooks &) override {
    while (!gate_->load()) std::this_thread::sleep_for(5ms);
    return {QStringLiteral("  hello from the gate  "), QStringLiteral("en")};
  }
  QString engine_name() const override { return QStringLiteral("Gated"); }

 private:
  std::shared_ptr<std::atomic<bool>> gate_;
};

// A service whose start takes a while, as a real runtime's would.
class SlowStartingService : public WhisperSubprocessService {
 public:
  using WhisperSubprocessService::WhisperSubprocessService;
  // Waits 300 ms before the real start, so a second request can arrive while the service is still
  // starting.
  QCoro::Task<bool> start() override {
    co_await QCoro::sleepFor(300ms);
    co_return co_await WhisperSubprocessService::start();
  }
};

class TranscriptionRoadTest : public ::testing::Test {
 protected:
  // Narrator and Reader hold the same spoken sentence. Only Narrator has a transcript, an old one
  // that a successful run must replace.
  void SetUp() override {
    voices_ = root_.file(QStringLiteral("voice_files"));
    ASSERT_TRUE(QDir().mkpath(voices_));
    ASSERT_TRUE(test::write_spoken_wav(voices_ + QStringLiteral("/Narrator.wav"), kSentence));
    ASSERT_TRUE(QFile::copy(voices_ + QStringLiteral("/Narrator.wav"), voices_ + QStringLiteral("/Reader.wav")));
    test::write_file(voices_ + QStringLiteral("/Narrator.txt"), "an old transcript that must be replaced");
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Called by each test after SetUp, so the library's first scan already finds both recordings.
  void start_program() {
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    ASSERT_NE(app_->main_window(), nullptr);
  }

  // "Title: message" of every notice shown since |log| started, in order.
  static QStringList notices(const test::LogCapture &log) {
    QStringList found;
    const QRegularExpression notice(QStringLiteral("Notification '([^']*)': (.*)$"));
    for (const QString &line : log.text().split(QLatin1Char('\n'))) {
      const auto match = notice.match(line);
      if (match.hasMatch()) found << match.captured(1) + QStringLiteral(": ") + match.captured(2);
    }
    return found;
  }
  // The title is used as a pattern after ^, so an alternation such as "(Complete|Failed)" matches
  // either outcome; count lets a test wait for several notices with the same title.
  static bool wait_for_notice(const test::LogCapture &log, const QString &title, int count = 1) {
    return test::process_events_until(
        [&] { return notices(log).filter(QRegularExpression(QStringLiteral("^") + title + QStringLiteral(":"))).size() >= count; },
        120s);
  }
  // Gives an empty string when the file is missing, so a missing file and an empty one look alike;
  // tests that must tell them apart use QFile::exists.
  QString read_transcript(const QString &voice) const {
    QFile file(voices_ + QLatin1Char('/') + voice + QStringLiteral(".txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  test::TempAppRoot root_;
  QString voices_;
  std::unique_ptr<OndrelApp> app_;
};

TEST_F(TranscriptionRoadTest, FirstRequestStartsTheServiceAndTheTranscriptReplacesTheOldOne) {
  start_program();
  // No service exists until the first request.
  EXPECT_EQ(app_->get_service(QStringLiteral("whisper")), nullptr) << "created only when first needed";
  test::LogCapture log;
  // The same signal the window sends when a user asks for a transcript.
  Q_EMIT app_->main_window()->voice_transcription_requested(QStringLiteral("Narrator"));
  ASSERT_TRUE(wait_for_notice(log, QStringLiteral("Transcription (Complete|Failed)"))) << notices(log).join(" | ").toStdString();

  const QStringList shown = notices(log);
  // Exactly three notices: Starting (the service is being created), Started, then Complete.
  ASSERT_EQ(shown.size(), 3) << shown.join(" | ").toStdString();
  EXPECT_EQ(shown[0], QStringLiteral("Transcription Starting: Initializing transcription service..."));
  EXPECT_EQ(shown[1], QStringLiteral("Transcription Started: Generating transcription for 'Narrator'..."));
  const QString transcript = read_transcript(QStringLiteral("Narrator"));
  EXPECT_EQ(shown[2], QStringLiteral("Transcription Complete: Successfully transcribed 'Narrator' (%1 characters)")
                          .arg(transcript.size()));
  EXPECT_LE(test::word_error_rate(kSentence, transcript), 0.25) << transcript.toStdString();
  EXPECT_EQ(transcript, transcript.trimmed());
  // Only Narrator.wav, Reader.wav and Narrator.txt may be in the folder.
  EXPECT_EQ(QDir(voices_).entryList(QDir::Files).size(), 3) << "no temporary file is left behind";
  // The app, its service registry and the window must all hold the one service that was created.
  ASSERT_NE(app_->whisper_service(), nullptr);
  EXPECT_EQ(app_->get_service(QStringLiteral("whisper")), app_->whisper_service());
  EXPECT_EQ(app_->main_window()->whisper_service(), app_->whisper_service());

  // The rescan hands the library the new text.
  EXPECT_TRUE(test::process_events_until(
      [&] {
        // Narrator's profile must end up with the new transcript, through the library's rescan.
        const auto voices = app_->voice_manager()->get_valid_profiles();
        const auto narrator = voices.find(QStringLiteral("Narrator"));
        return narrator != voices.end() && narrator->second.transcription == transcript;
      },
      30s));

  // The next request goes straight to work.
  test::LogCapture again;
  // With the service already up there is no Starting notice: the first one shown must be Started.
  Q_EMIT app_->main_window()->voice_transcription_requested(QStringLiteral("Reader"));
  ASSERT_TRUE(wait_for_notice(again, QStringLiteral("Transcription Complete")));
  EXPECT_EQ(notices(again).first(), QStringLiteral("Transcription Started: Generating transcription for 'Reader'..."));
  EXPECT_FALSE(read_transcript(QStringLiteral("Reader")).isEmpty());
}

TEST_F(TranscriptionRoadTest, RequestsThatCannotBeServedEndInANotice) {
  start_program();
  int created = 0;
  // The counter shows how often the controller asks for a new service.
  app_->set_whisper_service_factory([&]() -> std::unique_ptr<WhisperSubprocessService> {
    ++created;
    // A null service is what the controller receives when the service cannot be made.
    return nullptr;  // as when the recogniser's runtime is missing
  });
  test::LogCapture log;
  // Calls the controller's slot directly, without the window's signal.
  app_->_on_transcription_requested(QStringLiteral("Narrator"));
  ASSERT_TRUE(wait_for_notice(log, QStringLiteral("Transcription Unavailable")));
  EXPECT_EQ(notices(log).last(), QStringLiteral("Transcription Unavailable: Failed to initialize transcription service"));
  EXPECT_EQ(app_->whisper_service(), nullptr);
  // After the failure the old transcript is still there, unchanged.
  EXPECT_EQ(read_transcript(QStringLiteral("Narrator")), QStringLiteral("an old transcript that must be replaced"));

  // The next request tries again, and this time the real service comes up.
  app_->set_whisper_service_factory({});
  // The recording goes silent after the library scanned it: the recogniser hears nothing.
  ASSERT_TRUE(write_wav_file(voices_ + QStringLiteral("/Reader.wav"), std::vector<float>(24000 * 3, 0.0f), 24000));
  struct Case {
    QString voice;
    QString notice;
  };
  // One notice for each way a request can fail: a silent recording, a voice without its file, a
  // name the library does not know.
  const std::vector<Case> cases{
      {QStringLiteral("Reader"),
       QStringLiteral("Transcription Failed: Failed to transcribe 'Reader': No speech was heard in 'Reader.wav'. Choose a "
                      "recording in which someone speaks.")},
      {QStringLiteral("Ryan"), QStringLiteral("Voice File Missing: Voice file not found for 'Ryan'")},
      {QStringLiteral("Nobody"), QStringLiteral("Voice Not Found: Voice profile 'Nobody' not found")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.voice.toStdString());
    test::LogCapture attempt;
    app_->_on_transcription_requested(c.voice);
    ASSERT_TRUE(test::process_events_until([&] { return notices(attempt).contains(c.notice); }, 120s))
        << notices(attempt).join(" | ").toStdString();
    EXPECT_TRUE(notices(attempt).filter(QStringLiteral("Transcription Complete")).isEmpty());
  }
  // Only the failed attempt called the counting factory; after it was reset, the service came from
  // the default, which is not counted.
  EXPECT_EQ(created, 1);
  EXPECT_NE(app_->whisper_service(), nullptr);
  // The failed transcription of the silent recording writes no Reader.txt.
  EXPECT_FALSE(QFile::exists(voices_ + QStringLiteral("/Reader.txt")));
}

TEST_F(TranscriptionRoadTest, RequestsDuringTheStartShareOneServiceAndAVanishedVoiceIsDropped) {
  start_program();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  int created = 0;
  // created is captured by reference and the gate by value, so each recogniser made later still
  // sees the same flag.
  app_->set_whisper_service_factory([&, gate]() -> std::unique_ptr<WhisperSubprocessService> {
    ++created;
    return std::make_unique<SlowStartingService>([gate] { return std::make_unique<GatedRecognizer>(gate); });
  });
  test::LogCapture log;
  app_->_on_transcription_requested(QStringLiteral("Narrator"));
  // The second request arrives while the service is starting.
  ASSERT_TRUE(test::process_events_until([&] { return app_->whisper_service() != nullptr; }, 10s));
  app_->_on_transcription_requested(QStringLiteral("Reader"));
  // Both requests were started, yet only one service was made and only one Starting notice shown.
  ASSERT_TRUE(wait_for_notice(log, QStringLiteral("Transcription Started"), 2));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(notices(log).filter(QStringLiteral("Transcription Starting")).size(), 1) << notices(log).join(" | ").toStdString();

  // Reader is deleted while both are being transcribed.
  ASSERT_TRUE(QFile::remove(voices_ + QStringLiteral("/Reader.wav")));
  test::run(app_->voice_manager()->force_rescan());
  gate->store(true);
  ASSERT_TRUE(wait_for_notice(log, QStringLiteral("Transcription Complete")));
  // Give Reader's result the same time to arrive; it must leave no trace.
  test::process_events_until([] { return false; }, 1s);
  const QStringList shown = notices(log);
  EXPECT_EQ(shown.filter(QStringLiteral("Transcription Complete")),
            QStringList{QStringLiteral("Transcription Complete: Successfully transcribed 'Narrator' (19 characters)")});
  EXPECT_TRUE(shown.filter(QStringLiteral("Failed")).isEmpty()) << shown.join(" | ").toStdString();
  EXPECT_EQ(read_transcript(QStringLiteral("Narrator")), QStringLiteral("hello from the gate"));
  EXPECT_FALSE(QFile::exists(voices_ + QStringLiteral("/Reader.txt")));
}

}  // namespace
}  // namespace ondrel
