#include "services/pcm_stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "services/audio_mixer_service.h"

namespace ondrel {

PcmStreamResampler::PcmStreamResampler(int source_rate_hz, int target_rate_hz)
    : source_rate_hz_(source_rate_hz), target_rate_hz_(target_rate_hz) {
  if (source_rate_hz_ > 0 && target_rate_hz_ > 0 && source_rate_hz_ != target_rate_hz_) {
    const int divisor = std::gcd(source_rate_hz_, target_rate_hz_);
    up_ = target_rate_hz_ / divisor;
    down_ = source_rate_hz_ / divisor;
    const auto taps = AudioMixerService::design_resample_filter(static_cast<int>(up_), static_cast<int>(down_));
    filter_.assign(taps.begin(), taps.end());
  }
}

void PcmStreamResampler::reset() {
  history_.clear();
  history_start_ = 0;
  inputs_seen_ = 0;
  next_output_ = 0;
}

double PcmStreamResampler::delay_samples() const {
  if (filter_.empty()) return 0.0;
  return static_cast<double>(filter_.size() - 1) / 2.0 / static_cast<double>(down_);
}

void PcmStreamResampler::process(const int16_t *input, size_t count, std::vector<int16_t> &output) {
  if (filter_.empty()) {
    output.insert(output.end(), input, input + count);
    return;
  }
  for (size_t i = 0; i < count; ++i) history_.push_back(static_cast<float>(input[i]) / 32768.0f);
  inputs_seen_ += static_cast<long long>(count);
  const auto taps = static_cast<long long>(filter_.size());
  // Output m sits at position m*down of the zero-stuffed input; it is complete
  // once the input sample at or before that position has arrived.
  while (inputs_seen_ > 0 && next_output_ * down_ <= (inputs_seen_ - 1) * up_) {
    const long long position = next_output_ * down_;
    double acc = 0.0;
    for (long long k = position % up_; k < taps; k += up_) {
      const long long index = (position - k) / up_;
      if (index < 0) break;
      if (index < history_start_) break;  // older input was all used up (treated as silence)
      acc += filter_[static_cast<size_t>(k)] * history_[static_cast<size_t>(index - history_start_)];
    }
    const double clipped = std::clamp(acc, -1.0, 1.0);
    output.push_back(static_cast<int16_t>(std::trunc(clipped * 32767.0)));
    ++next_output_;
  }
  // Keep only the input the next outputs still reach.
  const long long oldest_needed = std::max(0LL, (next_output_ * down_ - (taps - 1)) / up_);
  if (oldest_needed > history_start_) {
    const auto drop = std::min<long long>(oldest_needed - history_start_, static_cast<long long>(history_.size()));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += drop;
  }
}

}  // namespace ondrel
