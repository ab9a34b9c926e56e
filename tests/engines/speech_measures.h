#pragma once

// What a listener notices about a piece of speech, measured on the samples:
// pitch level and range, pace, loudness, peaks, the noise in the pauses,
// how much of it is voiced and how bright it is.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/tts/audio_dsp.h"

namespace ondrel::test {

struct SpeechMeasures {
  double median_pitch_hz = 0.0;
  double pitch_range_semitones = 0.0;  // 10th to 90th percentile of the voiced pitch
  double speech_seconds = 0.0;         // frames within 40 dB of the loudest
  double syllable_rate = 0.0;          // per second of speech
  double loudness_db = -120.0;         // RMS over the speech frames, dBFS
  double peak_db = -120.0;             // highest sample, dBFS
  double pause_floor_db = -120.0;      // RMS of the pauses between words, dBFS; -120 when there is none
  double pause_seconds = 0.0;          // how much pause the floor was measured on
  double voiced_seconds = 0.0;         // frames with a clear pitch
  double tilt_db_per_octave = 0.0;     // long-term spectral slope: > 0 brighter, tenser
  double periodicity = 0.0;            // mean autocorrelation peak of voiced frames: lower is breathier
};

inline double to_db(double power) { return 10.0 * std::log10(std::max(power, 1e-12)); }

// Energy per 10 ms frame in dB.
inline std::vector<double> frame_db(const std::vector<float> &samples, int rate_hz) {
  const size_t hop = size_t(rate_hz / 100);
  std::vector<double> out;
  for (size_t start = 0; start + hop <= samples.size(); start += hop) {
    double sum = 0.0;
    for (size_t i = 0; i < hop; ++i) sum += double(samples[start + i]) * samples[start + i];
    out.push_back(to_db(sum / double(hop)));
  }
  return out;
}

// Pauses: runs of at least 60 ms, inside the utterance, whose frames are all
// more than 35 dB below the loudest frame. The outer 10 ms of each run are
// left out (word edges).
inline void measure_pauses(const std::vector<float> &samples, int rate_hz, SpeechMeasures &m) {
  const auto energy = frame_db(samples, rate_hz);
  if (energy.empty()) return;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  size_t first = 0, last = energy.size() - 1;
  while (first < last && energy[first] < loudest - 35.0) ++first;
  while (last > first && energy[last] < loudest - 35.0) --last;
  double power = 0.0;
  size_t frames = 0;
  for (size_t i = first; i <= last;) {
    if (energy[i] >= loudest - 35.0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end <= last && energy[end] < loudest - 35.0) ++end;
    if (end - i >= 6) {
      for (size_t k = i + 1; k + 1 < end; ++k) power += std::pow(10.0, energy[k] / 10.0), ++frames;
    }
    i = end;
  }
  if (frames == 0) return;
  m.pause_floor_db = to_db(power / double(frames));
  m.pause_seconds = double(frames) / 100.0;
}

// Mean normalised autocorrelation at the pitch period over the voiced frames,
// above 1 kHz where breath is heard.
inline double mean_periodicity(const std::vector<float> &samples, int rate_hz) {
  std::vector<float> x = dsp::resample(samples, rate_hz, 16000);
  const double pole = std::exp(-2.0 * 3.14159265358979 * 1000.0 / 16000.0);
  double previous = 0.0, state = 0.0;
  for (float &s : x) {
    state = pole * (state + s - previous);
    previous = s;
    s = float(state);
  }
  const int window = 16000 * 30 / 1000, hop = 160, min_lag = 16000 / 500, max_lag = 16000 / 60;
  const auto energy = frame_db(x, 16000);
  if (energy.empty()) return 0.0;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  double sum = 0.0;
  int count = 0;
  for (size_t start = 0, f = 0; start + window + max_lag <= x.size() && f < energy.size(); start += hop, ++f) {
    if (energy[f] < loudest - 25.0) continue;
    double best = 0.0;
    for (int lag = min_lag; lag <= max_lag; ++lag) {
      double cross = 0.0, e0 = 0.0, e1 = 0.0;
      for (int i = 0; i < window; ++i) {
        const double a = x[start + i], b = x[start + i + lag];
        cross += a * b, e0 += a * a, e1 += b * b;
      }
      best = std::max(best, cross / std::sqrt(std::max(e0 * e1, 1e-20)));
    }
    if (best < 0.5) continue;  // unvoiced
    sum += best;
    ++count;
  }
  return count > 0 ? sum / count : 0.0;
}

inline SpeechMeasures measure_speech(const std::vector<float> &samples, int rate_hz) {
  SpeechMeasures m;
  if (samples.empty()) return m;
  m.median_pitch_hz = dsp::median_pitch_hz(samples, rate_hz).value_or(0.0);
  m.pitch_range_semitones = dsp::pitch_range_semitones(samples, rate_hz);
  m.speech_seconds = dsp::active_speech_seconds(samples, rate_hz);
  m.syllable_rate = dsp::syllable_rate_per_second(samples, rate_hz);
  const auto energy = frame_db(samples, rate_hz);
  const double loudest = energy.empty() ? -120.0 : *std::max_element(energy.begin(), energy.end());
  double power = 0.0;
  size_t frames = 0;
  for (double e : energy)
    if (e > loudest - 40.0) power += std::pow(10.0, e / 10.0), ++frames;
  if (frames > 0) m.loudness_db = to_db(power / double(frames));
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  m.peak_db = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -120.0;
  measure_pauses(samples, rate_hz, m);
  m.voiced_seconds = double(dsp::pitch_track_hz(samples, rate_hz).size()) / 100.0;
  m.tilt_db_per_octave = dsp::spectral_tilt_db_per_octave(dsp::long_term_spectrum_db(samples, rate_hz));
  m.periodicity = mean_periodicity(samples, rate_hz);
  return m;
}

inline double semitones(double from_hz, double to_hz) {
  return from_hz > 0.0 && to_hz > 0.0 ? 12.0 * std::log2(to_hz / from_hz) : 0.0;
}

}  // namespace ondrel::test
