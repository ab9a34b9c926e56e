#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "engines/tts/voice_params.h"

namespace ondrel {

// What the built-in engine keeps of a reference recording.
struct VoiceFeatures {
  double median_pitch_hz = 0.0;
  double pitch_range_semitones = 0.0;
  double syllable_rate = 0.0;  // per second of speech
  bool syllable_rate_from_transcript = false;  // counted from the transcript, not estimated
  double tilt_db_per_octave = 0.0;
  double level_db = -20.0;
  std::vector<double> spectrum_db;  // 32 log-spaced bands
};

constexpr int kSpectrumBands = 32;
constexpr int kEmbeddingHeaderSize = 8;
constexpr float kEmbeddingFormatMarker = 1.0f;

// Syllables in |text|: vowel groups in each word of alphabetic scripts, one
// per character of Chinese, Japanese kana and Korean Hangul.
int count_syllables(const QString &text);

// Throws std::runtime_error when the recording holds no usable speech. With a
// |transcript| the pace is counted from its syllables, otherwise estimated
// from the recording's loudness peaks.
VoiceFeatures analyse_voice(const std::vector<float> &samples, int sample_rate_hz, const QString &transcript = {});

// The speaker embedding: features first, then a finer spectral envelope that
// fills the model's width (1024 small, 2048 quality).
std::vector<float> encode_speaker_embedding(const VoiceFeatures &features, const std::vector<float> &samples,
                                            int sample_rate_hz, int width);
// Throws std::runtime_error for a vector this engine did not write.
VoiceFeatures decode_speaker_embedding(const std::vector<float> &embedding);

// Reference codes: 12.5 frames per second, pitch and level quantised.
std::vector<int64_t> encode_reference_codes(const std::vector<float> &samples, int sample_rate_hz);

// A voice that reproduces the features: closest base voice, then pitch, pace
// and spectrum matched when speaking.
VoiceParams voice_from_features(const VoiceFeatures &features);

}  // namespace ondrel
