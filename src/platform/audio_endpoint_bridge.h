#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QString>

namespace ondrel {

// One playback or capture endpoint of the system's sound server.
struct SoundServerEndpoint {
  QString server_name;   // the server's own name, e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"
  QString description;   // what the user sees, e.g. "Built-in Audio Analog Stereo"
  bool is_output = true;
  bool is_default = false;
  // How the server makes it when it is not hardware: "null_sink" (a sink that
  // plays nowhere, whose monitor other programs record) or "remapped_source"
  // (a source made from another source, such as a null sink's monitor).
  QString virtual_kind;
};

// Makes the sound server's endpoints reachable through the audio library as
// separate named devices. The audio library only learns about devices when it
// initialises, so expose_endpoints() runs right before every initialisation.
class AudioEndpointBridge {
 public:
  virtual ~AudioEndpointBridge() = default;

  // The server's outputs and (non-monitor) inputs; empty when there is no server.
  virtual std::optional<std::vector<SoundServerEndpoint>> list_endpoints() = 0;

  // Publishes one named device per endpoint to the audio library. Returns the
  // endpoints published, with the device name each one got in `description`.
  virtual std::vector<SoundServerEndpoint> expose_endpoints() = 0;

  // Silences the diagnostic noise the audio library's back-ends print while
  // probing devices. Called once, before the first initialisation.
  virtual void quiet_audio_library_logging() = 0;
};

// The bridge for the platform this program was built for.
std::unique_ptr<AudioEndpointBridge> create_audio_endpoint_bridge();

}  // namespace ondrel
