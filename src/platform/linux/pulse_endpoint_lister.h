#pragma once

#include <optional>
#include <vector>

#include "platform/audio_endpoint_bridge.h"

namespace ondrel {

// Asks the Pulse sound server (PulseAudio, or PipeWire's Pulse server) for its
// sinks and sources. Monitor sources are left out: they are views of sinks.
// Returns nothing when no server answers within |timeout_ms|.
std::optional<std::vector<SoundServerEndpoint>> list_pulse_endpoints(int timeout_ms = 3000);

}  // namespace ondrel
