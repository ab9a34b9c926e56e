/*
 * Gathers what accompanies each spoken text besides the audio: it owns the pronunciation list, the
 * spoken history with its audio cache, the captions file writer and a sentence timeline, and
 * re-applies settings whenever the configuration manager announces them. The controller reports
 * each speech through speech_begun, sentence_fed, playback_started and speech_over. speech_begun
 * splits the typed text into chatbox pieces and records where each typed sentence starts. When the
 * timeline announces a sentence, its text goes to the captions file, and the pieces that begin
 * inside it go to the chatbox on single-shot timers spread over the sentence's length.
 * install_speech_companions also lets the window save an entry's audio, either copied from the
 * cache or rendered again.
 */
#include "app/speech_companions.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include "app/ondrel_app.h"
#include "services/captions/captions_file_writer.h"
#include "services/captions/sentence_timeline.h"
#include "services/configuration_service.h"
#include "services/history/history_audio_cache.h"
#include "services/history/speech_history.h"
#include "services/pronunciation/pronunciation_list.h"
#include "utils/logging.h"
#include "ui/components/history_panel.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

SpeechCompanions::SpeechCompanions(const std::shared_ptr<AppSettings> &settings, ConfigurationManager *config_manager,
                                   QObject *parent)
    : QObject(parent), logger_(get_logger("SpeechCompanions")) {
  // A null |settings| falls back to AppSettings::create(); from then on, changes arrive only
  // through settings_changed.
  const AppSettings current = settings ? *settings : AppSettings::create();
  pronunciation_ = std::make_unique<PronunciationList>(current.config_directory);
  pronunciation_->load();
  history_ = std::make_unique<SpeechHistory>(current.config_directory);
  history_->load();
  audio_cache_ = std::make_unique<HistoryAudioCache>(QDir(get_data_root()).filePath(QStringLiteral("cache/history_audio")));
  // Removing a history entry also drops its kept audio, so the cache does not keep audio for an
  // entry the history has let go.
  connect(history_.get(), &SpeechHistory::entry_removed, this, [this](const QString &id) { audio_cache_->remove(id); });
  captions_ = std::make_unique<CaptionsFileWriter>();
  // The timeline is parented to this object and deleted by Qt; the other parts are held by
  // unique_ptr.
  timeline_ = new SentenceTimeline(this);
  connect(timeline_, &SentenceTimeline::sentence_started, this, &SpeechCompanions::on_sentence_started);
  connect(timeline_, &SentenceTimeline::speech_ended, captions_.get(), &CaptionsFileWriter::speech_ended);
  // Runs after every part exists, because apply_settings reaches history_ and captions_.
  apply_settings(current);
  if (config_manager) {
    connect(config_manager, &ConfigurationManager::settings_changed, this,
            [this](const std::shared_ptr<AppSettings> &changed, const QStringList &) {
              // A null announcement is ignored, and the list of changed keys is not read, so every
              // announcement re-applies all the settings.
              if (changed) apply_settings(*changed);
            });
  }
}

SpeechCompanions::~SpeechCompanions() = default;

QString SpeechCompanions::captions_path_for(const AppSettings &settings) {
  // A blank or all-whitespace setting becomes "captions.txt". A relative name such as
  // "live/cap.txt" resolves under the data root; an absolute one is kept as it is.
  const QString file = settings.stream_captions_file.trimmed().isEmpty() ? QStringLiteral("captions.txt")
                                                                         : settings.stream_captions_file.trimmed();
  return QDir::isAbsolutePath(file) ? file : QDir(get_data_root()).filePath(file);
}

