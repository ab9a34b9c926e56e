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

// Adds breath noise (1-6 kHz) that follows the voice's loudness and stays
// out of the pauses (breathiness; 1.0 = whisper).
void add_breath(std::vector<float> &samples, int sample_rate_hz, double amount, unsigned seed);

// RMS per frame of |frame| samples.
std::vector<double> frame_rms(const std::vector<float> &samples, size_t frame);
// Loudness of the speech itself, dBFS: the power of the 10 ms frames within
// 40 dB of the loudest, so pauses do not count.
double speech_level_db(const std::vector<float> &samples, int sample_rate_hz);
// Keeps every sample within |ceiling_db| by turning the gain down shortly
// before a peak and back up over 80 ms: no clipping, no clicks.
void limit_peaks(std::vector<float> &samples, int sample_rate_hz, double ceiling_db);
// Shifts the phase of the low harmonics against the high ones (all-pass):
// sounds the same, but a voice's peaks stand less far above its level, so it
// can be made louder without touching the ceiling.
void rotate_phase(std::vector<float> &samples, int sample_rate_hz);
// Turns down what rises above |threshold_db| (5 ms RMS, quick to act, 60 ms
// to let go) by |ratio|: 2 halves the excess.
void compress_peaks(std::vector<float> &samples, int sample_rate_hz, double threshold_db, double ratio);
// Scales the speech to |target_speech_db| (speech_level_db), evens out its
// loudest syllables and limits the peaks to |ceiling_db|.
void set_level(std::vector<float> &samples, int sample_rate_hz, double target_speech_db, double ceiling_db = -1.5);
// Drops leading and trailing silence, keeping |lead_pad_ms| before the speech
// and |trail_pad_ms| after it (adding silence when there is less).
void trim_silence(std::vector<float> &samples, int sample_rate_hz, int lead_pad_ms = 60, int trail_pad_ms = 60);

void fft(std::vector<double> &re, std::vector<double> &im);  // in place, size a power of two

}  // namespace ondrel::dsp
