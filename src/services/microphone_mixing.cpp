/*
 * Converts mixing modes to and from their settings strings, and builds one period of the virtual
 * microphone from the microphone and the cable's speech as the controls say.
 */
#include "services/microphone_mixing.h"

#include <algorithm>

namespace ondrel {

QString to_string(MicrophoneMixingMode mode) {
  switch (mode) {
    case MicrophoneMixingMode::TTS_ONLY: return QStringLiteral("tts_only");
    case MicrophoneMixingMode::MIC_ONLY: return QStringLiteral("mic_only");
    case MicrophoneMixingMode::MIXED: return QStringLiteral("mixed");
    case MicrophoneMixingMode::MIC_WHEN_SILENT: return QStringLiteral("mic_when_silent");
  }
  // Reached only for a value outside the four enumerators.
  return QStringLiteral("mixed");
}

std::optional<MicrophoneMixingMode> mixing_mode_from_string(const QString &value) {
  for (auto mode : {MicrophoneMixingMode::TTS_ONLY, MicrophoneMixingMode::MIC_ONLY, MicrophoneMixingMode::MIXED,
                    MicrophoneMixingMode::MIC_WHEN_SILENT}) {
    // Exact, case-sensitive match against to_string; any other string yields nullopt.
    if (to_string(mode) == value) return mode;
  }
  return std::nullopt;
}

Samples16 mix_cable_period(const MicrophoneMixingControls &controls, const AudioMixerService &mixer,
                           const Samples16 &mic, const std::vector<float> &speech, bool speech_playing) {
  if (!speech_playing) return mic;
  // Sized to mic so every branch keeps mic's length: shorter speech is padded with silence, longer
  // speech cut off.
  Samples16 speech16(mic.size(), 0);
  for (size_t i = 0; i < speech16.size() && i < speech.size(); ++i)
    speech16[i] = static_cast<int16_t>(std::clamp(speech[i] * 32768.0f, -32768.0f, 32767.0f));
  const MicrophoneMixingMode mode = controls.mode.load();
  // With mixing switched off, playing speech replaces the microphone entirely.
  if (!controls.active.load()) return speech16;
  switch (mode) {
    case MicrophoneMixingMode::TTS_ONLY: return speech16;
    case MicrophoneMixingMode::MIC_ONLY: return mic;
    case MicrophoneMixingMode::MIC_WHEN_SILENT:
      return AudioMixerService::get_rms_level(speech16) < kSpeechSilenceRms ? mic : speech16;
    case MicrophoneMixingMode::MIXED: {
      const double tts_volume = controls.tts_volume.load();
      // The microphone stays at unit gain; only the speech takes tts_volume.
      return controls.ducking.load()
                 ? mixer.mix_with_ducking(mic, speech16, controls.duck_amount.load(), 1.0, tts_volume)
                 : mixer.mix_streams(mic, speech16, 1.0, tts_volume);
    }
  }
  return mic;
}

}  // namespace ondrel