void SpeechCompanions::apply_settings(const AppSettings &settings) {
  keep_history_ = settings.keep_speech_history;
  history_->set_enabled(keep_history_);
  // The clear time is clamped to 0..3600 seconds and turned into milliseconds: 2.5 gives 2500, -1
  // gives 0, and 5000 gives 3600000.
  const int clear_ms = static_cast<int>(std::clamp(settings.stream_captions_clear_seconds, 0.0, 3600.0) * 1000.0);
  // With captions off, the writer gets an empty path.
  captions_->configure(settings.stream_captions_enabled ? captions_path_for(settings) : QString(), clear_ms);
  chatbox_enabled_ = settings.vrchat_chatbox_enabled;
  // A port outside 1..65535 falls back to 9000, and a blank host to 127.0.0.1.
  const int port = settings.vrchat_osc_port > 0 && settings.vrchat_osc_port <= 65535 ? settings.vrchat_osc_port : 9000;
  const QString host = settings.vrchat_osc_host.trimmed().isEmpty() ? QStringLiteral("127.0.0.1")
                                                                    : settings.vrchat_osc_host.trimmed();
  // The chatbox is reconfigured only while it is enabled; once it is disabled, chatbox_enabled_
  // alone stops the sends.
  if (chatbox_enabled_) chatbox_.configure(host, port);
}

QString SpeechCompanions::text_for_engine(const QString &typed) const { return pronunciation_->apply(typed); }

QString SpeechCompanions::remember(const QString &typed, const QString &voice, const QString &emotion_id,
                                   const QString &instruct) {
  const auto entry = history_->add(typed, voice, emotion_id, instruct);
  // When add returns nothing, the id is empty, and speech_over then stores no audio.
  return entry ? entry->id : QString();
}

void SpeechCompanions::speech_begun(const QString &typed) {
  // Pending piece timers of the previous speech are cancelled, so its late pieces do not reach the
  // chatbox during this one.
  for (auto *timer : piece_timers_) {
    timer->stop();
    timer->deleteLater();
  }
  piece_timers_.clear();
  typed_ = typed;
  timeline_->begin(typed);
  pieces_ = split_for_chatbox(typed, VrchatChatbox::MAX_CHARS);
  next_piece_ = 0;
  sentence_offsets_.clear();
  qsizetype from = 0;
  // Each sentence is searched from the end of the previous match, so repeated sentences map to
  // successive places. For "Hi. Hi." the offsets are 0 and 4. A sentence that is not found records
  // the current search point and does not advance it.
  for (const QString &sentence : timeline_->typed_sentences()) {
    const qsizetype at = typed.indexOf(sentence, from);
    sentence_offsets_ << (at >= 0 ? at : from);
    if (at >= 0) from = at + sentence.size();
  }
}

void SpeechCompanions::sentence_fed(int chunk_index, const QString &segment, qint64 duration_ms) {
  timeline_->sentence_fed(chunk_index, segment, duration_ms);
}

void SpeechCompanions::playback_started() {
  // Ignored when no speech is under way on the timeline.
  if (!timeline_->is_active()) return;
  timeline_->playback_started();
  // The chatbox shows the text when the speech starts: the first piece now.
  if (chatbox_enabled_ && next_piece_ == 0 && !pieces_.isEmpty()) {
    send_to_chatbox(pieces_[0].text);
    next_piece_ = 1;
  }
}

void SpeechCompanions::on_sentence_started(int index, const QString &text, qint64 duration_ms) {
  // The caption is written whether or not the chatbox is on.
  captions_->show_sentence(text);
  if (!chatbox_enabled_ || next_piece_ >= pieces_.size()) return;
  // The pieces that begin inside this sentence follow it, spread over its length.
  const qsizetype start = index < sentence_offsets_.size() ? sentence_offsets_[index] : typed_.size();
  const qsizetype end = index + 1 < sentence_offsets_.size() ? sentence_offsets_[index + 1] : typed_.size();
  // At least 1, so an empty span never divides by zero below.
  const qsizetype length = std::max<qsizetype>(1, end - start);
  while (next_piece_ < pieces_.size() && pieces_[next_piece_].offset < end) {
    const auto &piece = pieces_[next_piece_++];
    // A piece that starts at or before the sentence start, including one left over from earlier
    // sentences, goes out at once. Otherwise it goes out in proportion: with start 10, end 60,
    // 5000 ms and offset 35, the delay is 5000*25/50 = 2500 ms.
    const qint64 delay =
        piece.offset <= start ? 0 : duration_ms * (piece.offset - start) / length;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    piece_timers_ << timer;
    // The timer removes itself from the list and deletes itself. The text is captured by value, so
    // a new speech that replaces pieces_ does not change what it sends.
    connect(timer, &QTimer::timeout, this, [this, timer, text = piece.text] {
      piece_timers_.removeOne(timer);
      timer->deleteLater();
      send_to_chatbox(text);
    });
    timer->start(static_cast<int>(delay));
  }
}

