#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QString>

#include "models/audio_device.h"
#include "services/microphone_chunk_buffer.h"
#include "utils/logging.h"

#include "platform/audio_endpoint_bridge.h"

namespace ondrel {

// How a relay plays the microphone.
struct MicrophoneRelayConfig {
  const char *log_tag = "[MIC_RELAY]";
  int sample_rate = 48000;
  int channels = 1;
  int chunk_frames = 1024;  // frames per recorded chunk
  int frames_per_buffer = 1024;  // frames per period of the output stream
  // Kept short: the user hears (or the call gets) the microphone this much later.
  double output_latency_seconds = 0.04;
  // Silence written ahead of the first chunk, in chunks: the microphone's
  // chunks arrive with some jitter, and this much slack keeps the stream from
  // running dry between two of them (each time it does, the listener hears a
  // gap).
  int prefill_chunks = 2;
  // Recorded chunks the relay may fall behind by before it skips to the newest.
  int max_backlog_chunks = 1;
  // Between attempts to open a stream the device refused.
  int reopen_delay_ms = 500;
  // The stream's name in the sound server's mixer, and whether it may be
  // moved to another output (the microphone meant for the call never may).
  OutputStreamLabel stream_label;
};

// Plays the microphone on one output, on a thread of its own with its own
// blocking stream: the continuous passthrough into the virtual microphone and
// the monitor on the speakers are two relays. It reads every chunk through
// its own reader, so two relays never take audio from each other. While
// |must_yield| says so, or while nothing is recorded, it holds no stream.
class MicrophoneRelay {
 public:
  // Run on the relay's thread.
  using DeviceChooser = std::function<std::optional<AudioDevice>()>;
  using Condition = std::function<bool()>;

  MicrophoneRelay(QString thread_name, std::shared_ptr<spdlog::logger> logger,
                  std::shared_ptr<MicrophoneChunkBuffer> buffer, MicrophoneRelayConfig config, DeviceChooser device,
                  Condition capture_active, Condition must_yield = {});
  ~MicrophoneRelay();
  MicrophoneRelay(const MicrophoneRelay &) = delete;
  MicrophoneRelay &operator=(const MicrophoneRelay &) = delete;

  void start();
  // Asks the thread to end and waits up to |limit| for it; false when it did not end in time.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // False once the thread has ended by itself (no device at all).
  bool is_running() const { return running_->load(); }
  qint64 chunks_sent() const { return chunks_sent_->load(); }
  // Chunks left out to keep the latency down (the relay had fallen behind).
  qint64 chunks_trimmed() const { return chunks_trimmed_->load(); }
  // Times the output ran dry before a chunk arrived (each heard as a short gap).
  qint64 underflows() const { return underflows_->load(); }
  // The device may have changed: the stream is opened again.
  void request_reopen() { reopen_->store(true); }
  // Whether the relay holds an open stream now.
  bool has_stream() const { return has_stream_->load(); }

 private:
  QString thread_name_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<MicrophoneChunkBuffer> buffer_;
  MicrophoneRelayConfig config_;
  DeviceChooser device_;
  Condition capture_active_;
  Condition must_yield_;
  // Shared with the thread, which may outlive a stop that timed out.
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<qint64>> chunks_sent_ = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> chunks_trimmed_ = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> underflows_ = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<bool>> has_stream_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> reopen_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace ondrel
