/*
 * Mono float sample helpers of the speech engine, in two groups. Measurements cover pitch, level,
 * active time, syllable rate, long-term spectrum and tilt. Processing covers resampling, pitch and
 * time change, equalising, breath, compression, limiting, phase rotation, levelling and trimming.
 * Most measurements split the signal into 10 ms frames and ignore frames more than 40 dB below the
 * loudest one, so pauses do not count. `equalise` and `long_term_spectrum_db` rely on the in-place
 * radix-2 `fft` at the end. `set_level` chains `speech_level_db`, `compress_peaks` and
 * `limit_peaks` in that order, and `tilt` is a thin layer over `equalise`.
 */
#include "engines/tts/audio_dsp.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <rubberband/RubberBandStretcher.h>

#include "engines/tts/pitch_contour.h"

namespace ondrel::dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Power is floored at 1e-12, so silence gives -120 dB rather than minus infinity; -120 is also the
// silence value returned elsewhere here.
double to_db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

// Energy per 10 ms frame, in dB.
std::vector<double> frame_energy_db(const std::vector<float> &samples, int sample_rate_hz, int hop) {
  // Mean power of each full hop in dB. A tail shorter than one hop is left out, so input shorter
  // than a hop gives an empty vector.
  std::vector<double> energy;
  for (size_t start = 0; start + hop <= samples.size(); start += hop) {
    double sum = 0.0;
    for (int i = 0; i < hop; ++i) sum += double(samples[start + i]) * samples[start + i];
    energy.push_back(to_db(sum / hop));
  }
  return energy;
}

// Sorts a copy and interpolates linearly between ranks. For example, 4 values at fraction 0.5 give
// position 1.5, the mean of the second and third smallest. Empty input gives 0.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double position = fraction * double(values.size() - 1);
  const size_t lower = size_t(position);
  const size_t upper = std::min(lower + 1, values.size() - 1);
  return values[lower] + (values[upper] - values[lower]) * (position - double(lower));
}

// Doubles from 256 until the frame spans at least rate/45 samples. At 16 kHz, 355 is needed,
// giving 512 (32 ms). At 48 kHz, 1066 is needed, giving 2048.
int fft_size_for(int sample_rate_hz) {
  int size = 256;
  while (size < sample_rate_hz / 45) size *= 2;  // about 20 ms or more
  return size;
}

}  // namespace

std::vector<float> resample(const std::vector<float> &samples, int from_rate_hz, int to_rate_hz) {
  // Returns the input unchanged for equal rates, empty input, or a non-positive rate.
  if (from_rate_hz == to_rate_hz || samples.empty() || from_rate_hz <= 0 || to_rate_hz <= 0) return samples;
  // Polyphase: the rates reduce to up/down integers, and each output sample
  // uses one of |up| precomputed windowed-sinc kernels.
  const int divisor = std::gcd(from_rate_hz, to_rate_hz);
  // 48000 to 16000 reduces to up=1, down=3. 44100 to 48000 reduces to up=160, down=147.
  const long long up = to_rate_hz / divisor, down = from_rate_hz / divisor;
  // Cutoff is a fraction of the input Nyquist frequency. When downsampling it drops to the
  // output's band, with a 5% margin. For 48 kHz to 16 kHz it is 0.95/3 ≈ 0.317, so half_width =
  // ceil(12/0.317) = 38 and taps = 76.
  const double cutoff = std::min(1.0, double(to_rate_hz) / double(from_rate_hz)) * 0.95;
  const int half_width = int(std::ceil(12.0 / cutoff));
  const int taps = 2 * half_width;
  // A table of up×taps floats is built only for modest `up`; otherwise each output sample
  // evaluates the kernel directly.
  const bool table_fits = up <= 4096;
  std::vector<float> table;
  // Hann-windowed sinc in input-sample units; it is zero at and beyond half_width.
  auto kernel = [&](double distance) {
    const double x = distance * cutoff;
    const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    const double window = 0.5 + 0.5 * std::cos(kPi * distance / double(half_width));
    return std::abs(distance) >= half_width ? 0.0 : sinc * window;
  };
  if (table_fits) {
    table.resize(size_t(up) * size_t(taps));
    for (long long phase = 0; phase < up; ++phase) {
      const double fraction = double(phase) / double(up);
      double sum = 0.0;
      // Each phase row is divided by its own sum, so a constant input stays the same constant at
      // every phase.
      for (int t = 0; t < taps; ++t) sum += table[size_t(phase * taps + t)] = float(kernel(double(t - half_width + 1) - fraction));
      for (int t = 0; t < taps; ++t) table[size_t(phase * taps + t)] = float(table[size_t(phase * taps + t)] / sum);
    }
  }
  // Truncated: 1000 samples at 48 kHz to 16 kHz give 333 outputs.
  const size_t out_count = size_t((long long)samples.size() * up / down);
  std::vector<float> out(out_count);
  const long long last = (long long)samples.size() - 1;
  for (size_t n = 0; n < out_count; ++n) {
    // The position is counted in 1/up input steps: `base` is the input sample and `phase` the
    // fraction past it. With up=160, down=147, n=2 gives position 294, base 1, phase 134.
    const long long position = (long long)n * down;
    const long long base = position / up;
    const long long phase = position % up;
    const long long first_tap = base - half_width + 1;
    double acc = 0.0;
    if (table_fits) {
      const float *kernel_row = table.data() + phase * taps;
      // The fast path applies when all taps lie inside the input. Near the ends, taps outside are
      // skipped as if the signal were zero there, without renormalising.
      if (first_tap >= 0 && first_tap + taps - 1 <= last) {
        const float *x = samples.data() + first_tap;
        for (int t = 0; t < taps; ++t) acc += kernel_row[t] * x[t];
      } else {
        for (int t = 0; t < taps; ++t) {
          const long long k = first_tap + t;
          if (k >= 0 && k <= last) acc += kernel_row[t] * samples[size_t(k)];
        }
      }
    } else {
      // Same kernel as the table, computed per sample, and normalised here by the sum over all
      // taps, including those outside the input.
      const double fraction = double(phase) / double(up);
      double weight_sum = 0.0;
      for (int t = 0; t < taps; ++t) {
        const double w = kernel(double(t - half_width + 1) - fraction);
        weight_sum += w;
        const long long k = first_tap + t;
        if (k >= 0 && k <= last) acc += w * samples[size_t(k)];
      }
      if (weight_sum != 0.0) acc /= weight_sum;
    }
    out[n] = float(acc);
  }
  return out;
}

