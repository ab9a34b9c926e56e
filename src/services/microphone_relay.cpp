#include "services/microphone_relay.h"

#include <portaudio.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "services/audio_clip.h"
#include "services/audio_mixer_service.h"
#include "services/cable_speech_bus.h"
#include "services/integrations/audio_backend.h"
#include "services/microphone_jitter_buffer.h"
#include "services/microphone_mixing.h"

namespace ondrel {

MicrophoneRelay::MicrophoneRelay(QString thread_name, std::shared_ptr<spdlog::logger> logger,
                                 std::shared_ptr<MicrophoneChunkBuffer> buffer, MicrophoneRelayConfig config,
                                 DeviceChooser device, Condition capture_active,
                                 std::shared_ptr<CableSpeechBus> speech_bus,
                                 std::shared_ptr<MicrophoneMixingControls> mixing)
    : thread_name_(std::move(thread_name)),
      logger_(std::move(logger)),
      buffer_(std::move(buffer)),
      config_(config),
      device_(std::move(device)),
      capture_active_(std::move(capture_active)),
      speech_bus_(std::move(speech_bus)),
      mixing_(std::move(mixing)) {}

MicrophoneRelay::~MicrophoneRelay() { stop(); }

void MicrophoneRelay::start() {
  if (stats_->running.load()) return;
  if (thread_.joinable()) thread_.detach();  // a previous thread that ended by itself
  // A fresh record: a thread left behind by a stop that timed out keeps the old one.
  stats_ = std::make_shared<Shared>();
  stats_->running.store(true);
  stats_->ended.store(false);
  // The thread keeps its own copies: it never touches the relay object.
  thread_ = std::thread([stats = stats_, logger = logger_, buffer = buffer_, config = config_, device = device_,
                         capture_active = capture_active_, bus = speech_bus_, mixing = mixing_,
                         name = thread_name_] {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
#endif
    const char *tag = config.log_tag;
    const auto period_frames = static_cast<size_t>(std::max(1, config.period_frames));
    const auto period = std::chrono::microseconds(1000000LL * static_cast<long long>(period_frames) /
                                                  std::max(1, config.sample_rate));
    std::unique_ptr<PortAudioOutputStream> stream;
    AudioBackend backend;
    MicrophoneChunkBuffer::Reader reader(buffer);
    MicrophoneChunkBuffer::Chunk chunk;
    MicrophoneJitterBuffer microphone(static_cast<size_t>(config.chunk_frames),
                                      static_cast<size_t>(config.jitter_margin_frames), period_frames);
    AudioMixerService mixer;
    std::vector<int16_t> mic_period;
    std::vector<float> speech;
    QString stream_device;
    bool open_failure_logged = false;
    auto next_open_attempt = std::chrono::steady_clock::now();
    auto next_tick = std::chrono::steady_clock::now();
    uint64_t underflows_seen = 0, trims_seen = 0;
    // The output's buffer: it starts short and grows by a period (up to the
    // most) each time the stream ran dry because this thread was held up.
    double output_latency = config.output_latency_seconds;
    int output_underflows_seen = 0;
    auto close_stream = [&](bool drop_buffered) {
      if (!stream) return;
      try {
        if (drop_buffered) {
          stream->abort();  // what it still holds is stale by now
        } else {
          stream->close();
        }
      } catch (...) {
      }
      stream.reset();
      stats->has_stream.store(false);
      if (bus) bus->stop_accepting();
    };
    auto publish_counts = [&] {
      if (microphone.underflows() != underflows_seen) {
        stats->underflows.fetch_add(static_cast<qint64>(microphone.underflows() - underflows_seen));
        underflows_seen = microphone.underflows();
      }
      if (microphone.trims() != trims_seen) {
        stats->trims.fetch_add(static_cast<qint64>(microphone.trims() - trims_seen));
        trims_seen = microphone.trims();
      }
    };
    auto try_open = [&](PortAudioSession &session) {
      const std::optional<AudioDevice> target = device();
      if (!target) return;
      try {
        // No identifier: the system's default output.
        const int index = target->device_id.isEmpty() ? session.default_output_device()
                                                      : resolve_output_device_index(session, *target);
        stream = session.open_output_stream(index, paInt16, config.channels, config.sample_rate,
                                            static_cast<unsigned long>(period_frames),
                                            config.stream_label.display_name.isEmpty() ? nullptr : &config.stream_label,
                                            output_latency);
        stats->has_stream.store(true);
        output_underflows_seen = stream->underflow_count();
        stream_device = target->name;
        logger->debug("{} Output buffer of {} frames", tag, stream->capacity_frames());
        // The buffer starts full of silence: filling it from the microphone
        // would take its audio faster than it arrives.
        const long prefill = stream->capacity_frames() - static_cast<long>(period_frames);
        if (prefill > 0) {
          const std::vector<int16_t> silence(static_cast<size_t>(prefill) * static_cast<size_t>(config.channels), 0);
          stream->write(reinterpret_cast<const char *>(silence.data()), static_cast<qsizetype>(silence.size() * 2));
        }
        if (bus) bus->attach(*target);
        if (open_failure_logged) {
          logger->info("{} '{}' is back: playing the microphone on it again", tag, target->name);
        } else {
          logger->info("{} Playing the microphone on '{}'", tag, target->name);
        }
        open_failure_logged = false;
      } catch (const std::exception &e) {
        // Retried for as long as the relay runs; said once.
        if (!open_failure_logged) logger->error("{} Cannot open '{}': {}", tag, target->name, e.what());
        open_failure_logged = true;
        next_open_attempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.reopen_delay_ms);
      }
    };
    try {
      PortAudioSession &session = backend.pa_instance();
      while (stats->running.load()) {
        const bool capturing = capture_active();
        const bool speech_waiting = bus && bus->has_sources();
        if (!capturing && !speech_waiting) {
          // Nothing to carry: no stream, and the microphone starts afresh when it is back.
          close_stream(false);
          microphone.reset();
          reader.skip_to_latest();
          // Woken at once by the next chunk, or when stopped.
          if (reader.read_blocking(chunk, std::chrono::milliseconds(10))) reader.skip_to_latest();
          next_tick = std::chrono::steady_clock::now();
          continue;
        }
        if (stats->reopen.exchange(false)) close_stream(true);
        if (stream) {
          if (const auto lost = stream->lost_reason()) {
            logger->warn("{} '{}' went away: {}", tag, stream_device, *lost);
            close_stream(true);
            open_failure_logged = true;
            next_open_attempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.reopen_delay_ms);
          }
        }
        if (!stream && std::chrono::steady_clock::now() >= next_open_attempt) {
          try_open(session);
          next_tick = std::chrono::steady_clock::now();
        }

        // One period: the microphone as it arrived, and the speech due now.
        if (capturing) {
          while (reader.read(chunk)) microphone.push(chunk.data(), chunk.size());
        } else {
          microphone.reset();
          reader.skip_to_latest();
        }
        microphone.take(period_frames, mic_period);
        publish_counts();
        const bool speech_playing = bus && bus->take(period_frames, speech);
        if (speech_playing && stream) {
          const float headroom = static_cast<float>(stream->headroom_gain());
          if (headroom != 1.0f)
            for (auto &s : speech) s *= headroom;
        }
        const std::vector<int16_t> out =
            mixing ? mix_cable_period(*mixing, mixer, mic_period, speech, speech_playing) : mic_period;

        if (stream) {
          try {
            stream->write(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(out.size() * 2));
            if (capturing && microphone.started()) stats->periods_sent.fetch_add(1);
            if (stream->underflow_count() != output_underflows_seen) {
              // Held up for longer than the buffer lasts (a busy machine): the
              // listener heard a gap. A longer buffer absorbs the next hold-up.
              output_underflows_seen = stream->underflow_count();
              const double longer = std::min(config.most_output_latency_seconds,
                                             output_latency + static_cast<double>(period_frames) / config.sample_rate);
              if (longer > output_latency + 1e-6) {
                output_latency = longer;
                logger->info("{} The output ran dry: its buffer grows to {:.1f} ms", tag, 1000.0 * output_latency);
                // Plays out what it holds and is opened again at once with the
                // longer buffer; the speech joining this flow goes on meanwhile.
                try {
                  stream->close();
                } catch (...) {
                }
                stream.reset();
                stats->has_stream.store(false);
              }
            }
          } catch (const std::exception &e) {
            logger->warn("{} Write failed: {}", tag, e.what());
            close_stream(true);
            next_open_attempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(config.reopen_delay_ms);
          }
          next_tick = std::chrono::steady_clock::now();
        } else {
          // No output to keep time: the clock keeps it, so that speech and the
          // microphone go on in step with the speakers while the cable is away.
          next_tick += period;
          std::this_thread::sleep_until(next_tick);
        }
      }
    } catch (const std::exception &e) {
      logger->error("{} Stopped by an error: {}", tag, e.what());
    }
    close_stream(true);
    if (bus) bus->detach();
    backend.terminate();
    stats->running.store(false);
    logger->info("{} Thread ended, sent {} periods", tag, stats->periods_sent.load());
    stats->ended.store(true);
  });
}

bool MicrophoneRelay::stop(std::chrono::milliseconds limit) {
  auto stats = stats_;
  stats->running.store(false);
  if (speech_bus_) speech_bus_->detach();
  if (buffer_) buffer_->wake_waiters();
  if (!thread_.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stats->ended.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (stats->ended.load()) {
    thread_.join();
    return true;
  }
  logger_->warn("{} Thread did not end within {} ms; left to finish on its own", config_.log_tag, limit.count());
  thread_.detach();
  return false;
}

}  // namespace ondrel
