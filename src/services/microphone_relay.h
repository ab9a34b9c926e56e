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

class CableSpeechBus;
struct MicrophoneMixingControls;

// How a relay plays the microphone.
struct MicrophoneRelayConfig {
  const char *log_tag = "[MIC_RELAY]";
  int sample_rate = 48000;
  int channels = 1;
  int chunk_frames = 1024;  // frames per recorded chunk
  // Frames per write: the relay's clock is its output stream, one period at a time.
  int period_frames = 512;
  // Kept short: the user hears (or the call gets) the microphone this much later.
  double output_latency_seconds = 0.03;
  // When the relay's thread is held up (a busy machine) and the stream runs
  // dry, its buffer grows by a period, up to this, so that the next hold-up
  // is absorbed instead of heard as a gap.
  double most_output_latency_seconds = 0.06;
  // Microphone audio kept in hand beyond one chunk: chunks arrive with some
  // jitter, and a period that finds too little is heard as a short gap.
  int jitter_margin_frames = 512;
  // Between attempts to open a stream the device refused (a cable that comes
  // back is used again within this much).
  int reopen_delay_ms = 200;
  // The stream's name in the sound server's mixer, and whether it may be
  // moved to another output (the microphone meant for the call never may).
  OutputStreamLabel stream_label;
};

// Plays the microphone on one output, on a thread of its own with its own
// blocking stream: the continuous passthrough into the virtual microphone and
// the monitor on the speakers are two relays. The output stream is the
// relay's clock: each period takes as much microphone audio as it lasts from
// a small jitter buffer of its own reader (two relays never take audio from
// each other), so the microphone keeps one steady delay. A relay given a
// speech bus mixes the speech of every playback into the cable's flow as the
// mixing controls say, and keeps that flow while speech plays or the
// microphone records; otherwise it holds no stream.
class MicrophoneRelay {
 public:
  // Run on the relay's thread.
  using DeviceChooser = std::function<std::optional<AudioDevice>()>;
  using Condition = std::function<bool()>;

  MicrophoneRelay(QString thread_name, std::shared_ptr<spdlog::logger> logger,
                  std::shared_ptr<MicrophoneChunkBuffer> buffer, MicrophoneRelayConfig config, DeviceChooser device,
                  Condition capture_active, std::shared_ptr<CableSpeechBus> speech_bus = {},
                  std::shared_ptr<MicrophoneMixingControls> mixing = {});
  ~MicrophoneRelay();
  MicrophoneRelay(const MicrophoneRelay &) = delete;
  MicrophoneRelay &operator=(const MicrophoneRelay &) = delete;

  void start();
  // Asks the thread to end and waits up to |limit| for it; false when it did not end in time.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // False once the thread has ended by itself (no device at all).
  bool is_running() const { return stats_->running.load(); }
  // Periods written that carried the microphone.
  qint64 chunks_sent() const { return stats_->periods_sent.load(); }
  // Times microphone audio was left out to bring the delay back down.
  qint64 chunks_trimmed() const { return stats_->trims.load(); }
  // Periods that found too little microphone audio (each heard as a short gap).
  qint64 underflows() const { return stats_->underflows.load(); }
  // The device may have changed: the stream is opened again.
  void request_reopen() { stats_->reopen.store(true); }
  // Whether the relay holds an open stream now.
  bool has_stream() const { return stats_->has_stream.load(); }

 private:
  // Shared with the thread, which may outlive a stop that timed out.
  struct Shared {
    std::atomic<bool> running{false};
    std::atomic<bool> ended{true};
    std::atomic<bool> has_stream{false};
    std::atomic<bool> reopen{false};
    std::atomic<qint64> periods_sent{0};
    std::atomic<qint64> trims{0};
    std::atomic<qint64> underflows{0};
  };

  QString thread_name_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<MicrophoneChunkBuffer> buffer_;
  MicrophoneRelayConfig config_;
  DeviceChooser device_;
  Condition capture_active_;
  std::shared_ptr<CableSpeechBus> speech_bus_;
  std::shared_ptr<MicrophoneMixingControls> mixing_;
  std::shared_ptr<Shared> stats_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace ondrel
