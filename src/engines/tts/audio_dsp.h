#pragma once

#include <optional>
#include <vector>

namespace ondrel::dsp {

// Sample-level helpers of the built-in speech engine. Mono float throughout.

// Band-limited resampling (windowed sinc); returns the input when rates match.
std::vector<float> resample(const std::vector<float> &samples, int from_rate_hz, int to_rate_hz);

// Fundamental frequency per 10 ms hop by normalised autocorrelation over
// 40 ms windows; unvoiced or silent frames are left out. Range 60-500 Hz.
std::vector<double> pitch_track_hz(const std::vector<float> &samples, int sample_rate_hz);
std::optional<double> median_pitch_hz(const std::vector<float> &samples, int sample_rate_hz);
// Spread of the voiced pitch in semitones (10th to 90th percentile).
double pitch_range_semitones(const std::vector<float> &samples, int sample_rate_hz);

double rms(const std::vector<float> &samples);
double rms_db(const std::vector<float> &samples);  // dBFS, -120 for silence

// Duration of the part louder than 40 dB below the peak frame, in seconds.
double active_speech_seconds(const std::vector<float> &samples, int sample_rate_hz);
// Syllable-like energy peaks per second of active speech.
double syllable_rate_per_second(const std::vector<float> &samples, int sample_rate_hz);

// Long-term average spectrum in |band_count| log-spaced bands from 80 Hz to
// 7.6 kHz, in dB, over the active frames only.
std::vector<double> long_term_spectrum_db(const std::vector<float> &samples, int sample_rate_hz, int band_count = 32);
// Mean absolute difference of two spectra after removing their mean level:
// the shape of the voice, not its loudness.
double spectral_distance_db(const std::vector<double> &a, const std::vector<double> &b);
// Least-squares slope of a band spectrum in dB per octave.
double spectral_tilt_db_per_octave(const std::vector<double> &band_db);
std::vector<double> band_centres_hz(int band_count = 32);

// Formant-preserving pitch shift and time stretch (Rubber Band, offline).
// time_ratio > 1 makes the audio longer.
std::vector<float> shift_pitch_and_time(const std::vector<float> &samples, int sample_rate_hz, double pitch_scale,
                                        double time_ratio);

// Linear-phase equaliser: |gains_db| are given at |centres_hz| and interpolated
// on a log-frequency axis.
std::vector<float> equalise(const std::vector<float> &samples, int sample_rate_hz, const std::vector<double> &centres_hz,
                            const std::vector<double> &gains_db);
// Tilts the spectrum around 1 kHz by |db_per_octave|.
std::vector<float> tilt(const std::vector<float> &samples, int sample_rate_hz, double db_per_octave);

// Adds envelope-following high-passed noise (breathiness; 1.0 = whisper).
void add_breath(std::vector<float> &samples, int sample_rate_hz, double amount, unsigned seed);

// Scales to |target_rms_db| and soft-limits peaks so nothing clips.
void set_level(std::vector<float> &samples, double target_rms_db);
// Drops leading and trailing silence, keeping |pad_ms| around the speech.
void trim_silence(std::vector<float> &samples, int sample_rate_hz, int pad_ms = 60);

void fft(std::vector<double> &re, std::vector<double> &im);  // in place, size a power of two

}  // namespace ondrel::dsp
