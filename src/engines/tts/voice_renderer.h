#pragma once

#include <QString>

#include "engines/tts/tts_runtime.h"
#include "engines/tts/voice_params.h"

namespace ondrel {

constexpr int kEngineSampleRateHz = 24000;

// The language to speak |text| in: |language| itself unless it is "Auto" or
// empty, in which case the text's script (and a few telltale letters) decide.
QString resolve_language(const QString &text, const QString &language);

// espeak-ng language code for one of the supported languages ("cmn", "de"...).
QString espeak_language_code(const QString &language);

// Synthesises |text| with |voice|: English through Flite, other languages
// through espeak-ng, then resampled to 24 kHz and shaped (pitch, pace,
// timbre, breath, level). Blocking; safe to call from any thread.
GeneratedAudio render_speech(const QString &text, const QString &language, const VoiceParams &voice,
                             unsigned noise_seed = 1);

}  // namespace ondrel
