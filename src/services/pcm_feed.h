#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <QByteArray>

namespace ondrel {

// The sample format of raw PCM.
struct PcmFormat {
  int sample_rate_hz = 24000;
  int channels = 1;
  int bits_per_sample = 16;
  int bytes_per_frame() const { return channels * (bits_per_sample / 8); }
};

// PCM that one output plays while it is still arriving: the whole of a clip
// at once, or the sentences of a long text one after another as they are
// synthesised. One writer appends and finally closes it; each output worker
// reads it from its own position. Safe from any thread.
class PcmFeed {
 public:
  PcmFeed() = default;
  // A feed whose format is known before its first PCM arrives: a reader can
  // open its output at once, while the first audio is still being made.
  explicit PcmFeed(PcmFormat format);
  // A feed that already holds everything it will ever hold.
  PcmFeed(PcmFormat format, QByteArray pcm);

  // The first append fixes the format; later ones must match it.
  void append(const PcmFormat &format, const QByteArray &pcm);
  // Nothing more will come: readers play out what is there and end.
  void close();
  bool is_closed() const;

  // Waits until the format is known (given at construction, or by the first
  // append); empty when the feed was closed without any data or |cancelled|
  // said so (asked every few milliseconds).
  std::optional<PcmFormat> wait_format(const std::function<bool()> &cancelled) const;
  // Up to |max_bytes| from |offset|, waiting while nothing is there yet.
  // Empty when the feed is closed and read to its end, or when cancelled.
  // |waited| adds the time spent waiting for data.
  QByteArray read(qsizetype offset, qsizetype max_bytes, const std::function<bool()> &cancelled,
                  std::chrono::steady_clock::duration *waited = nullptr) const;

  // Everything appended so far, read or not (offsets count from the start).
  qsizetype size() const;
  double duration_seconds() const;

  // For a feed with one reader that never goes back: what it has read is let
  // go, so a long text is held only from where it is playing.
  void forget_what_is_read();
  // How much was appended beyond what the reader has read, and when it last read.
  double unread_seconds() const;
  std::optional<std::chrono::steady_clock::time_point> last_read_time() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<PcmFormat> format_;
  // The bytes from offset |base_| on; what a reader took is forgotten (when
  // asked to), which is bookkeeping rather than a change a reader could see.
  mutable QByteArray pcm_;
  mutable qsizetype base_ = 0;
  mutable qsizetype read_end_ = 0;
  mutable std::optional<std::chrono::steady_clock::time_point> last_read_;
  bool forget_read_ = false;
  bool closed_ = false;
};

}  // namespace ondrel