// Keeps only the positive values of the contour, so non-positive entries from pitch_contour_hz are
// dropped.
std::vector<double> pitch_track_hz(const std::vector<float> &samples, int sample_rate_hz) {
  std::vector<double> track;
  for (double hz : pitch_contour_hz(samples, sample_rate_hz))
    if (hz > 0.0) track.push_back(hz);
  return track;
}

std::optional<double> median_pitch_hz(const std::vector<float> &samples, int sample_rate_hz) {
  const auto track = pitch_track_hz(samples, sample_rate_hz);
  // Fewer than three voiced values give no median.
  if (track.size() < 3) return std::nullopt;
  return percentile(track, 0.5);
}

double pitch_range_semitones(const std::vector<float> &samples, int sample_rate_hz) {
  const auto track = pitch_track_hz(samples, sample_rate_hz);
  if (track.size() < 3) return 0.0;
  // A 10th percentile of 100 Hz and a 90th of 200 Hz give 12 semitones. Fewer than three voiced
  // values give 0.
  return 12.0 * std::log2(percentile(track, 0.9) / percentile(track, 0.1));
}

double rms(const std::vector<float> &samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / double(samples.size()));
}

double rms_db(const std::vector<float> &samples) {
  const double value = rms(samples);
  return value > 0.0 ? 20.0 * std::log10(value) : -120.0;
}

double active_speech_seconds(const std::vector<float> &samples, int sample_rate_hz) {
  // The hop is 10 ms: 160 samples at 16 kHz.
  const int hop = std::max(1, sample_rate_hz / 100);
  const auto energy = frame_energy_db(samples, sample_rate_hz, hop);
  if (energy.empty()) return 0.0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  const auto active = std::count_if(energy.begin(), energy.end(), [&](double e) { return e > loudest - 40.0; });
  // Active frames need not be contiguous; 150 active 10 ms frames give 1.5 s.
  return double(active) * hop / sample_rate_hz;
}

