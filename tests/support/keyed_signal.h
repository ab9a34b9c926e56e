#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrel::test {

// Noise between 13 and 18 kHz: above everything the speech engine makes (its
// speech is sampled at 24 kHz, so nothing is above 12 kHz), so a microphone
// playing it can be followed through speech mixed on top of it.
std::vector<int16_t> make_keyed_noise(double seconds, int sample_rate_hz, double amplitude, uint32_t seed = 7);

// The part of |samples| above 12.5 kHz, as floats (full scale 1.0).
std::vector<float> high_band(const std::vector<int16_t> &samples, int sample_rate_hz);

// One slice of a recording, matched against the reference it came from.
struct SliceMatch {
  size_t recording_index = 0;  // first sample of the slice in the recording
  size_t reference_index = 0;  // where it matched best in the reference
  double correlation = 0.0;    // normalised, 1.0 for an exact copy
};

// Follows |reference| through |recording| slice by slice (|slice_ms| long):
// each slice is matched at the reference position that fits best within
// |track_ms| of the previous match (the whole reference for the first slice
// and after a slice that matched nowhere). A silent slice matches nothing.
std::vector<SliceMatch> follow_signal(const std::vector<float> &reference, const std::vector<float> &recording,
                                      int sample_rate_hz, double slice_ms = 20.0, double track_ms = 15.0);

// What the matches say about the recording, between its first and last good
// slice: how much of the reference was skipped (lost) and how far the flow
// fell back (silence inserted, or audio heard twice) from one good slice to
// the next, in milliseconds, and how many slices matched nothing (a gap).
struct FlowAccount {
  double lost_ms = 0.0;
  double repeated_ms = 0.0;
  int unmatched_slices = 0;
  int matched_slices = 0;
};
FlowAccount account_flow(const std::vector<SliceMatch> &matches, int sample_rate_hz, double good_correlation = 0.8);

}  // namespace ondrel::test
