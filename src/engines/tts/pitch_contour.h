#pragma once

#include <vector>

namespace ondrel::dsp {

// The intonation of a piece of speech and the means to reshape it, for
// synthesisers that have no setting for it.

constexpr int kContourHopMs = 10;

// Fundamental frequency per 10 ms hop, 0 where the frame is unvoiced or quiet.
std::vector<double> pitch_contour_hz(const std::vector<float> &samples, int sample_rate_hz);

// The same per-hop contour from a pitch track a synthesiser reported itself,
// one value per |frame_seconds| (0 in pauses). Empty when there is none.
std::vector<double> contour_from_frames(const std::vector<double> &f0_hz, double frame_seconds);

// Per-hop reading rates that widen (|range_scale| > 1) or narrow the pitch
// movement around the speaker's median, times |pitch_scale|. Unvoiced stretches
// follow their neighbours, octave slips are ignored and the result is smooth,
// so the reading never warbles. Empty when no pitch was found.
std::vector<double> contour_reading_rates(const std::vector<double> &contour_hz, double range_scale,
                                          double pitch_scale);

// Resamples |samples| from |from_rate_hz| to |to_rate_hz| while reading the
// input |rates| times faster than normal (one rate per 10 ms of input,
// interpolated): a rate above 1 raises the pitch there and shortens it.
std::vector<float> resample_varying(const std::vector<float> &samples, int from_rate_hz, int to_rate_hz,
                                    const std::vector<double> &rates);

}  // namespace ondrel::dsp
