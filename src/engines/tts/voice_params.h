#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace ondrel {

enum class VoiceGender { FEMALE, MALE };

// Everything the built-in engine needs to render one voice. Relative values
// are applied on top of the base synthesiser voice.
struct VoiceParams {
  VoiceGender gender = VoiceGender::MALE;
  QString flite_voice = QStringLiteral("rms");  // English base voice
  QString espeak_variant = QStringLiteral("m3");  // variant for other languages
  QString native_language = QStringLiteral("English");
  double pitch_semitones = 0.0;
  double pitch_range_scale = 1.0;  // intonation liveliness (espeak range, Flite stddev)
  double rate = 1.0;               // speaking speed, > 1 faster
  double gain_db = 0.0;            // loudness relative to the normal level
  double tilt_db_per_octave = 0.0; // > 0 brighter, < 0 darker/warmer
  double breathiness = 0.0;        // 0..1; 1 is a whisper
  // Set for clones: absolute targets measured from the reference.
  std::optional<double> target_pitch_hz;
  std::optional<double> target_syllable_rate;
  std::vector<double> target_spectrum_db;  // long-term spectrum, 32 bands
};

// Prosody and timbre changes read from an instruction or a description.
struct ProsodyAdjustment {
  double pitch_semitones = 0.0;
  double pitch_range_scale = 1.0;
  double rate_scale = 1.0;
  double gain_db = 0.0;
  double tilt_db_per_octave = 0.0;
  double breathiness = 0.0;
  bool matched = false;

  void apply_to(VoiceParams &voice) const;
};

// The nine built-in speakers; throws std::invalid_argument for another name
// (matched without regard to case).
VoiceParams speaker_voice(const QString &speaker);

// A seed that is the same in every process (qHash is salted per process).
unsigned stable_seed(const QString &text);

// A voice that fits |description| (gender, age, pitch, pace, energy, manner).
// A pure function: the same description (compared without regard to case and
// spacing) and |variant| give the same voice in every process. Variants 0-4
// are spread to sound like five different people who fit the description.
VoiceParams design_voice(const QString &description, int variant);

}  // namespace ondrel
