/*
 * Tracks the pitch of speech and bends audio along a pitch contour, all on one grid of
 * kContourHopMs hops. pitch_contour_hz estimates one fundamental frequency per hop by normalised
 * autocorrelation of 8 kHz audio, leaving 0 where a hop is quiet or unvoiced; contour_from_frames
 * puts a per-frame f0 track onto the same grid. contour_reading_rates turns such a contour into
 * per-hop reading rates that widen or narrow the pitch range around its median. resample_varying
 * then reads the samples at those rates through a windowed-sinc interpolator.
 */
#include "engines/tts/pitch_contour.h"

#include <algorithm>
#include <cmath>

#include "engines/tts/audio_dsp.h"

namespace ondrel::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes a copy because nth_element reorders; with an even count it returns the upper middle value,
// e.g. {1, 2, 3, 4} gives 3, and empty input gives 0.
double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + long(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double window_energy(const float *x, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += double(x[i]) * x[i];
  return sum;
}

// Four running sums let the processor overlap the additions.
double cross_product(const float *a, const float *b, int count) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    s0 += double(a[i]) * b[i];
    s1 += double(a[i + 1]) * b[i + 1];
    s2 += double(a[i + 2]) * b[i + 2];
    s3 += double(a[i + 3]) * b[i + 3];
  }
  // Picks up the last count % 4 products.
  for (; i < count; ++i) s0 += double(a[i]) * b[i];
  return (s0 + s1) + (s2 + s3);
}

// Sum of x[t] * (row[t] + blend * step[t]) over |count| taps, a multiple of
// kLanes: independent lanes the compiler can keep in one vector register.
constexpr int kLanes = 8;
// |count| must be a multiple of kLanes, since the loop has no tail; the caller passes the
// zero-padded row stride.
float blended_dot(const float *x, const float *row, const float *step, float blend, int count) {
  float lanes[kLanes] = {};
  for (int t = 0; t < count; t += kLanes)
    for (int k = 0; k < kLanes; ++k) lanes[k] += x[t + k] * (row[t + k] + blend * step[t + k]);
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  return sum;
}

}  // namespace

std::vector<double> pitch_contour_hz(const std::vector<float> &samples, int sample_rate_hz) {
  constexpr int kRate = 8000;
  // At 8 kHz the lag search covers only a little over a hundred lags.
  const std::vector<float> x = resample(samples, sample_rate_hz, kRate);
  const int window = kRate * 40 / 1000, hop = kRate * kContourHopMs / 1000;
  // Lags 16 to 133 samples, i.e. periods from 500 Hz down to about 60 Hz.
  const int min_lag = kRate / 500, max_lag = kRate / 60;
  std::vector<double> energy;
  // A frame is made only where its window plus the longest lag fits, so the final stretch shorter
  // than that gets no value.
  for (size_t start = 0; start + window + max_lag <= x.size(); start += hop) {
    const double sum = window_energy(x.data() + start, window);
    // The window's mean square in dB, floored at -120 dB so that silence stays finite.
    energy.push_back(10.0 * std::log10(std::max(sum / window, 1e-12)));
  }
  // Each value describes the middle of its 40 ms window: two hops in.
  constexpr size_t kCentreHops = 2;
  std::vector<double> contour(energy.size() + kCentreHops, 0.0);
  if (energy.empty()) return contour;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  std::vector<double> r(static_cast<size_t>(max_lag) + 1);
  for (size_t f = 0; f < energy.size(); ++f) {
    // Frames more than 30 dB below the loudest, or below -70 dB, stay 0, i.e. unvoiced.
    if (energy[f] < loudest - 30.0 || energy[f] < -70.0) continue;
    const size_t start = f * hop;
    const float *a = x.data() + start;
    const double e0 = window_energy(a, window);
    // The lagged window's energy slides along with the lag instead of being summed again.
    double e1 = window_energy(a + min_lag, window);
    for (int lag = min_lag; lag <= max_lag; ++lag) {
      if (lag > min_lag) {
        const double leaving = a[lag - 1], entering = a[lag - 1 + window];
        // Drops the sample that leaves the lagged window and adds the one that enters; clamping at
        // 0 keeps rounding from making the energy negative.
        e1 = std::max(0.0, e1 - leaving * leaving + entering * entering);
      }
      // Normalised correlation: 1 for a window that repeats exactly after |lag| samples.
      r[lag] = cross_product(a, a + lag, window) / std::sqrt(std::max(e0 * e1, 1e-20));
    }
    int best = min_lag;
    for (int lag = min_lag; lag <= max_lag; ++lag)
      if (r[lag] > r[best]) best = lag;
    // A peak below 0.6 is not periodic enough to count as voiced.
    if (r[best] < 0.6) continue;
    // Prefer the shortest period that explains the peak (avoids octave drops).
    for (int divisor : {3, 2}) {
      // Thirds are tried before halves; e.g. a peak at lag 120 (about 67 Hz) tries lag 40 (200 Hz)
      // and takes the best lag within ±2 if it reaches 85% of the peak.
      const int candidate = int(std::lround(double(best) / divisor));
      if (candidate < min_lag) continue;
      int local = candidate;
      for (int lag = std::max(min_lag, candidate - 2); lag <= std::min(max_lag, candidate + 2); ++lag)
        if (r[lag] > r[local]) local = lag;
      if (r[local] > 0.85 * r[best]) {
        best = local;
        break;
      }
    }
    double lag = best;
    // A parabola through the peak and its two neighbours puts the vertex at 0.5(a-c)/(a-2b+c) lags
    // from the peak; this is not done at either end of the range.
    if (best > min_lag && best < max_lag) {
      const double a = r[best - 1], b = r[best], c = r[best + 1];
      const double denom = a - 2 * b + c;
      if (std::abs(denom) > 1e-12) lag += 0.5 * (a - c) / denom;
    }
    // E.g. lag 80 gives 8000 / 80 = 100 Hz.
    contour[f + kCentreHops] = double(kRate) / lag;
  }
  return contour;
}

