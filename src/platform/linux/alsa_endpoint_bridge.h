#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QString>

#include "platform/audio_endpoint_bridge.h"
#include "platform/linux/pulse_stream_guard.h"

namespace ondrel {

// Linux: the audio library only has the ALSA host API, which by itself shows
// the sound server as two devices ("pulse" and "default"). This bridge writes
// one named ALSA PCM per sound-server endpoint (an output-only PCM per sink,
// an input-only PCM per source, through the ALSA Pulse plugin) into a file in
// the program's own runtime folder and adds that file to ALSA's configuration
// search path of this process only. The user's own ALSA files are never read
// for writing or changed.
class AlsaEndpointBridge : public AudioEndpointBridge {
 public:
  AlsaEndpointBridge();
  ~AlsaEndpointBridge() override;

  std::optional<std::vector<SoundServerEndpoint>> list_endpoints() override;
  std::vector<SoundServerEndpoint> expose_endpoints(bool keep_earlier = false) override;
  void quiet_audio_library_logging() override;
  std::unique_ptr<OutputStreamClaim> claim_output_stream(const QString &device_name,
                                                         const OutputStreamLabel &label) override;
  void *stream_info_opening(const QString &device_name) override;

  // The file holding the definitions (for diagnostics and tests).
  QString definitions_path() const { return definitions_path_; }

  // The ALSA device name an endpoint description becomes: characters that
  // ALSA's device-name syntax gives a meaning (':' starts arguments, quotes
  // and backslashes end or escape the name) are dropped.
  static QString alsa_device_name(const QString &description);

 private:
  void install_search_path();

  std::mutex mutex_;
  QString definitions_path_;
  bool search_path_installed_ = false;
  std::map<QString, QString> server_names_;  // published device name -> the server's name
  // The file's definitions in their order: published device name, definition.
  std::vector<std::pair<QString, QString>> definitions_;
  std::unique_ptr<PulseStreamGuard> stream_guard_;  // made on the first stream
  // Stream information per device opened by name (each holds its name's bytes).
  struct NamedStreamInfo;
  std::map<QString, std::unique_ptr<NamedStreamInfo>> named_stream_infos_;
};

}  // namespace ondrel
