// End to end in the sound rig with the real controller, speech service and
// window: a spoken text goes into the history (and its audio into the cache),
// through the pronunciation list to the engine, sentence by sentence into the
// captions file, and piece by piece to a VRChat chatbox listener on this machine.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "app/speech_companions.h"
#include "services/history/history_audio_cache.h"
#include "services/history/speech_history.h"
#include "services/pronunciation/pronunciation_list.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString read_text(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray read_bytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The text of an OSC "/chatbox/input" datagram with the ",sTF" tags; empty when it is not one.
QString chatbox_text(const QByteArray &datagram) {
  static const QByteArray head("/chatbox/input\0\0,sTF\0\0\0\0", 24);
  if (!datagram.startsWith(head) || datagram.size() % 4 != 0) return {};
  const QByteArray rest = datagram.mid(head.size());
  const qsizetype end = rest.indexOf('\0');
  if (end < 0 || rest.size() - end > 4) return {};  // one terminator and padding to four, no more
  return QString::fromUtf8(rest.left(end));
}

class SpeechCompanionsRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    ASSERT_TRUE(listener_.bind(QHostAddress::LocalHost, 0));
    start_app();
  }
  void TearDown() override { stop_app(); }

  void start_app() {
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    ASSERT_NE(app_->companions(), nullptr);
  }
  void stop_app() {
    if (app_) test::run(app_->cleanup_async());
    app_.reset();
  }
  // Turns captions and the chatbox on, as the settings dialog's OK does.
  void turn_on_captions_and_chatbox() {
    auto changed = std::make_shared<AppSettings>(*app_->settings());
    changed->stream_captions_enabled = true;
    changed->stream_captions_file = captions_path_;
    changed->stream_captions_clear_seconds = 1.0;
    changed->vrchat_chatbox_enabled = true;
    changed->vrchat_osc_host = QStringLiteral("127.0.0.1");
    changed->vrchat_osc_port = listener_.localPort();
    app_->_on_settings_changed(changed);
    ASSERT_TRUE(test::process_events_until(
        [&] { return app_->settings()->vrchat_chatbox_enabled && app_->settings()->stream_captions_enabled; }, 10s));
  }

  test::TempAppRoot root_;
  QUdpSocket listener_;
  QString captions_path_ = root_.file(QStringLiteral("obs/captions.txt"));
  std::unique_ptr<OndrelApp> app_;
};

TEST_F(SpeechCompanionsRigTest, ASpokenTextFeedsHistoryCaptionsAndTheChatbox) {
  turn_on_captions_and_chatbox();
  ASSERT_TRUE(app_->companions()->pronunciation()->save(
      {PronunciationRule{QStringLiteral("VRChat"), QStringLiteral("V R chat"), true, false}}));

  const QStringList sentences{
      QStringLiteral("Welcome to the stream, everyone from the raid."),
      QStringLiteral("Tonight we explore a new world in VRChat with friends."),
      QStringLiteral("Please stay hydrated and be kind in the chat."),
  };
  const QString text = sentences.join(u' ');
  ASSERT_GT(text.size(), 144) << "long enough for two chatbox pieces";

  test::LogCapture log;
  QStringList captions_seen;
  QStringList chatbox_seen;
  app_->_on_text_generate_requested(text);
  const bool finished = test::process_events_until(
      [&] {
        const QString now = read_text(captions_path_);
        if (!now.isEmpty() && (captions_seen.isEmpty() || captions_seen.last() != now)) captions_seen << now;
        while (listener_.hasPendingDatagrams()) chatbox_seen << chatbox_text(listener_.receiveDatagram().data());
        return !app_->is_speaking();
      },
      120s);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(app_->main_window()->status_text().startsWith(QStringLiteral("Audio playback completed")))
      << app_->main_window()->status_text().toStdString();

  // The captions showed each typed sentence in turn (the engine read "V R chat") and are emptied after.
  EXPECT_EQ(captions_seen, sentences);
  EXPECT_TRUE(log.text().contains(QStringLiteral("V R chat"))) << "the engine was given the list's words";
  ASSERT_TRUE(test::process_events_until([&] { return read_text(captions_path_).isEmpty(); }, 10s));
  EXPECT_TRUE(QFile::exists(captions_path_));

  // The chatbox got the text in pieces, in order, as the speech went on.
  test::process_events_until(
      [&] {
        while (listener_.hasPendingDatagrams()) chatbox_seen << chatbox_text(listener_.receiveDatagram().data());
        return chatbox_seen.size() >= 2;
      },
      5s);
  ASSERT_EQ(chatbox_seen.size(), 2) << chatbox_seen.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(chatbox_seen[0], sentences[0] + u' ' + sentences[1]);
  EXPECT_EQ(chatbox_seen[1], sentences[2]);

  // The history keeps what was typed, and the audio of the entry.
  const auto entries = app_->companions()->history()->entries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].text, text);
  EXPECT_FALSE(entries[0].voice.isEmpty());
  const QString audio = app_->companions()->audio_cache()->path_for(entries[0].id);
  ASSERT_FALSE(audio.isEmpty());
  EXPECT_GT(QFileInfo(audio).size(), 24000 * 2 * 3) << "seconds of speech";

  // "Save WAV" copies the kept audio; an entry whose audio is gone is spoken again into the file.
  MainWindow *window = app_->main_window();
  const QString kept_copy = root_.file(QStringLiteral("kept.wav"));
  Q_EMIT window->history_audio_save_requested(entries[0], kept_copy);
  EXPECT_EQ(read_bytes(kept_copy), read_bytes(audio));
  const auto older = app_->companions()->history()->add(QStringLiteral("An older line whose audio is gone."),
                                                        QString(), QStringLiteral("neutral"), QString());
  ASSERT_TRUE(older);
  const QString spoken_again = root_.file(QStringLiteral("again.wav"));
  Q_EMIT window->history_audio_save_requested(*older, spoken_again);
  ASSERT_TRUE(test::process_events_until([&] { return QFile::exists(spoken_again) && !app_->is_speaking(); }, 60s));
  EXPECT_GT(QFileInfo(spoken_again).size(), 24000 * 2 / 2) << "half a second or more of speech";
  EXPECT_EQ(app_->companions()->history()->entries().size(), 2) << "saving is not speaking: no new entry";

  // ...across a restart.
  stop_app();
  start_app();
  const auto after = app_->companions()->history()->entries();
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].text, text);
  EXPECT_FALSE(app_->companions()->audio_cache()->path_for(after[0].id).isEmpty());
}

}  // namespace
}  // namespace ondrel
