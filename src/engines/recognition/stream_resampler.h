#pragma once

#include <cstddef>
#include <vector>

namespace ondrel {

// Resamples an endless stream block by block with the engine's windowed-sinc
// resampler (dsp::resample), giving the same samples as resampling the whole
// stream at once while holding only a few blocks in memory. Each block is
// resampled with enough input on both sides that no output sample sees an
// edge, and blocks start at whole periods of the rate ratio so that every
// output sample keeps its place.
class StreamResampler {
 public:
  StreamResampler(int from_rate_hz, int to_rate_hz);

  // Appends input; the output samples that are final go to the end of |out|.
  void push(const float *samples, size_t count, std::vector<float> &out);
  // Ends the stream and appends the rest.
  void finish(std::vector<float> &out);

 private:
  void emit(size_t emit_count, bool at_end, std::vector<float> &out);

  int from_rate_hz_;
  int to_rate_hz_;
  long long up_ = 1;    // output samples per period
  long long down_ = 1;  // input samples per period
  size_t margin_ = 0;   // input context kept on each side (whole periods)
  size_t block_ = 0;    // input emitted per step (whole periods)
  // Input not yet emitted, preceded by up to margin_ samples of context.
  std::vector<float> pending_;
  size_t context_ = 0;  // how many samples at the front of pending_ are context
};

}  // namespace ondrel
