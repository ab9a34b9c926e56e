#include "support/keyed_signal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

namespace ondrel::test {

namespace {

// A windowed-sinc FIR: low-pass at |cutoff_hz|, or high-pass with |high|.
std::vector<float> design_filter(int sample_rate_hz, double cutoff_hz, bool high, int taps = 255) {
  std::vector<float> h(static_cast<size_t>(taps));
  const double fc = cutoff_hz / sample_rate_hz;
  const int mid = taps / 2;
  for (int n = 0; n < taps; ++n) {
    const int k = n - mid;
    const double sinc = k == 0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * k) / (M_PI * k);
    const double window = 0.42 - 0.5 * std::cos(2.0 * M_PI * n / (taps - 1)) + 0.08 * std::cos(4.0 * M_PI * n / (taps - 1));
    h[static_cast<size_t>(n)] = static_cast<float>(sinc * window);
  }
  if (high) {
    for (auto &v : h) v = -v;
    h[static_cast<size_t>(mid)] += 1.0f;
  }
  return h;
}

std::vector<float> apply(const std::vector<float> &h, const std::vector<float> &x) {
  std::vector<float> y(x.size(), 0.0f);
  const size_t mid = h.size() / 2;
  for (size_t i = 0; i < x.size(); ++i) {
    double sum = 0.0;
    for (size_t k = 0; k < h.size(); ++k) {
      const long j = static_cast<long>(i) + static_cast<long>(mid) - static_cast<long>(k);
      if (j >= 0 && j < static_cast<long>(x.size())) sum += h[k] * x[static_cast<size_t>(j)];
    }
    y[i] = static_cast<float>(sum);
  }
  return y;
}

double energy(const float *x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return sum;
}

}  // namespace

std::vector<int16_t> make_keyed_noise(double seconds, int sample_rate_hz, double amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<float> noise(static_cast<size_t>(seconds * sample_rate_hz));
  for (auto &v : noise) v = gauss(random);
  const auto band = apply(design_filter(sample_rate_hz, 18000.0, false), apply(design_filter(sample_rate_hz, 13000.0, true), noise));
  float peak = 0.0f;
  for (float v : band) peak = std::max(peak, std::abs(v));
  std::vector<int16_t> out(band.size());
  for (size_t i = 0; i < band.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(band[i] / std::max(peak, 1e-6f) * amplitude * 32767.0));
  return out;
}

std::vector<float> high_band(const std::vector<int16_t> &samples, int sample_rate_hz) {
  std::vector<float> x(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) x[i] = samples[i] / 32768.0f;
  return apply(design_filter(sample_rate_hz, 12500.0, true), x);
}

std::vector<SliceMatch> follow_signal(const std::vector<float> &reference, const std::vector<float> &recording,
                                      int sample_rate_hz, double slice_ms, double track_ms) {
  std::vector<SliceMatch> matches;
  const size_t slice = static_cast<size_t>(slice_ms * sample_rate_hz / 1000.0);
  const long track = static_cast<long>(track_ms * sample_rate_hz / 1000.0);
  if (slice == 0 || reference.size() < slice) return matches;
  // Energy of every reference window, from running sums.
  std::vector<double> prefix(reference.size() + 1, 0.0);
  for (size_t i = 0; i < reference.size(); ++i) prefix[i + 1] = prefix[i] + double(reference[i]) * reference[i];
  const size_t last_start = reference.size() - slice;
  const double quiet = 1e-6 * static_cast<double>(slice);  // below about -60 dBFS: nothing to follow
  std::optional<long> previous;  // reference index minus recording index of the last good match
  for (size_t at = 0; at + slice <= recording.size(); at += slice) {
    SliceMatch best;
    best.recording_index = at;
    const double own = energy(&recording[at], slice);
    if (own < quiet) {
      matches.push_back(best);  // silence: matches nothing
      continue;
    }
    long from = 0, to = static_cast<long>(last_start);
    if (previous) {
      from = std::max(0L, static_cast<long>(at) + *previous - track);
      to = std::min(static_cast<long>(last_start), static_cast<long>(at) + *previous + track);
    }
    best.correlation = -1.0;
    for (long r = from; r <= to; ++r) {
      const double ref_energy = prefix[static_cast<size_t>(r) + slice] - prefix[static_cast<size_t>(r)];
      if (ref_energy < quiet) continue;
      const float *ref = &reference[static_cast<size_t>(r)];
      const float *rec = &recording[at];
      float product = 0.0f;
      for (size_t i = 0; i < slice; ++i) product += ref[i] * rec[i];
      if (product <= 0.0f) continue;
      const double correlation = product / std::sqrt(ref_energy * own);
      if (correlation > best.correlation) {
        best.correlation = correlation;
        best.reference_index = static_cast<size_t>(r);
      }
    }
    if (best.correlation < 0.0) best.correlation = 0.0;
    matches.push_back(best);
    if (best.correlation >= 0.8) {
      previous = static_cast<long>(best.reference_index) - static_cast<long>(at);
    } else {
      previous.reset();  // search the whole reference again
    }
  }
  return matches;
}

FlowAccount account_flow(const std::vector<SliceMatch> &matches, int sample_rate_hz, double good_correlation) {
  FlowAccount account;
  std::optional<long> previous_offset;
  // Only between the first and the last good slice: before and after, the
  // recording holds no part of the reference.
  const auto good = [&](const SliceMatch &m) { return m.correlation >= good_correlation; };
  const auto first = std::find_if(matches.begin(), matches.end(), good);
  const auto last = std::find_if(matches.rbegin(), matches.rend(), good);
  if (first == matches.end()) return account;
  for (auto it = first; it != last.base(); ++it) {
    const SliceMatch &match = *it;
    if (!good(match)) {
      ++account.unmatched_slices;
      continue;
    }
    ++account.matched_slices;
    const long offset = static_cast<long>(match.reference_index) - static_cast<long>(match.recording_index);
    if (previous_offset) {
      const double step_ms = 1000.0 * static_cast<double>(offset - *previous_offset) / sample_rate_hz;
      // The recording got ahead in the reference: skipped; fell back: heard again.
      if (step_ms > 0) account.lost_ms += step_ms;
      if (step_ms < 0) account.repeated_ms += -step_ms;
    }
    previous_offset = offset;
  }
  return account;
}

}  // namespace ondrel::test
