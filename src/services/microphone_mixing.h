#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <QString>

#include "services/audio_mixer_service.h"

namespace ondrel {

// What the virtual microphone carries while speech plays into it.
enum class MicrophoneMixingMode { TTS_ONLY, MIC_ONLY, MIXED, MIC_WHEN_SILENT };
QString to_string(MicrophoneMixingMode mode);
std::optional<MicrophoneMixingMode> mixing_mode_from_string(const QString &value);

// The mixing settings as the threads that mix read them: written on the GUI
// thread, read on the playback workers, so every field is a single atomic value.
struct MicrophoneMixingControls {
  std::atomic<bool> active{false};  // mixing is applied only while set
  std::atomic<MicrophoneMixingMode> mode{MicrophoneMixingMode::MIXED};
  std::atomic<float> tts_volume{1.0f};
  std::atomic<bool> ducking{false};
  std::atomic<float> duck_amount{0.3f};
};

// Speech below this RMS (full scale 1.0) counts as silence.
inline constexpr double kSpeechSilenceRms = 0.01;

// One period of what the virtual microphone carries: the microphone's |mic|
// samples and the speech of every playback into the cable (|speech|, full
// scale 1.0, already at the user's level), as the mode says. Outside speech
// (|speech_playing| false) the cable carries the microphone alone. The
// result has the length of |mic|.
Samples16 mix_cable_period(const MicrophoneMixingControls &controls, const AudioMixerService &mixer,
                           const Samples16 &mic, const std::vector<float> &speech, bool speech_playing);

}  // namespace ondrel