double syllable_rate_per_second(const std::vector<float> &samples, int sample_rate_hz) {
  const int hop = std::max(1, sample_rate_hz / 100);
  auto energy = frame_energy_db(samples, sample_rate_hz, hop);
  // Fewer than five frames (under 50 ms) give no rate.
  if (energy.size() < 5) return 0.0;
  // 50 ms moving average smooths phone-level ripples.
  std::vector<double> smooth(energy.size());
  for (size_t i = 0; i < energy.size(); ++i) {
    double sum = 0.0;
    int count = 0;
    for (long long k = (long long)i - 2; k <= (long long)i + 2; ++k)
      if (k >= 0 && k < (long long)energy.size()) sum += energy[size_t(k)], ++count;
    // At the first and last two frames the average uses fewer neighbours.
    smooth[i] = sum / count;
  }
  const double loudest = *std::max_element(smooth.begin(), smooth.end());
  int peaks = 0;
  double trough = smooth[0];
  bool rising = true;
  // A peak is a local maximum within 25 dB of the loudest frame and more than 3 dB above the
  // lowest point since the last peak. After a peak, the next one is counted only once the level
  // has fallen again. The first and last frames are never peaks.
  for (size_t i = 1; i + 1 < smooth.size(); ++i) {
    if (rising && smooth[i] >= smooth[i - 1] && smooth[i] > smooth[i + 1] && smooth[i] > loudest - 25.0 &&
        smooth[i] - trough > 3.0) {
      ++peaks;
      rising = false;
      trough = smooth[i];
    }
    if (smooth[i] < trough) trough = smooth[i];
    if (!rising && smooth[i] < smooth[i - 1] - 0.0) rising = true;
  }
  const double active = active_speech_seconds(samples, sample_rate_hz);
  // Peaks are divided by active seconds, not total length, so pauses do not lower the rate.
  return active > 0.0 ? peaks / active : 0.0;
}

// Geometric centres of equal log-width bands between 80 and 7600 Hz. Two bands give centres near
// 250 and 2435 Hz.
std::vector<double> band_centres_hz(int band_count) {
  std::vector<double> centres(static_cast<size_t>(band_count));
  const double low = std::log(80.0), high = std::log(7600.0);
  for (int b = 0; b < band_count; ++b)
    centres[size_t(b)] = std::exp(low + (high - low) * (b + 0.5) / band_count);
  return centres;
}

std::vector<double> long_term_spectrum_db(const std::vector<float> &samples, int sample_rate_hz, int band_count) {
  // Frames overlap by half.
  const int size = fft_size_for(sample_rate_hz), hop = size / 2;
  std::vector<double> power(static_cast<size_t>(size / 2 + 1), 0.0);
  std::vector<double> window(static_cast<size_t>(size));
  // Periodic Hann window.
  for (int i = 0; i < size; ++i) window[size_t(i)] = 0.5 - 0.5 * std::cos(2 * kPi * i / size);
  std::vector<double> frame_energy;
  // The first pass only finds each frame's energy and the loudest one. The second pass uses the
  // same frame order, so `frame` indexes these energies.
  for (size_t start = 0; start + size <= samples.size(); start += hop) {
    double sum = 0.0;
    for (int i = 0; i < size; ++i) sum += double(samples[start + i]) * samples[start + i];
    frame_energy.push_back(to_db(sum / size));
  }
  std::vector<double> result(static_cast<size_t>(band_count), -120.0);
  if (frame_energy.empty()) return result;
  const double loudest = *std::max_element(frame_energy.begin(), frame_energy.end());
  std::vector<double> re(static_cast<size_t>(size)), im(static_cast<size_t>(size));
  size_t frame = 0;
  int used = 0;
  for (size_t start = 0; start + size <= samples.size(); start += hop, ++frame) {
    // Frames more than 40 dB below the loudest are skipped, as in `speech_level_db`.
    if (frame_energy[frame] < loudest - 40.0) continue;
    for (int i = 0; i < size; ++i) re[size_t(i)] = samples[start + i] * window[size_t(i)], im[size_t(i)] = 0.0;
    fft(re, im);
    for (size_t k = 0; k < power.size(); ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    ++used;
  }
  if (used == 0) return result;
  const double bin_hz = double(sample_rate_hz) / size;
  const double low = std::log(80.0), high = std::log(7600.0);
  for (int b = 0; b < band_count; ++b) {
    const double f0 = std::exp(low + (high - low) * b / band_count);
    const double f1 = std::exp(low + (high - low) * (b + 1) / band_count);
    // Each band covers the bins from floor(low edge) to ceil(high edge), so neighbouring bands
    // share edge bins. Bands above Nyquist (for example at 8 kHz sampling) collapse onto the last
    // bin.
    size_t k0 = size_t(std::floor(f0 / bin_hz)), k1 = size_t(std::ceil(f1 / bin_hz));
    k1 = std::min(k1, power.size() - 1);
    k0 = std::min(k0, k1);
    double sum = 0.0;
    for (size_t k = k0; k <= k1; ++k) sum += power[k];
    // Mean power per bin and per frame used, unscaled. Only differences between bands, or between
    // spectra made the same way, carry meaning.
    result[size_t(b)] = to_db(sum / double(k1 - k0 + 1) / used);
  }
  return result;
}

double spectral_distance_db(const std::vector<double> &a, const std::vector<double> &b) {
  // Only the common length is compared; if either is empty the result is 0.
  const size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0;
  double mean_a = 0.0, mean_b = 0.0;
  for (size_t i = 0; i < n; ++i) mean_a += a[i], mean_b += b[i];
  mean_a /= n, mean_b /= n;
  double sum = 0.0;
  // A spectrum that is another one plus 6 dB everywhere gives 0.
  for (size_t i = 0; i < n; ++i) sum += std::abs((a[i] - mean_a) - (b[i] - mean_b));
  return sum / n;
}

double spectral_tilt_db_per_octave(const std::vector<double> &band_db) {
  // The band centres are recomputed from the band count, so `band_db` must come from the same
  // 80-7600 Hz layout.
  const auto centres = band_centres_hz(int(band_db.size()));
  const size_t n = band_db.size();
  if (n < 2) return 0.0;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) mx += std::log2(centres[i]), my += band_db[i];
  mx /= n, my /= n;
  double num = 0, den = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dx = std::log2(centres[i]) - mx;
    num += dx * (band_db[i] - my);
    den += dx * dx;
  }
  // A spectrum rising 3 dB for each doubling of centre frequency gives 3.
  return den > 0 ? num / den : 0.0;
}

