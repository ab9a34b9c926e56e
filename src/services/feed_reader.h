#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>

#include "services/audio_clip.h"
#include "services/pcm_feed.h"

namespace ondrel {

// How a playback worker takes its feed: in short pieces (about 20 ms, so a
// stop is heard at once), until the feed ends or the task stops, and never
// for longer than the audio lasts plus |slack_seconds| (time spent waiting
// for audio still being made does not count). Once that time is up the task
// is failed with "Playback timed out after ... seconds".
class FeedReader {
 public:
  FeedReader(PlaybackTaskBase &task, const PcmFeed &feed, qsizetype most_bytes, double slack_seconds);

  // The feed's format (empty when the task stopped before any audio came).
  const PcmFormat &format() const { return format_; }
  qsizetype frame_bytes() const { return frame_bytes_; }
  // The next piece; empty at the end of the feed, on a stop or a failure.
  QByteArray next();
  // The task was stopped or has failed.
  bool stopping() const;
  // Where the next piece starts; a worker whose device was away moves it on.
  qsizetype &offset() { return offset_; }
  // Time not spent writing (waiting for audio or a device): added to the allowance.
  std::chrono::steady_clock::duration &waited() { return waited_; }
  // Why the reading ended early; empty when it did not.
  const QString &failure() const { return failure_; }

 private:
  PlaybackTaskBase &task_;
  const PcmFeed &feed_;
  const double slack_seconds_;
  PcmFormat format_;
  qsizetype frame_bytes_ = 1;
  qsizetype piece_bytes_ = 1;
  qsizetype offset_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration waited_{};
  QString failure_;
};

}  // namespace ondrel
