/*
 * Hands a playback worker its feed in pieces of at most 20 ms and fails the task once writing has
 * taken longer than the audio lasts plus the slack; the constructor blocks until the format is
 * known or the task stops.
 */
#include "services/feed_reader.h"

#include <algorithm>

namespace ondrel {

FeedReader::FeedReader(PlaybackTaskBase &task, const PcmFeed &feed, qsizetype most_bytes, double slack_seconds)
    : task_(task), feed_(feed), slack_seconds_(slack_seconds) {
  format_ = feed_.wait_format([this] { return stopping(); }).value_or(PcmFormat{});
  frame_bytes_ = std::max(1, format_.bytes_per_frame());
  // At 48000 Hz and 4 bytes a frame, a piece is 960 frames, 3840 bytes; an empty format gives 1
  // byte.
  const qsizetype short_piece = std::max<qsizetype>(frame_bytes_, (format_.sample_rate_hz / 50) * frame_bytes_);
  piece_bytes_ = std::max(frame_bytes_, std::min(most_bytes, short_piece));
  start_ = std::chrono::steady_clock::now();
}

bool FeedReader::stopping() const {
  const auto status = task_.status();
  return status == PlaybackStatus::FAILED || status == PlaybackStatus::STOPPED;
}

QByteArray FeedReader::next() {
  if (stopping()) return {};
  QByteArray piece = feed_.read(offset_, piece_bytes_, [this] { return stopping(); }, &waited_);
  if (piece.isEmpty()) return {};
  offset_ += piece.size();
  // Time since start, minus waits, is the writing time: a 3 s feed with 2.0 s slack fails after 5
  // s of writing.
  const double writing = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_ - waited_).count();
  if (writing > feed_.duration_seconds() + slack_seconds_) {
    failure_ = QStringLiteral("Playback timed out after %1 seconds").arg(QString::number(slack_seconds_, 'f', 1));
    task_.mark_failed(failure_);
    return {};
  }
  return piece;
}

}  // namespace ondrel