std::vector<float> shift_pitch_and_time(const std::vector<float> &samples, int sample_rate_hz, double pitch_scale,
                                        double time_ratio) {
  // Both factors within 0.001 of 1 return the input untouched.
  if (samples.empty() || (std::abs(pitch_scale - 1.0) < 1e-3 && std::abs(time_ratio - 1.0) < 1e-3)) return samples;
  using RubberBand::RubberBandStretcher;
  RubberBandStretcher stretcher(size_t(sample_rate_hz), 1,
                                RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFaster |
                                    RubberBandStretcher::OptionFormantPreserved |
                                    RubberBandStretcher::OptionPitchHighSpeed |
                                    RubberBandStretcher::OptionThreadingNever,
                                time_ratio, pitch_scale);
  // Offline mode needs the whole input studied first. The flag marks the block that ends the
  // input, both here and in the processing loop below.
  stretcher.setExpectedInputDuration(samples.size());
  constexpr size_t kBlock = 4096;
  for (size_t pos = 0; pos < samples.size(); pos += kBlock) {
    const size_t count = std::min(kBlock, samples.size() - pos);
    const float *block = samples.data() + pos;
    stretcher.study(&block, count, pos + count >= samples.size());
  }
  std::vector<float> out;
  out.reserve(size_t(double(samples.size()) * time_ratio) + kBlock);
  std::vector<float> buffer(kBlock);
  // Output is retrieved in chunks of at most kBlock into the scratch buffer, then appended.
  auto drain = [&]() {
    int available;
    while ((available = stretcher.available()) > 0) {
      float *target = buffer.data();
      const size_t got = stretcher.retrieve(&target, std::min(size_t(available), kBlock));
      out.insert(out.end(), buffer.begin(), buffer.begin() + long(got));
    }
  };
  for (size_t pos = 0; pos < samples.size(); pos += kBlock) {
    const size_t count = std::min(kBlock, samples.size() - pos);
    const float *block = samples.data() + pos;
    stretcher.process(&block, count, pos + count >= samples.size());
    drain();
  }
  // Collects what the stretcher still holds after the final block.
  drain();
  return out;
}

