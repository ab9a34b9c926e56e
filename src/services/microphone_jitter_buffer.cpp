#include "services/microphone_jitter_buffer.h"

#include <algorithm>

namespace ondrel {

MicrophoneJitterBuffer::MicrophoneJitterBuffer(size_t chunk_frames, size_t margin_frames, size_t period_frames,
                                               size_t window_periods, size_t crossfade_samples)
    : chunk_frames_(chunk_frames),
      margin_frames_(margin_frames),
      max_margin_frames_(std::max(margin_frames, 2 * chunk_frames)),
      period_frames_(period_frames),
      window_periods_(std::max<size_t>(1, window_periods)),
      crossfade_samples_(crossfade_samples) {}

void MicrophoneJitterBuffer::push(const int16_t *samples, size_t count) {
  if (start_ > 0 && start_ >= held_.size() / 2) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  held_.insert(held_.end(), samples, samples + count);
}

void MicrophoneJitterBuffer::reset() {
  held_.clear();
  start_ = 0;
  started_ = false;
  window_takes_ = 0;
  window_least_ = SIZE_MAX;
  previous_least_ = 0;
}

void MicrophoneJitterBuffer::trim(size_t count) {
  count = std::min(count, level() > crossfade_samples_ ? level() - crossfade_samples_ : size_t{0});
  if (count == 0) return;
  // The samples that stay are faded in from the ones left out.
  for (size_t i = 0; i < crossfade_samples_ && start_ + count + i < held_.size(); ++i) {
    const float in = static_cast<float>(i + 1) / static_cast<float>(crossfade_samples_ + 1);
    const float kept = held_[start_ + count + i];
    const float left_out = held_[start_ + i];
    held_[start_ + count + i] = static_cast<int16_t>(kept * in + left_out * (1.0f - in));
  }
  start_ += count;
  trimmed_samples_ += count;
  ++trims_;
}

void MicrophoneJitterBuffer::take(size_t count, std::vector<int16_t> &out) {
  out.assign(count, 0);
  if (!started_) {
    if (level() < chunk_frames_ + margin_frames_) return;
    started_ = true;
    // Begins with exactly a chunk and the margin in hand: anything more is
    // delay from the start (two chunks that arrived together).
    trim(level() - (chunk_frames_ + margin_frames_));
    window_takes_ = 0;
    window_least_ = SIZE_MAX;
    previous_least_ = 0;
  }
  window_least_ = std::min(window_least_, level());
  if (++window_takes_ >= window_periods_) {
    // Two windows in a row with over half a period to spare: a lasting excess
    // (the clocks drift apart, or a late chunk's gap), not the timing noise
    // of the two clocks, which comes and goes within seconds.
    const size_t steady = margin_frames_ + count;
    const size_t least = window_least_;
    const size_t slack = period_frames_ / 2;
    if (least != SIZE_MAX && least > steady + slack && previous_least_ > steady + slack)
      trim(std::min(least, previous_least_) - steady);
    previous_least_ = least;
    window_takes_ = 0;
    window_least_ = SIZE_MAX;
  }
  const size_t n = std::min(count, level());
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(start_), n, out.begin());
  start_ += n;
  if (n < count) {
    ++underflows_;
    // This microphone's chunks come less evenly than the margin allowed for:
    // keep a period more in hand from now on (the gap just heard already
    // holds it back by about that much).
    margin_frames_ = std::min(margin_frames_ + period_frames_, max_margin_frames_);
  }
}

}  // namespace ondrel
