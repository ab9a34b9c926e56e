#pragma once

#include <optional>

#include <QByteArray>

#include "models/audio_device.h"
#include "services/audio_coordinator.h"

namespace ondrel::test {

// Plays a whole WAV clip on both outputs the way the program plays every
// sound: a feed playback given the clip's PCM at once and closed. Returns
// once both workers have started.
DualStreamResult play_clip_on_both(AudioCoordinator &coordinator, const QByteArray &wav,
                                   std::optional<AudioDevice> speakers = std::nullopt,
                                   std::optional<AudioDevice> cable = std::nullopt);

}  // namespace ondrel::test
