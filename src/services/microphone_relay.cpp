#include "services/microphone_relay.h"

#include <portaudio.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "services/audio_clip.h"
#include "services/audio_mixer_service.h"
#include "services/integrations/audio_backend.h"

namespace ondrel {

namespace {
// About half a second of chunks that each found the stream still holding
// over half a chunk: a lasting excess, not a burst.
constexpr int kOverFullArrivalsBeforeTrim = 24;
// A chunk below this peak (about -40 dBFS) is a pause, not speech.
constexpr double kQuietPeak = 0.01;
}  // namespace

MicrophoneRelay::MicrophoneRelay(QString thread_name, std::shared_ptr<spdlog::logger> logger,
                                 std::shared_ptr<MicrophoneChunkBuffer> buffer, MicrophoneRelayConfig config,
                                 DeviceChooser device, Condition capture_active, Condition must_yield)
    : thread_name_(std::move(thread_name)),
      logger_(std::move(logger)),
      buffer_(std::move(buffer)),
      config_(config),
      device_(std::move(device)),
      capture_active_(std::move(capture_active)),
      must_yield_(std::move(must_yield)) {}

MicrophoneRelay::~MicrophoneRelay() { stop(); }

void MicrophoneRelay::start() {
  if (running_->load()) return;
  if (thread_.joinable()) thread_.detach();  // a previous thread that ended by itself
  running_->store(true);
  ended_->store(false);
  chunks_sent_->store(0);
  // The thread keeps its own copies: it never touches the relay object.
  auto running = running_;
  auto sent = chunks_sent_;
  auto trimmed = chunks_trimmed_;
  auto underflows = underflows_;
  auto has_stream = has_stream_;
  auto ended = ended_;
  auto reopen = reopen_;
  trimmed->store(0);
  underflows->store(0);
  thread_ = std::thread([=, logger = logger_, buffer = buffer_, config = config_, device = device_,
                         capture_active = capture_active_, must_yield = must_yield_, name = thread_name_] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
#endif
    const char *tag = config.log_tag;
    qint64 sent_since_pause = 0;
    std::unique_ptr<PortAudioOutputStream> stream;
    AudioBackend backend;
    MicrophoneChunkBuffer::Reader reader(buffer);
    MicrophoneChunkBuffer::Chunk chunk;
    bool open_failure_logged = false;
    int stream_underflows_seen = 0;
    int over_full_arrivals = 0;
    auto close_stream = [&](bool paused) {
      if (!stream) return;
      try {
        stream->abort();  // what it still holds is stale by now
      } catch (...) {
      }
      stream.reset();
      has_stream->store(false);
      if (paused) logger->debug("{} Paused, sent {} chunks", tag, sent_since_pause);
      sent_since_pause = 0;
    };
    try {
      PortAudioSession &session = backend.pa_instance();
      while (running->load()) {
        if ((must_yield && must_yield()) || !capture_active()) {
          close_stream(true);
          reader.skip_to_latest();
          // Woken at once by the next chunk, or when stopped.
          if (reader.read_blocking(chunk, std::chrono::milliseconds(10))) reader.skip_to_latest();
          continue;
        }
        if (reopen->exchange(false)) close_stream(false);
        if (!stream) {
          const std::optional<AudioDevice> target = device();
          if (!target) {
            logger->error("{} No output device for the microphone", tag);
            break;
          }
          try {
            // No identifier: the system's default output.
            const int index = target->device_id.isEmpty() ? session.default_output_device()
                                                          : resolve_output_device_index(session, *target);
            stream = session.open_output_stream(index, paInt16, config.channels, config.sample_rate,
                                                static_cast<unsigned long>(config.frames_per_buffer),
                                                config.stream_label.display_name.isEmpty() ? nullptr : &config.stream_label,
                                                config.output_latency_seconds);
            has_stream->store(true);
            open_failure_logged = false;
            logger->info("{} Playing the microphone on '{}'", tag, target->name);
            const std::vector<int16_t> silence(
                static_cast<size_t>(config.prefill_chunks * config.chunk_frames * config.channels), 0);
            if (!silence.empty())
              stream->write(reinterpret_cast<const char *>(silence.data()), static_cast<qsizetype>(silence.size() * 2));
            reader.skip_to_latest(1);
            stream_underflows_seen = 0;
            over_full_arrivals = 0;
          } catch (const std::exception &e) {
            // Retried for as long as the relay runs; said once.
            if (!open_failure_logged) logger->error("{} Cannot open '{}': {}", tag, target->name, e.what());
            open_failure_logged = true;
            for (int waited = 0; waited < config.reopen_delay_ms && running->load(); waited += 10)
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
        }
        if (!reader.read_blocking(chunk, std::chrono::milliseconds(20))) continue;
        // Fallen behind (the output stalled, or this thread did): what waited
        // is stale, the newest chunk goes next.
        if (reader.pending() > config.max_backlog_chunks) {
          trimmed->fetch_add(reader.pending());
          reader.skip_to_latest(1);
          if (!reader.read(chunk)) continue;
        }
        // Chunks arrive as fast as the stream plays them, so a chunk too many
        // in the stream (two arriving at once at start, or after a stall)
        // would stay there as delay for good. When the stream still holds
        // over half a chunk each time the next arrives, for a while, the next
        // quiet chunk is left out (a pause shortened, never a word cut).
        const long queued = stream->queued_frames();
        if (queued > config.chunk_frames / 2) {
          if (++over_full_arrivals >= kOverFullArrivalsBeforeTrim && AudioMixerService::get_peak_level(chunk) < kQuietPeak) {
            over_full_arrivals = 0;
            trimmed->fetch_add(1);
            continue;
          }
        } else {
          over_full_arrivals = 0;
        }
        try {
          stream->write(reinterpret_cast<const char *>(chunk.data()), static_cast<qsizetype>(chunk.size() * 2));
          sent->fetch_add(1);
          ++sent_since_pause;
          if (const int seen = stream->underflow_count(); seen != stream_underflows_seen) {
            underflows->fetch_add(seen - stream_underflows_seen);
            stream_underflows_seen = seen;
          }
        } catch (const std::exception &e) {
          logger->warn("{} Write failed: {}", tag, e.what());
          close_stream(false);
        }
      }
    } catch (const std::exception &e) {
      logger->error("{} Stopped by an error: {}", tag, e.what());
    }
    close_stream(false);
    backend.terminate();
    running->store(false);
    logger->info("{} Thread ended, sent {} total chunks", tag, sent->load());
    ended->store(true);
  });
}

bool MicrophoneRelay::stop(std::chrono::milliseconds limit) {
  running_->store(false);
  if (buffer_) buffer_->wake_waiters();
  if (!thread_.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended_->load()) {
    thread_.join();
    return true;
  }
  logger_->warn("{} Thread did not end within {} ms; left to finish on its own", config_.log_tag, limit.count());
  thread_.detach();
  return false;
}

}  // namespace ondrel
