/*
 * Turns sentences handed to the outputs into timed sentence_started signals. Until
 * playback_started, fed sentences wait in waiting_; after it each one gets a single-shot timer for
 * when it should be heard, measured from playback start. begin and end stop every timer, and a
 * timer that fires while no speech is active emits nothing.
 */
#include "services/captions/sentence_timeline.h"

#include <algorithm>

#include <QTimer>

#include "services/text_validation.h"

namespace ondrel {

SentenceTimeline::SentenceTimeline(QObject *parent) : QObject(parent) { clock_.start(); }

void SentenceTimeline::begin(const QString &typed_text) {
  for (auto *timer : timers_) {
    timer->stop();
    timer->deleteLater();
  }
  timers_.clear();
  waiting_.clear();
  typed_ = split_into_chunks(typed_text);
  // Non-blank text that the splitter yields nothing for is shown as one sentence.
  if (typed_.isEmpty() && !typed_text.trimmed().isEmpty()) typed_ << typed_text.trimmed();
  active_ = true;
  playing_ = false;
  cursor_ms_ = 0;
}

void SentenceTimeline::sentence_fed(int chunk_index, const QString &segment, qint64 duration_ms) {
  if (!active_) return;
  Fed fed{chunk_index, segment, std::max<qint64>(0, duration_ms), clock_.elapsed()};
  if (chunk_index < 0) {
    // The whole text counts as sentence 0 and shows every typed sentence joined by spaces.
    fed.index = 0;
    fed.text = typed_.join(u' ');
  } else if (chunk_index < typed_.size()) {
    // An index past the typed sentences keeps the engine's segment.
    fed.text = typed_[chunk_index];
  }
  if (!playing_) {
    waiting_ << fed;
    return;
  }
  schedule(fed);
}

void SentenceTimeline::playback_started() {
  if (!active_ || playing_) return;
  playing_ = true;
  playback_start_ms_ = clock_.elapsed();
  const auto waiting = waiting_;
  waiting_.clear();
  for (const auto &fed : waiting) schedule(fed);
}

void SentenceTimeline::schedule(const Fed &fed) {
  // A sentence fed before playback started counts as arriving at 0.
  const qint64 arrived = std::max<qint64>(0, fed.fed_at_ms - playback_start_ms_);
  // If the one before ends at 3000 ms and this one arrived at 2500, it starts at 3000; had it
  // arrived at 4000 it would start at 4000, leaving a gap.
  const qint64 starts_at = std::max(cursor_ms_, arrived);
  cursor_ms_ = starts_at + fed.duration_ms;
  // Measured against now: a start already past fires at once.
  const qint64 delay = std::max<qint64>(0, starts_at - (clock_.elapsed() - playback_start_ms_));
  auto *timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  timers_ << timer;
  connect(timer, &QTimer::timeout, this, [this, timer, fed] {
    timers_.removeOne(timer);
    timer->deleteLater();
    if (active_) Q_EMIT sentence_started(fed.index, fed.text, fed.duration_ms);
  });
  timer->start(static_cast<int>(delay));
}

void SentenceTimeline::end() {
  if (!active_) return;
  active_ = false;
  for (auto *timer : timers_) {
    timer->stop();
    timer->deleteLater();
  }
  timers_.clear();
  waiting_.clear();
  Q_EMIT speech_ended();
}

}  // namespace ondrel
