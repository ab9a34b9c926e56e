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
  // The server's own format for the endpoint (0 when unknown).
  int channels = 0;
  int sample_rate_hz = 0;
  // How the server makes it when it is not hardware: "null_sink" (a sink that
  // plays nowhere, whose monitor other programs record) or "remapped_source"
  // (a source made from another source, such as a null sink's monitor).
  QString virtual_kind;
};

// How an output stream shows in the sound server, and where it may play.
struct OutputStreamLabel {
  QString display_name;  // the name in the server's mixer, e.g. "Ondrel speakers"
  QString stream_id;     // keeps this output's own saved volume, e.g. "ondrel.speakers"
  // Plays on the endpoint it was opened on or nowhere: the server must not
  // move it to another output (a virtual cable's speech on the speakers).
  bool stays_on_endpoint = false;
};

// The sound server's side of one output stream that the audio library opens
// on a published endpoint. Made right before the library opens the stream
// and kept while it is open.
class OutputStreamClaim {
 public:
  virtual ~OutputStreamClaim() = default;
  // The library has opened the stream. Throws std::runtime_error with the
  // reason when the stream does not play on its endpoint (it is then cut off).
  virtual void stream_opened() = 0;
  // Why the stream no longer plays on its endpoint (the endpoint went, or the
  // server moved the stream away and it was cut off); empty while it does.
  virtual std::optional<QString> lost_reason() const = 0;
  // Gain the stream needs so that every recorder of the endpoint stays below
  // full scale (1.0 unless the server mixes the channels up for some).
  virtual double headroom_gain() const { return 1.0; }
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
  // With |keep_earlier|, names published before stay defined even when their
  // endpoint is gone now: streams of this process that still know them can
  // open them again as soon as the endpoint returns.
  virtual std::vector<SoundServerEndpoint> expose_endpoints(bool keep_earlier = false) = 0;

  // Silences the diagnostic noise the audio library's back-ends print while
  // probing devices. Called once, before the first initialisation.
  virtual void quiet_audio_library_logging() = 0;

  // Called right before the audio library opens an output stream on the
  // published device |device_name|: labels the stream as |label| says and,
  // for a stream that must stay on its endpoint, checks with the server that
  // the endpoint is there. Throws std::runtime_error with the reason when it
  // is not. Empty when the bridge has nothing to add.
  virtual std::unique_ptr<OutputStreamClaim> claim_output_stream(const QString &device_name,
                                                                 const OutputStreamLabel &label) {
    return nullptr;
  }

  // The host-API-specific stream information (PortAudio's
  // hostApiSpecificStreamInfo) that opens the published device |device_name|
  // by its name, for a device the audio library has not listed itself.
  // Owned by the bridge and valid while it lives; empty when the bridge cannot.
  virtual void *stream_info_opening(const QString &device_name) { return nullptr; }
};

// The bridge for the platform this program was built for.
std::unique_ptr<AudioEndpointBridge> create_audio_endpoint_bridge();

}  // namespace ondrel
