// Each kind of voice is spoken through its own generation operation, with the
// real controller, voice library and built-in speech engine (offscreen; the
// playback outcome does not matter here).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class VoiceKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString fixture = QStringLiteral(ONDREL_TEST_FIXTURES "/voices/clear_mono_16k.wav");
    const QString voices = root_.file(QStringLiteral("voice_files"));
    QDir().mkpath(voices);
    ASSERT_TRUE(QFile::copy(fixture, voices + QStringLiteral("/Narrator.wav")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ONDREL_TEST_FIXTURES "/voices/clear_mono_16k.txt"),
                            voices + QStringLiteral("/Narrator.txt")));
    ASSERT_TRUE(QFile::copy(fixture, voices + QStringLiteral("/Untranscribed.wav")));
    // A saved voice whose prompt the real engine extracts from the recording.
    QProcess say;
    say.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-say"),
              {QStringLiteral("--clone"), fixture, QStringLiteral("--ref-text"), QStringLiteral("Hello from the clear voice."),
               QStringLiteral("--save-prompt"), voices + QStringLiteral("/embeddings/Saved/neutral/1.7/embedding.pt"),
               QStringLiteral("--out"), root_.file(QStringLiteral("prompt_check.wav")), QStringLiteral("Checking.")});
    ASSERT_TRUE(say.waitForFinished(60000));
    ASSERT_EQ(say.exitCode(), 0) << say.readAllStandardError().toStdString();

    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Activates |voice|, speaks, and returns the generation line of the log.
  QString speak_with(const QString &voice) {
    app_->_on_voice_changed(voice);
    test::LogCapture log;
    window_->text_input()->setPlainText(QStringLiteral("A short test sentence."));
    QTest::keyClick(window_->text_input(), Qt::Key_Return);
    const bool generated = test::process_events_until(
        [&] { return log.contains(QStringLiteral("Status: Speech generated successfully")) ||
                     log.contains(QStringLiteral("Status: Generation failed")); },
        60s);
    EXPECT_TRUE(generated) << voice.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Status: Speech generated successfully"))) << log.text().toStdString();
    for (const QString &line : log.text().split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("QwenTTSService - Generation: "))) return line.mid(29);
    }
    return {};
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(VoiceKindsTest, EachVoiceKindUsesItsOwnOperation) {
  ASSERT_TRUE(test::process_events_until([&] { return app_->voice_manager()->get_profiles().count(QStringLiteral("Saved")); }, 20s));
  struct Case {
    QString voice;
    QString generation;
  };
  const Case cases[] = {
      {QStringLiteral("Vivian"), QStringLiteral("CustomVoice with Vivian, instruction none")},
      {QStringLiteral("Narrator"), QStringLiteral("Base (Clone) with a recording with its transcript, instruction none")},
      {QStringLiteral("Untranscribed"),
       QStringLiteral("Base (Clone) with a recording (speaker embedding only), instruction none")},
      {QStringLiteral("Saved"), QStringLiteral("Base (Clone) with a saved voice prompt, instruction none")},
  };
  for (const auto &c : cases) EXPECT_EQ(speak_with(c.voice), c.generation) << c.voice.toStdString();

  // An emotion reaches a built-in speaker as its instruction.
  QTest::keyClick(window_, Qt::Key_F2);
  EXPECT_EQ(speak_with(QStringLiteral("Vivian")), QStringLiteral("CustomVoice with Vivian, instruction given"));
}

}  // namespace
}  // namespace ondrel
