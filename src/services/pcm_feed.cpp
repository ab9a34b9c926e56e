#include "services/pcm_feed.h"

#include <stdexcept>

namespace ondrel {

namespace {
// How often a waiting reader looks at its cancel test (a stop is heard this fast).
constexpr auto kCancelPoll = std::chrono::milliseconds(5);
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
  if (closed_ && pcm_.isEmpty()) return std::nullopt;
  return format_;
}

QByteArray PcmFeed::read(qsizetype offset, qsizetype max_bytes, const std::function<bool()> &cancelled,
                         std::chrono::steady_clock::duration *waited) const {
  std::unique_lock lock(mutex_);
  const auto wait_start = std::chrono::steady_clock::now();
  const qsizetype frame_bytes = format_ && format_->bytes_per_frame() > 0 ? format_->bytes_per_frame() : 1;
  while (pcm_.size() - offset < frame_bytes && !closed_) {
    if (cancelled && cancelled()) return {};
    changed_.wait_for(lock, kCancelPoll);
  }
  if (waited) *waited += std::chrono::steady_clock::now() - wait_start;
  if (offset >= pcm_.size()) return {};
  qsizetype length = std::min(max_bytes, pcm_.size() - offset);
  // Whole frames only: a chunk may still be arriving.
  length -= length % frame_bytes;
  if (length <= 0) return {};
  return pcm_.mid(offset, length);
}

qsizetype PcmFeed::size() const {
  std::lock_guard lock(mutex_);
  return pcm_.size();
}

double PcmFeed::duration_seconds() const {
  std::lock_guard lock(mutex_);
  if (!format_ || format_->bytes_per_frame() <= 0 || format_->sample_rate_hz <= 0) return 0.0;
  return static_cast<double>(pcm_.size()) / format_->bytes_per_frame() / format_->sample_rate_hz;
}

}  // namespace ondrel