void SpeechCompanions::send_to_chatbox(const QString &text) {
  // A failed send is only logged, never retried.
  if (!chatbox_.send(text)) logger_->warn("VRChat chatbox: {}", chatbox_.last_error());
}

void SpeechCompanions::speech_over(bool completed, const QString &history_id, const QString &audio_path) {
  timeline_->end();
  // Of a stopped speech, what the chatbox has not shown yet stays unsaid.
  if (!completed) {
    for (auto *timer : piece_timers_) {
      timer->stop();
      timer->deleteLater();
    }
    piece_timers_.clear();
  }
  // Audio is stored only for a completed speech with history on, both ids non-empty, and an entry
  // that still exists, since it may have been removed while the speech played.
  if (completed && keep_history_ && !history_id.isEmpty() && !audio_path.isEmpty() && history_->find(history_id)) {
    audio_cache_->store(history_id, audio_path);
  }
}

}  // namespace ondrel

namespace ondrel {

SpeechCompanions *install_speech_companions(OndrelApp *app, MainWindow *window) {
  // The companions are parented to the app; with no window, nothing further is wired.
  auto *companions = new SpeechCompanions(app->settings(), app->configuration_manager(), app);
  if (!window) return companions;
  window->set_speech_extras(companions->history(), companions->audio_cache(), companions->pronunciation());
  // The guard lets a report that arrives after the window is gone fall silent instead of touching
  // a deleted window.
  QPointer<MainWindow> guarded(window);
  auto report = [guarded](const QString &text) {
    if (guarded && guarded->history_panel()) guarded->history_panel()->set_status(text);
  };
  QObject::connect(window, &MainWindow::history_audio_save_requested, companions,
                   [app, companions, report](const HistoryEntry &entry, const QString &path) {
                     // An empty cache path means no kept audio, and the entry is rendered again
                     // below.
                     const QString cached = companions->audio_cache()->path_for(entry.id);
                     if (!cached.isEmpty()) {
                       // The kept audio, copied through a temporary file beside the target.
                       const QString partial = path + QStringLiteral(".part");
                       // QFile::copy does not overwrite, so a leftover partial file is removed
                       // first. The existing target is removed before the rename for the same
                       // reason, and a failed step deletes the partial file.
                       QFile::remove(partial);
                       const bool copied = QFile::copy(cached, partial) &&
                                           (!QFile::exists(path) || QFile::remove(path)) &&
                                           QFile::rename(partial, path);
                       if (!copied) QFile::remove(partial);
                       report(copied ? QStringLiteral("Saved %1").arg(path)
                                     : QStringLiteral("Could not save %1").arg(path));
                       return;
                     }
                     SpeechRequest request;
                     request.text = entry.text;
                     // A blank emotion is sent as "neutral".
                     request.emotion_id = entry.emotion_id.isEmpty() ? QStringLiteral("neutral") : entry.emotion_id;
                     request.instruct = entry.instruct;
                     request.keep_in_history = false;
                     // The outcome reaches the history panel through |done| once the queued render
                     // finishes.
                     app->render_to_file(request, path, [report, path](bool saved, const QString &error) {
                       report(saved ? QStringLiteral("Saved %1").arg(path)
                                    : QStringLiteral("Could not save %1: %2").arg(path, error));
                     });
                   });
  return companions;
}

}  // namespace ondrel
