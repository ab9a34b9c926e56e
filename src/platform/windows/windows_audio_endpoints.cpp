// Windows: PortAudio's own host APIs (WASAPI, MME, DirectSound, WDM-KS) list
// every endpoint by its name, and Windows adds and removes devices under them;
// nothing needs publishing, no server labels streams, and the program makes no
// virtual cable of its own (users install VB-Cable or Voicemeeter).
#include "platform/audio_endpoint_bridge.h"
#include "platform/sound_server_monitor.h"
#include "platform/virtual_cable_control.h"

namespace ondrel {

std::unique_ptr<AudioEndpointBridge> create_audio_endpoint_bridge() { return nullptr; }

std::unique_ptr<SoundServerMonitor> create_sound_server_monitor() { return nullptr; }

std::unique_ptr<VirtualCableControl> create_virtual_cable_control() { return nullptr; }

}  // namespace ondrel
