#include "engines/recognition/stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engines/tts/audio_dsp.h"

namespace ondrel {
namespace {

size_t round_up(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

StreamResampler::StreamResampler(int from_rate_hz, int to_rate_hz)
    : from_rate_hz_(from_rate_hz), to_rate_hz_(to_rate_hz) {
  if (from_rate_hz_ <= 0 || to_rate_hz_ <= 0) from_rate_hz_ = to_rate_hz_ = std::max({from_rate_hz, to_rate_hz, 1});
  const int divisor = std::gcd(from_rate_hz_, to_rate_hz_);
  up_ = to_rate_hz_ / divisor;
  down_ = from_rate_hz_ / divisor;
  // The kernel reaches about 12.6 input samples per unit of the rate ratio
  // (more when down-sampling); 16 per unit plus a few leaves room.
  const double ratio = std::max(1.0, double(from_rate_hz_) / double(to_rate_hz_));
  margin_ = round_up(size_t(std::ceil(16.0 * ratio)) + 16, size_t(down_));
  block_ = round_up(size_t(std::max(from_rate_hz_, 4096)), size_t(down_));
}

void StreamResampler::push(const float *samples, size_t count, std::vector<float> &out) {
  if (from_rate_hz_ == to_rate_hz_) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  pending_.insert(pending_.end(), samples, samples + count);
  while (pending_.size() >= context_ + block_ + margin_) emit(block_, false, out);
}

void StreamResampler::finish(std::vector<float> &out) {
  if (from_rate_hz_ == to_rate_hz_) return;
  if (pending_.size() > context_) emit(pending_.size() - context_, true, out);
  pending_.clear();
  context_ = 0;
}

void StreamResampler::emit(size_t emit_count, bool at_end, std::vector<float> &out) {
  // The segment is [context | emitted part | margin after]; its first sample
  // sits at a whole period of the stream, so its output index k is the
  // stream's output index (segment start)*up/down + k.
  const size_t segment_size = at_end ? pending_.size() : context_ + emit_count + margin_;
  const std::vector<float> segment(pending_.begin(), pending_.begin() + long(segment_size));
  const std::vector<float> resampled = dsp::resample(segment, from_rate_hz_, to_rate_hz_);
  const size_t first = size_t((long long)context_ * up_ / down_);
  const size_t last = at_end ? resampled.size() : size_t((long long)(context_ + emit_count) * up_ / down_);
  if (first < last && last <= resampled.size()) out.insert(out.end(), resampled.begin() + long(first), resampled.begin() + long(last));
  // Keep margin_ samples before the next emitted part as its context.
  const size_t emitted_end = context_ + emit_count;
  const size_t keep_from = emitted_end > margin_ ? emitted_end - margin_ : 0;
  pending_.erase(pending_.begin(), pending_.begin() + long(keep_from));
  context_ = emitted_end - keep_from;
}

}  // namespace ondrel