std::vector<double> contour_from_frames(const std::vector<double> &f0_hz, double frame_seconds) {
  // The negated test also catches a NaN frame length.
  if (f0_hz.empty() || !(frame_seconds > 0.0)) return {};
  const double frames_per_hop = kContourHopMs / 1000.0 / frame_seconds;
  const size_t hops = size_t(double(f0_hz.size()) / frames_per_hop);
  std::vector<double> contour(hops);
  for (size_t i = 0; i < hops; ++i)
    contour[i] = f0_hz[std::min(f0_hz.size() - 1, size_t(std::lround(double(i) * frames_per_hop)))];
  return contour;
}

std::vector<double> contour_reading_rates(const std::vector<double> &contour_hz, double range_scale,
                                          double pitch_scale) {
  const size_t n = contour_hz.size();
  std::vector<double> octaves(n, 0.0);
  std::vector<bool> voiced(n, false);
  std::vector<double> voiced_octaves;
  for (size_t i = 0; i < n; ++i)
    if (contour_hz[i] > 0.0) voiced_octaves.push_back(std::log2(contour_hz[i]));
  // With fewer than 3 voiced values no rates are made, and resample_varying then does a plain
  // resample.
  if (voiced_octaves.size() < 3) return {};
  const double centre = median_of(voiced_octaves);
  for (size_t i = 0; i < n; ++i) {
    if (contour_hz[i] <= 0.0) continue;
    const double o = std::log2(contour_hz[i]);
    // More than 3/4 of an octave from the median is a tracking slip.
    if (std::abs(o - centre) > 0.75) continue;
    octaves[i] = o;
    voiced[i] = true;
  }
  // Bridge the unvoiced stretches by a straight line between their neighbours.
  long previous = -1;
  // Running up to i == n closes a trailing gap. A leading gap takes the first voiced value (t is 0
  // there), and a trailing gap keeps the last one.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && !voiced[i]) continue;
    const double left = previous >= 0 ? octaves[size_t(previous)] : (i < n ? octaves[i] : centre);
    const double right = i < n ? octaves[i] : left;
    for (size_t k = size_t(previous + 1); k < i; ++k) {
      const double t = previous >= 0 && i < n ? double(long(k) - previous) / double(long(i) - previous) : 0.0;
      octaves[k] = left + (right - left) * t;
    }
    previous = long(i);
  }
  // Two passes of a 50 ms moving average: smooth enough not to warble.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> smooth(n);
    for (size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      int count = 0;
      // Averages five hops; windows at the ends average fewer.
      for (long k = long(i) - 2; k <= long(i) + 2; ++k)
        if (k >= 0 && k < long(n)) sum += octaves[size_t(k)], ++count;
      smooth[i] = sum / count;
    }
    octaves.swap(smooth);
  }
  std::vector<double> rates(n);
  for (size_t i = 0; i < n; ++i) {
    // E.g. range_scale 1.5 and a hop 0.4 octave above the median give a shift of 0.2 and a rate of
    // about 1.15; range_scale 1 leaves only pitch_scale.
    const double shift = std::clamp((range_scale - 1.0) * (octaves[i] - centre), -0.5, 0.5);
    rates[i] = std::clamp(pitch_scale * std::exp2(shift), 0.5, 2.0);
  }
  return rates;
}

