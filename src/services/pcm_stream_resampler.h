#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrel {

// Converts an endless stream of 16-bit samples from one rate to another, a
// block at a time, with the mixer's polyphase low-pass filter. The filter's
// memory is carried from one block to the next, so chunk boundaries leave no
// trace (a block resampled on its own starts and ends with an edge, heard as
// a click). The output runs |delay_samples()| output samples behind the input.
class PcmStreamResampler {
 public:
  PcmStreamResampler(int source_rate_hz, int target_rate_hz);

  // Appends the output samples that |count| more input samples complete.
  void process(const int16_t *input, size_t count, std::vector<int16_t> &output);
  void reset();

  int source_rate_hz() const { return source_rate_hz_; }
  int target_rate_hz() const { return target_rate_hz_; }
  // The filter's delay, in output samples (may be fractional for odd ratios).
  double delay_samples() const;

 private:
  int source_rate_hz_;
  int target_rate_hz_;
  long long up_ = 1;
  long long down_ = 1;
  std::vector<float> filter_;
  std::vector<float> history_;   // input from |history_start_| on
  long long history_start_ = 0;  // absolute index of history_[0]
  long long inputs_seen_ = 0;
  long long next_output_ = 0;    // absolute index of the next output sample
};

}  // namespace ondrel
