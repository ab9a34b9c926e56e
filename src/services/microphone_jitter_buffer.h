#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrel {

// The microphone's audio between its recorded chunks and an output's periods.
// The microphone delivers a chunk at a time, with some jitter; the output
// takes a period at a time on its own clock. The buffer starts once it holds
// a chunk and a margin, hands out exactly one period each time (silence for
// any shortfall, so the output's clock never waits), and keeps the delay
// steady: when for two whole windows the least it held before a chunk
// arrived stayed above the margin by over half a period (a late chunk's gap,
// a stalled output, a microphone clock a little faster than the output's),
// the excess is left out with a short crossfade.
class MicrophoneJitterBuffer {
 public:
  // |crossfade_samples|: how the audio after a left-out stretch is faded in.
  MicrophoneJitterBuffer(size_t chunk_frames, size_t margin_frames, size_t period_frames,
                         size_t window_periods = 100, size_t crossfade_samples = 96);

  void push(const int16_t *samples, size_t count);
  // Exactly |count| samples: the oldest held, then silence for a shortfall.
  // Silence throughout until the buffer has started.
  void take(size_t count, std::vector<int16_t> &out);
  // Forgets everything; the next take waits for a chunk and the margin again.
  void reset();

  size_t level() const { return held_.size() - start_; }
  size_t margin_frames() const { return margin_frames_; }
  bool started() const { return started_; }
  // Takes that found too little (each heard as a short gap), and samples left out.
  uint64_t underflows() const { return underflows_; }
  uint64_t trimmed_samples() const { return trimmed_samples_; }
  uint64_t trims() const { return trims_; }

 private:
  void trim(size_t count);

  const size_t chunk_frames_;
  size_t margin_frames_;  // grows after an underflow, up to the most below
  const size_t max_margin_frames_;
  const size_t period_frames_;
  const size_t window_periods_;
  const size_t crossfade_samples_;
  std::vector<int16_t> held_;
  size_t start_ = 0;
  bool started_ = false;
  size_t window_takes_ = 0;
  size_t window_least_ = SIZE_MAX;
  size_t previous_least_ = 0;
  uint64_t underflows_ = 0;
  uint64_t trimmed_samples_ = 0;
  uint64_t trims_ = 0;
};

}  // namespace ondrel
