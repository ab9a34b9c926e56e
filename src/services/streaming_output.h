#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QString>

#include "platform/audio_endpoint_bridge.h"
#include "services/integrations/portaudio_session.h"
#include "utils/logging.h"

namespace ondrel {

// What a playback service's streaming session logs; each service has its own
// wording. |started| takes the session id, channels, rate and device index.
struct StreamingOutputTexts {
  const char *started;
  const char *start_failed;
  const char *no_session;
  const char *final_chunk;
  const char *write_failed;
  const char *stopped;
  const char *stop_failed;
};

// The one stream a playback service writes streamed speech into, raw PCM
// chunk by chunk. A write blocks until the audio library has taken the bytes
// and holds the lock meanwhile, so opening or stopping waits for a write
// under way. Safe from any thread.
class StreamingOutput {
 public:
  StreamingOutput(std::shared_ptr<spdlog::logger> logger, StreamingOutputTexts texts, OutputStreamLabel label = {})
      : logger_(std::move(logger)), texts_(texts), label_(std::move(label)) {}

  // Closes any open stream, asks |choose_device| for the device index (empty:
  // nothing to open) and opens a stream there: 16-bit, or 32-bit float when
  // |sample_width| is 4. Returns |session_id| on success.
  std::optional<QString> open(PortAudioSession &session, const std::function<std::optional<int>()> &choose_device,
                              int sample_rate, int channels, int sample_width, unsigned long frames_per_buffer,
                              const QString &session_id);
  bool write(const QByteArray &pcm, bool is_final);
  bool stop();
  // Closes the stream at once, dropping what it still holds.
  bool abort();
  bool is_active();
  // When the current session handed its first sample to the audio library.
  std::optional<std::chrono::steady_clock::time_point> first_write_time();

 private:
  bool end(bool drop_buffered);

  std::shared_ptr<spdlog::logger> logger_;
  StreamingOutputTexts texts_;
  OutputStreamLabel label_;
  std::mutex mutex_;
  std::unique_ptr<PortAudioOutputStream> stream_;
  std::optional<std::chrono::steady_clock::time_point> first_write_time_;
};

}  // namespace ondrel
