#pragma once

#include <vector>

#include <QString>

namespace ondrel {

struct RawSpeech {
  std::vector<float> samples;
  int sample_rate_hz = 16000;
  // The pitch the synthesiser itself gave each frame (0 in pauses), where the
  // voice works from one; empty otherwise. Frame i starts at i * f0_frame_seconds.
  std::vector<double> f0_hz;
  double f0_frame_seconds = 0.0;
};

// English through Flite's voices: "slt" (female), "rms", "awb", "kal16" (male).
// |duration_stretch| > 1 speaks slower. |pitch_scale| is applied by the voice
// itself where it can ("slt", "awb": F0 scaling; "kal16": target mean);
// returns the part of |pitch_scale| still to be applied. Serialised internally.
RawSpeech flite_synthesize(const QString &text, const QString &voice_name, double duration_stretch,
                           double pitch_scale = 1.0, double *remaining_pitch_scale = nullptr);
// Whether the voice applies a pitch scale itself (see flite_synthesize).
bool flite_voice_follows_pitch(const QString &voice_name);
// Median pitch of a Flite voice at its own settings, in Hz.
double flite_nominal_pitch_hz(const QString &voice_name);
bool flite_has_voice(const QString &voice_name);

// Every other language through espeak-ng. |voice_name| is a language code
// with an optional variant ("de+f3"); |pitch| and |range| 0-100 (50 normal).
// espeak-ng is not thread-safe: every call holds one process-wide lock.
RawSpeech espeak_synthesize(const QString &text, const QString &voice_name, int rate_wpm, int pitch, int range);
bool espeak_available();

// ASCII form of |text| for Flite: accents folded, symbols it cannot read dropped.
QString to_flite_text(const QString &text);

}  // namespace ondrel