std::vector<float> equalise(const std::vector<float> &samples, int sample_rate_hz, const std::vector<double> &centres_hz,
                            const std::vector<double> &gains_db) {
  // Mismatched or empty gain lists return the input unchanged.
  if (samples.empty() || centres_hz.empty() || centres_hz.size() != gains_db.size()) return samples;
  constexpr int kDesign = 512, kTaps = 255;
  // Zero-phase response on the design grid, then a windowed impulse response.
  std::vector<double> magnitude(kDesign / 2 + 1);
  for (int k = 0; k <= kDesign / 2; ++k) {
    // The design grid has 257 points, k·rate/512 apart. Bin 0 is treated as 1 Hz so the log
    // interpolation below never sees 0.
    const double freq = std::max(1.0, double(k) * sample_rate_hz / kDesign);
    double gain;
    if (freq <= centres_hz.front()) {
      gain = gains_db.front();
    } else if (freq >= centres_hz.back()) {
      gain = gains_db.back();
    } else {
      size_t i = 1;
      while (centres_hz[i] < freq) ++i;
      // Gain in dB is linear in log frequency: centres 1000 and 2000 Hz with 0 and 6 dB give 3 dB
      // at 1414 Hz.
      const double t = std::log(freq / centres_hz[i - 1]) / std::log(centres_hz[i] / centres_hz[i - 1]);
      gain = gains_db[i - 1] + t * (gains_db[i] - gains_db[i - 1]);
    }
    magnitude[size_t(k)] = std::pow(10.0, gain / 20.0);
  }
  std::vector<double> taps(kTaps);
  const int half = kTaps / 2;
  // An inverse real cosine transform of the zero-phase magnitude gives a symmetric impulse
  // response. It is cut to 255 taps by a Hann window that reaches zero just past the ends, at
  // ±128.
  for (int n = -half; n <= half; ++n) {
    double sum = magnitude[0];
    for (int k = 1; k < kDesign / 2; ++k) sum += 2.0 * magnitude[size_t(k)] * std::cos(2 * kPi * k * n / kDesign);
    sum += magnitude[kDesign / 2] * std::cos(kPi * n);
    const double window = 0.5 + 0.5 * std::cos(kPi * n / (half + 1));
    taps[size_t(n + half)] = sum / kDesign * window;
  }
  // Overlap-add FFT convolution; the filter is centred, so the output is aligned.
  // The filter is real, so two blocks go through one transform: one as the
  // real part, the next as the imaginary part, and come out the same way.
  constexpr int kBlock = 1024, kFft = 2048;
  // 1024 input samples plus 255 taps minus one makes 1278 output samples, which fit in 2048, so
  // the circular convolution does not wrap.
  std::vector<double> hr(kFft, 0.0), hi(kFft, 0.0);
  for (int t = 0; t < kTaps; ++t) hr[size_t(t)] = taps[size_t(t)];
  fft(hr, hi);
  // Extra room holds the filter tail of the last block.
  std::vector<double> padded(samples.size() + kBlock + kTaps, 0.0);
  std::vector<double> xr(kFft), xi(kFft);
  for (size_t start = 0; start < samples.size(); start += 2 * kBlock) {
    std::fill(xr.begin(), xr.end(), 0.0);
    std::fill(xi.begin(), xi.end(), 0.0);
    const size_t count = std::min<size_t>(kBlock, samples.size() - start);
    // The second block is empty when the first already reaches the end of the input.
    const size_t second = start + kBlock < samples.size() ? std::min<size_t>(kBlock, samples.size() - start - kBlock) : 0;
    for (size_t i = 0; i < count; ++i) xr[i] = samples[start + i];
    for (size_t i = 0; i < second; ++i) xi[i] = samples[start + kBlock + i];
    fft(xr, xi);
    // Multiplying by the filter spectrum, then conjugating before a forward transform, gives kFft
    // times the conjugated inverse. The real part is the first block filtered, and the negated
    // imaginary part is the second block filtered.
    for (int k = 0; k < kFft; ++k) {
      const double r = xr[size_t(k)] * hr[size_t(k)] - xi[size_t(k)] * hi[size_t(k)];
      const double m = xr[size_t(k)] * hi[size_t(k)] + xi[size_t(k)] * hr[size_t(k)];
      xr[size_t(k)] = r;
      xi[size_t(k)] = -m;  // conjugate: the inverse through the forward transform
    }
    fft(xr, xi);
    // The inverse is the conjugate of that transform: its imaginary part changes sign.
    for (size_t i = 0; i < count + kTaps - 1; ++i) padded[start + i] += xr[i] / kFft;
    for (size_t i = 0; second > 0 && i < second + kTaps - 1; ++i) padded[start + kBlock + i] -= xi[i] / kFft;
  }
  std::vector<float> out(samples.size());
  // Reading from `half` on removes the filter's 127-sample centre delay.
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(padded[i + half]);
  return out;
}

std::vector<float> tilt(const std::vector<float> &samples, int sample_rate_hz, double db_per_octave) {
  // Tilts under 0.05 dB per octave are skipped.
  if (std::abs(db_per_octave) < 0.05) return samples;
  const auto centres = band_centres_hz(16);
  std::vector<double> gains;
  // Flat below 150 Hz and above 5 kHz: a tilt should not lift rumble or hiss.
  for (double c : centres) gains.push_back(db_per_octave * std::log2(std::clamp(c, 150.0, 5000.0) / 1000.0));
  return equalise(samples, sample_rate_hz, centres, gains);
}

std::vector<double> frame_rms(const std::vector<float> &samples, size_t frame) {
  std::vector<double> levels;
  // A zero frame size gives no levels. A final short frame is averaged over its own length.
  if (frame == 0) return levels;
  for (size_t start = 0; start < samples.size(); start += frame) {
    const size_t end = std::min(samples.size(), start + frame);
    double sum = 0.0;
    for (size_t i = start; i < end; ++i) sum += double(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / double(end - start)));
  }
  return levels;
}

