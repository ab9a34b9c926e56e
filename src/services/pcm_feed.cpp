#include "services/pcm_feed.h"

#include <algorithm>
#include <stdexcept>

namespace ondrel {

namespace {
// How often a waiting reader looks at its cancel test (a stop is heard this fast).
constexpr auto kCancelPoll = std::chrono::milliseconds(5);
// A feed that forgets what was read lets it go in pieces at least this big,
// and only once they are at least half of what it holds: each byte is moved
// at most once on average.
constexpr qsizetype kForgetBytes = 256 * 1024;
}  // namespace

PcmFeed::PcmFeed(PcmFormat format) : format_(format) {}

PcmFeed::PcmFeed(PcmFormat format, QByteArray pcm) : format_(format), pcm_(std::move(pcm)), closed_(true) {}

void PcmFeed::append(const PcmFormat &format, const QByteArray &pcm) {
  std::lock_guard lock(mutex_);
  if (closed_) throw std::logic_error("PCM feed is closed");
  if (!format_) {
    format_ = format;
  } else if (format_->sample_rate_hz != format.sample_rate_hz || format_->channels != format.channels ||
             format_->bits_per_sample != format.bits_per_sample) {
    throw std::invalid_argument("PCM chunk format differs from the feed's format");
  }
  pcm_.append(pcm);
  changed_.notify_all();
}

void PcmFeed::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool PcmFeed::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<PcmFormat> PcmFeed::wait_format(const std::function<bool()> &cancelled) const {
  std::unique_lock lock(mutex_);
  while (!format_ && !closed_) {
    if (cancelled && cancelled()) return std::nullopt;
    changed_.wait_for(lock, kCancelPoll);
  }
  if (closed_ && base_ + pcm_.size() == 0) return std::nullopt;
  return format_;
}

QByteArray PcmFeed::read(qsizetype offset, qsizetype max_bytes, const std::function<bool()> &cancelled,
                         std::chrono::steady_clock::duration *waited) const {
  std::unique_lock lock(mutex_);
  const auto wait_start = std::chrono::steady_clock::now();
  const qsizetype frame_bytes = format_ && format_->bytes_per_frame() > 0 ? format_->bytes_per_frame() : 1;
  while (base_ + pcm_.size() - offset < frame_bytes && !closed_) {
    if (cancelled && cancelled()) return {};
    changed_.wait_for(lock, kCancelPoll);
  }
  if (waited) *waited += std::chrono::steady_clock::now() - wait_start;
  // A part already read and let go cannot come back: the reader goes on from
  // the oldest part still held.
  const qsizetype from = std::max(offset, base_);
  const qsizetype start = from - base_;
  if (start >= pcm_.size()) return {};
  qsizetype length = std::min(max_bytes, pcm_.size() - start);
  // Whole frames only: a chunk may still be arriving.
  length -= length % frame_bytes;
  if (length <= 0) return {};
  QByteArray piece = pcm_.mid(start, length);
  read_end_ = std::max(read_end_, from + length);
  last_read_ = std::chrono::steady_clock::now();
  const qsizetype read_part = read_end_ - base_;
  if (forget_read_ && read_part >= kForgetBytes && read_part * 2 >= pcm_.size()) {
    pcm_.remove(0, read_part);
    base_ = read_end_;
  }
  return piece;
}

void PcmFeed::forget_what_is_read() {
  std::lock_guard lock(mutex_);
  forget_read_ = true;
}

double PcmFeed::unread_seconds() const {
  std::lock_guard lock(mutex_);
  if (!format_ || format_->bytes_per_frame() <= 0 || format_->sample_rate_hz <= 0) return 0.0;
  return static_cast<double>(base_ + pcm_.size() - read_end_) / format_->bytes_per_frame() / format_->sample_rate_hz;
}

std::optional<std::chrono::steady_clock::time_point> PcmFeed::last_read_time() const {
  std::lock_guard lock(mutex_);
  return last_read_;
}

qsizetype PcmFeed::size() const {
  std::lock_guard lock(mutex_);
  return base_ + pcm_.size();
}

double PcmFeed::duration_seconds() const {
  std::lock_guard lock(mutex_);
  if (!format_ || format_->bytes_per_frame() <= 0 || format_->sample_rate_hz <= 0) return 0.0;
  return static_cast<double>(base_ + pcm_.size()) / format_->bytes_per_frame() / format_->sample_rate_hz;
}

}  // namespace ondrel
