#pragma once

#include <QByteArray>

namespace ondrel {

// The tone a device test plays: a complete WAV file, mono 16-bit at 44100 Hz,
// one second of 440 Hz at 0.3 of full scale with 0.1-second fades in and out.
QByteArray build_test_tone_wav();

}  // namespace ondrel