void add_breath(std::vector<float> &samples, int sample_rate_hz, double amount, unsigned seed) {
  if (amount <= 0.0 || samples.empty()) return;
  // Amounts above 1 act as 1.
  amount = std::min(amount, 1.0);
  // Breath follows the voice's own upper band (above 1 kHz, where aspiration
  // is heard) frame by frame, and stays out of the pauses (noise there is
  // hiss, not breath).
  const double high_pass = std::exp(-2.0 * kPi * 1000.0 / sample_rate_hz);
  std::vector<float> upper(samples.size());
  double previous = 0.0, state = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    state = high_pass * (state + samples[i] - previous);
    previous = samples[i];
    upper[i] = float(state);
  }
  const size_t frame = size_t(std::max(1, sample_rate_hz / 200));  // 5 ms
  const std::vector<double> voice = frame_rms(samples, frame);
  std::vector<double> envelope = frame_rms(upper, frame);
  const double loudest = *std::max_element(voice.begin(), voice.end());
  // A silent input gets no breath.
  if (loudest <= 0.0) return;
  for (size_t f = 0; f < envelope.size(); ++f) {
    const double below_db = 20.0 * std::log10(std::max(voice[f], 1e-9) / loudest);
    // The gate is shut 35 dB or more below the loudest frame and open from 25 dB below, linear in
    // between: 30 dB below gives half.
    envelope[f] *= std::clamp((below_db + 35.0) / 10.0, 0.0, 1.0);  // fully open 25 dB below the loudest
  }
  // The noise: above 1 kHz, falling off past 3 kHz like the voice does, and
  // steeply past 5 kHz (a second-order low-pass), where the voice has little.
  std::mt19937 random(seed);
  std::normal_distribution<float> white(0.0f, 1.0f);
  const double low_pass_1 = std::exp(-2.0 * kPi * 3000.0 / sample_rate_hz);
  // Standard biquad low-pass at 5 kHz with Q 0.707, fed by a one-pole low-pass at 3 kHz.
  const double w0 = 2.0 * kPi * 5000.0 / sample_rate_hz, alpha = std::sin(w0) / (2.0 * 0.707);
  const double a0 = 1.0 + alpha, b1 = (1.0 - std::cos(w0)) / a0, b0 = b1 / 2.0;
  const double c1 = -2.0 * std::cos(w0) / a0, c2 = (1.0 - alpha) / a0;
  constexpr double kBandGain = 2.8;  // brings the shaped noise back to about unit power
  double previous_in = 0.0, high = 0.0, low_1 = 0.0, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  // Slight breathiness adds little noise; a whisper is mostly noise.
  const double voiced_gain = 1.0 - 0.8 * amount * amount;
  const double breath_gain = 1.5 * amount * amount * kBandGain;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double in = white(random);
    high = high_pass * (high + in - previous_in);
    previous_in = in;
    low_1 = (1.0 - low_pass_1) * high + low_pass_1 * low_1;
    const double low_2 = b0 * low_1 + b1 * x1 + b0 * x2 - c1 * y1 - c2 * y2;
    x2 = x1, x1 = low_1, y2 = y1, y1 = low_2;
    // The envelope, interpolated between frame centres.
    const double position = std::clamp((double(i) - double(frame) / 2.0) / double(frame), 0.0,
                                       double(envelope.size() - 1));
    const size_t f0 = size_t(position);
    const size_t f1 = std::min(f0 + 1, envelope.size() - 1);
    const double t = position - double(f0);
    const double env = envelope[f0] * (1.0 - t) + envelope[f1] * t;
    samples[i] = float(samples[i] * voiced_gain + breath_gain * env * low_2);
  }
}

double speech_level_db(const std::vector<float> &samples, int sample_rate_hz) {
  const auto energy = frame_energy_db(samples, sample_rate_hz, std::max(1, sample_rate_hz / 100));
  if (energy.empty()) return -120.0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  double power = 0.0;
  int frames = 0;
  for (double e : energy)
    if (e > loudest - 40.0) power += std::pow(10.0, e / 10.0), ++frames;
  return frames > 0 ? to_db(power / frames) : -120.0;
}

