#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <spdlog/logger.h>

#include "models/app_settings.h"
#include "services/osc/vrchat_chatbox.h"

class QTimer;

namespace ondrel {

class CaptionsFileWriter;
class ConfigurationManager;
class HistoryAudioCache;
class PronunciationList;
class SentenceTimeline;
class SpeechHistory;
struct HistoryEntry;
class MainWindow;
class OndrelApp;

// What goes along with each spoken text, beside the speech itself: the
// pronunciation list applied before synthesis, the spoken history and the
// audio of its newest entries, live captions in a file, and VRChat's chatbox.
// The controller tells it where a speech is (begun, sentence handed to the
// outputs, playing, over); it follows the settings the configuration manager
// announces.
class SpeechCompanions : public QObject {
  Q_OBJECT

 public:
  SpeechCompanions(const std::shared_ptr<AppSettings> &settings, ConfigurationManager *config_manager,
                   QObject *parent = nullptr);
  ~SpeechCompanions() override;

  PronunciationList *pronunciation() const { return pronunciation_.get(); }
  SpeechHistory *history() const { return history_.get(); }
  HistoryAudioCache *audio_cache() const { return audio_cache_.get(); }
  CaptionsFileWriter *captions() const { return captions_.get(); }
  SentenceTimeline *timeline() const { return timeline_; }

  void apply_settings(const AppSettings &settings);
  // The text as the engine should read it.
  QString text_for_engine(const QString &typed) const;
  // Keeps |typed| in the history; the new entry's id, or empty.
  QString remember(const QString &typed, const QString &voice, const QString &emotion_id, const QString &instruct);

  // The speech of |typed| is about to be synthesised.
  void speech_begun(const QString &typed);
  void sentence_fed(int chunk_index, const QString &segment, qint64 duration_ms);
  void playback_started();
  // The speech is over; |completed| when it was played to its end, and
  // |audio_path| then holds its whole audio for the history entry |history_id|.
  void speech_over(bool completed, const QString &history_id, const QString &audio_path);

  // Where the captions go: the setting's file, relative ones in the data root.
  static QString captions_path_for(const AppSettings &settings);

 private:
  void on_sentence_started(int index, const QString &text, qint64 duration_ms);
  void send_to_chatbox(const QString &text);

  std::shared_ptr<spdlog::logger> logger_;
  std::unique_ptr<PronunciationList> pronunciation_;
  std::unique_ptr<SpeechHistory> history_;
  std::unique_ptr<HistoryAudioCache> audio_cache_;
  std::unique_ptr<CaptionsFileWriter> captions_;
  SentenceTimeline *timeline_ = nullptr;
  VrchatChatbox chatbox_;
  bool chatbox_enabled_ = false;
  bool keep_history_ = true;

  // The speech under way, for the chatbox's pieces.
  QString typed_;
  QList<ChatboxPiece> pieces_;
  QList<qsizetype> sentence_offsets_;  // where each typed sentence starts in |typed_|
  int next_piece_ = 0;
  QList<QTimer *> piece_timers_;
};

// Makes the program's companions, hands the window the history and the
// pronunciation list, and saves a history entry's audio when the window asks.
SpeechCompanions *install_speech_companions(OndrelApp *app, MainWindow *window);

}  // namespace ondrel