std::vector<float> resample_varying(const std::vector<float> &samples, int from_rate_hz, int to_rate_hz,
                                    const std::vector<double> &rates) {
  if (samples.empty() || from_rate_hz <= 0 || to_rate_hz <= 0) return {};
  if (rates.empty()) return resample(samples, from_rate_hz, to_rate_hz);
  const double base_step = double(from_rate_hz) / double(to_rate_hz);
  // A rate above 1 reads the input faster, raising the pitch.
  const double fastest = *std::max_element(rates.begin(), rates.end());
  // Reading faster than the output rate allows would fold high frequencies back.
  const double cutoff = 0.95 * std::min(1.0, 1.0 / (base_step * fastest));
  // A lower cutoff needs a wider kernel; e.g. cutoff 0.95 gives half_width 9, 18 taps and a stride
  // of 24.
  const int half_width = int(std::ceil(8.0 / cutoff));
  const int taps = 2 * half_width;
  // Rows padded with zero taps to whole lanes of the dot product below.
  const int stride = (taps + kLanes - 1) / kLanes * kLanes;
  constexpr int kPhases = 512;
  // kPhases + 1 rows, so the last row, at fraction 1, is there to blend toward.
  std::vector<float> table(size_t(kPhases + 1) * size_t(stride), 0.0f);
  for (int phase = 0; phase <= kPhases; ++phase) {
    const double fraction = double(phase) / kPhases;
    double sum = 0.0;
    float *row = table.data() + size_t(phase) * size_t(stride);
    for (int t = 0; t < taps; ++t) {
      // Tap t sits t - half_width + 1 samples from |base|, measured here against the fractional
      // position.
      const double distance = double(t - half_width + 1) - fraction;
      const double x = distance * cutoff;
      const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double window = std::abs(distance) >= half_width ? 0.0 : 0.5 + 0.5 * std::cos(kPi * distance / half_width);
      row[t] = float(sinc * window);
      sum += row[t];
    }
    // Each row sums to 1, so a constant signal keeps its level.
    for (int t = 0; t < taps; ++t) row[t] = float(row[t] / sum);
  }
  // Each row followed by its step to the next phase's row, for the blend.
  std::vector<float> steps(table.size() - size_t(stride));
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = table[i + size_t(stride)] - table[i];
  const double hop_samples = double(from_rate_hz) * kContourHopMs / 1000.0;
  auto rate_at = [&](double position) {
    const double index = position / hop_samples;
    const size_t i = size_t(index);
    // Rates are interpolated linearly between hops and held at the last value past the end.
    if (i + 1 >= rates.size()) return rates.back();
    const double t = index - double(i);
    return rates[i] * (1.0 - t) + rates[i + 1] * t;
  };
  std::vector<float> out;
  out.reserve(size_t(double(samples.size()) / base_step) + 16);
  const long last = long(samples.size()) - 1;
  for (double position = 0.0; position <= double(last);) {
    const long base = long(position);
    const double phase = (position - double(base)) * kPhases;
    // Clamped so that a phase just under kPhases uses row 511 and blends toward row 512.
    const int row_index = std::min(int(phase), kPhases - 1);
    const float blend = float(phase - row_index);
    const float *row = table.data() + size_t(row_index) * size_t(stride);
    const float *step = steps.data() + size_t(row_index) * size_t(stride);
    const long first_tap = base - half_width + 1;
    // The fast path needs the whole padded stride inside the input, even though the padding taps
    // weigh nothing; near either edge the bounds-checked loop is used.
    if (first_tap >= 0 && first_tap + stride - 1 <= last) {
      out.push_back(blended_dot(samples.data() + first_tap, row, step, blend, stride));
    } else {
      float acc = 0.0f;
      for (int t = 0; t < taps; ++t) {
        const long k = first_tap + t;
        if (k >= 0 && k <= last) acc += samples[size_t(k)] * (row[t] + blend * step[t]);
      }
      out.push_back(acc);
    }
    // Advances in input samples: base_step sets the rate change and the contour's rate scales it.
    position += base_step * rate_at(position);
  }
  return out;
}

}  // namespace ondrel::dsp