void limit_peaks(std::vector<float> &samples, int sample_rate_hz, double ceiling_db) {
  if (samples.empty()) return;
  // -1.5 dB is a linear ceiling of about 0.841.
  const float ceiling = float(std::pow(10.0, ceiling_db / 20.0));
  const size_t n = samples.size();
  const size_t lookahead = size_t(std::max(1, sample_rate_hz / 250));  // 4 ms
  // The gain each sample needs...
  std::vector<float> gain(n, 1.0f);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const float magnitude = std::abs(samples[i]);
    if (magnitude > ceiling) gain[i] = ceiling / magnitude, any = true;
  }
  if (!any) return;
  // ...then the smallest need of the next |lookahead| samples, so that the
  // gain is already down when a peak arrives (a monotonic queue, newest last).
  std::vector<float> ahead(n);
  std::vector<size_t> queue;
  queue.reserve(lookahead + 1);
  size_t head = 0;
  // Walking backwards, the queue keeps indices with rising gain from head to back. The head is the
  // smallest gain among samples i to i+lookahead.
  for (size_t i = n; i-- > 0;) {
    while (queue.size() > head && gain[queue.back()] >= gain[i]) queue.pop_back();
    queue.push_back(i);
    while (queue[head] > i + lookahead) ++head;
    ahead[i] = gain[queue[head]];
    if (head > 4096) {  // keep the queue short
      queue.erase(queue.begin(), queue.begin() + long(head));
      head = 0;
    }
  }
  // Recover over 80 ms, then average over the look-ahead: an average of gains
  // that all lie at or below a peak's need stays below it, and has no corners.
  const float release = 1.0f / (0.08f * float(sample_rate_hz));
  float held = 1.0f;
  for (size_t i = 0; i < n; ++i) {
    held = std::min(ahead[i], held + (1.0f - held) * release);
    ahead[i] = held;
  }
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    running += ahead[i];
    if (i >= lookahead) running -= ahead[i - lookahead];
    const double count = double(std::min(i + 1, lookahead));
    // The average covers the last `lookahead` held gains, which all lie at or below the current
    // sample's need. The clamp catches what rounding leaves over the ceiling.
    samples[i] = std::clamp(float(samples[i] * (running / count)), -ceiling, ceiling);
  }
}

void compress_peaks(std::vector<float> &samples, int sample_rate_hz, double threshold_db, double ratio) {
  // A ratio of 1 or less changes nothing.
  if (samples.empty() || ratio <= 1.0) return;
  // Envelope: 5 ms RMS frames, rising at once and falling over about 60 ms.
  const size_t frame = size_t(std::max(1, sample_rate_hz / 200));
  const std::vector<double> level = frame_rms(samples, frame);
  std::vector<double> gain_db(level.size(), 0.0);
  double envelope_db = -120.0;
  // Each 5 ms frame closes 1/12 of the gap to a lower level, about 60 ms in all. Since the
  // envelope starts at -120 dB, the first frame is taken at once.
  const double fall_per_frame = 5.0 / 60.0;
  for (size_t f = 0; f < level.size(); ++f) {
    const double db = 20.0 * std::log10(std::max(level[f], 1e-9));
    envelope_db = db > envelope_db ? db : envelope_db + (db - envelope_db) * fall_per_frame;
    // Threshold -20 dB, envelope -14 dB and ratio 2 give -3 dB.
    if (envelope_db > threshold_db) gain_db[f] = -(envelope_db - threshold_db) * (1.0 - 1.0 / ratio);
  }
  for (size_t i = 0; i < samples.size(); ++i) {
    const double position =
        std::clamp((double(i) - double(frame) / 2.0) / double(frame), 0.0, double(gain_db.size() - 1));
    const size_t f0 = size_t(position);
    const size_t f1 = std::min(f0 + 1, gain_db.size() - 1);
    const double t = position - double(f0);
    samples[i] = float(samples[i] * std::pow(10.0, (gain_db[f0] * (1.0 - t) + gain_db[f1] * t) / 20.0));
  }
}

void rotate_phase(std::vector<float> &samples, int sample_rate_hz) {
  // Second-order all-pass sections: each delays the low harmonics against
  // the high ones, which spreads a voice's sharp glottal pulses out.
  struct Section {
    double frequency_hz, q;
  };
  // Four sections in series at 150, 300, 600 and 1200 Hz. Each passes every frequency at unit
  // magnitude, so the spectrum and the speech level stay the same.
  for (const Section section : {Section{150.0, 0.7}, Section{300.0, 0.7}, Section{600.0, 0.7}, Section{1200.0, 0.7}}) {
    const double w0 = 2.0 * kPi * section.frequency_hz / sample_rate_hz;
    const double alpha = std::sin(w0) / (2.0 * section.q);
    const double a0 = 1.0 + alpha;
    const double c1 = -2.0 * std::cos(w0) / a0, c2 = (1.0 - alpha) / a0;
    // H(z) = (c2 + c1 z^-1 + z^-2) / (1 + c1 z^-1 + c2 z^-2)
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (float &s : samples) {
      const double x0 = s;
      const double y0 = c2 * x0 + c1 * x1 + x2 - c1 * y1 - c2 * y2;
      x2 = x1, x1 = x0, y2 = y1, y1 = y0;
      s = float(y0);
    }
  }
}

void set_level(std::vector<float> &samples, int sample_rate_hz, double target_speech_db, double ceiling_db) {
  auto scale_to_target = [&] {
    const double current = speech_level_db(samples, sample_rate_hz);
    // A silent signal is left as it is, and no compression or limiting follows.
    if (current <= -119.0) return false;
    const float gain = float(std::pow(10.0, (target_speech_db - current) / 20.0));
    for (float &s : samples) s *= gain;
    return true;
  };
  if (!scale_to_target()) return;
  // Loud syllables are brought a little closer to the rest (2:1 above 8 dB
  // over the speech level), as a speaker's own voice does when it is raised:
  // the peaks then fit under the ceiling without the limiter working hard.
  compress_peaks(samples, sample_rate_hz, target_speech_db + 8.0, 2.0);
  // The limiter takes a little of the level with the peaks: make it up, at
  // most twice, for what a loud voice loses.
  for (int pass = 0; pass < 3; ++pass) {
    // From the second pass on, a level within 0.3 dB of the target ends the loop. The limiter
    // therefore runs one to three times.
    if (pass > 0 && speech_level_db(samples, sample_rate_hz) > target_speech_db - 0.3) break;
    scale_to_target();
    limit_peaks(samples, sample_rate_hz, ceiling_db);
  }
}

void trim_silence(std::vector<float> &samples, int sample_rate_hz, int lead_pad_ms, int trail_pad_ms) {
  const int hop = std::max(1, sample_rate_hz / 100);
  const auto energy = frame_energy_db(samples, sample_rate_hz, hop);
  if (energy.empty()) return;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  // Almost silent input is kept whole.
  if (loudest < -90.0) return;
  size_t first = 0, last = energy.size() - 1;
  // Trimming uses a 45 dB margin below the loudest frame, wider than the 40 dB of the level
  // measures.
  const auto quiet = [&](size_t frame) { return energy[frame] < loudest - 45.0; };
  while (first < last && quiet(first)) ++first;
  // A click of a few milliseconds before a long silence (the synthesiser's
  // start, not a word) is not where the words begin: it would be heard as
  // latency, and as a tick before a pause.
  for (;;) {
    size_t sound_end = first;
    while (sound_end < last && !quiet(sound_end)) ++sound_end;
    size_t silence_end = sound_end;
    while (silence_end < last && quiet(silence_end)) ++silence_end;
    // The loop stops at sound longer than three frames (30 ms), a silence shorter than six frames,
    // or silence reaching the end. For example, a 20 ms click, 100 ms of silence, then speech
    // moves `first` to the speech.
    if (sound_end - first > 3 || silence_end - sound_end < 6 || silence_end >= last) break;
    first = silence_end;
  }
  while (last > first && quiet(last)) --last;
  const size_t lead_pad = size_t(sample_rate_hz) * size_t(lead_pad_ms) / 1000;
  const size_t trail_pad = size_t(sample_rate_hz) * size_t(trail_pad_ms) / 1000;
  // A lead pad longer than the audio before the speech starts at sample 0.
  const size_t begin = first * hop > lead_pad ? first * hop - lead_pad : 0;
  // At 16 kHz, with last frame 99 and 60 ms of padding, end = 1600 + 960 = 2560. Past the input,
  // the length is made up with zeros.
  const size_t end = (last + 1) * hop + trail_pad;
  // A synthesiser that stops right after the last word gets its pause as silence.
  if (end > samples.size()) samples.resize(end, 0.0f);
  samples = std::vector<float>(samples.begin() + long(begin), samples.begin() + long(end));
}

// Iterative radix-2 forward transform with no scaling. `re` and `im` must be the same size.
// Applying it to the conjugate and conjugating the result gives n times the inverse, as equalise
// does.
void fft(std::vector<double> &re, std::vector<double> &im) {
  const size_t n = re.size();
  // Bit-reversal reordering: j is i with its bits reversed, and each pair is swapped once.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * kPi / double(length);
    const double wr = std::cos(angle), wi = std::sin(angle);
    for (size_t i = 0; i < n; i += length) {
      double cr = 1.0, ci = 0.0;
      for (size_t k = 0; k < length / 2; ++k) {
        const size_t a = i + k, b = i + k + length / 2;
        const double tr = re[b] * cr - im[b] * ci, ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr, im[b] = im[a] - ti;
        re[a] += tr, im[a] += ti;
        // The twiddle factor advances by complex multiplication rather than a new cos/sin per
        // step.
        const double next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

}  // namespace ondrel::dsp
