// The coordinator's microphone: capture, the passthrough into the virtual
// microphone, the mixing into speech, and the monitor on the speakers.
#include "services/audio_coordinator.h"
#include "services/microphone_relay.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// The relays keep their latency low: the output stream's buffer holds a few
// periods of half a chunk, and the microphone keeps a margin of one and a half
// periods beyond a chunk against the jitter of its arrivals (measured on the
// sound server: the two clocks wander a period apart and back within seconds).
constexpr double kRelayLatencySeconds = 0.015;
// Both relays get these through relay_config; the relays differ only in stream label, device
// provider and whether speech and mixing controls are passed.
constexpr int kRelayPeriodFrames = 256;
constexpr int kRelayJitterMarginFrames = 512;

}  // namespace

// Only builds and initialises the capture service; capture begins later in start_mic_capture. On
// failure, mic_capture_ is null and no executor is made, so every other method here returns early,
// false or empty.
void AudioCoordinator::start_mic_service() {
  MicrophoneCaptureConfig capture;
  capture.sample_rate = config_.mic_mixing.output_sample_rate;
  capture.channels = 1;
  // This chunk size also becomes the relays' chunk_frames through relay_config.
  capture.chunk_size = 1024;
  mic_capture_ = std::make_unique<MicrophoneCaptureService>(settings_, capture);
  if (!mic_capture_->initialize()) {
    logger()->warn("⚠ MicrophoneCaptureService initialization failed - mic mixing disabled");
    mic_capture_.reset();
    return;
  }
  mic_capture_->set_volume(config_.mic_mixing.mic_volume);
  // The relays read these shared controls while they run, so the setters below update them along
  // with config_.
  mixing_controls_->mode = config_.mic_mixing.mode;
  mixing_controls_->tts_volume = static_cast<float>(config_.mic_mixing.tts_volume);
  mixing_controls_->ducking = config_.mic_mixing.enable_ducking;
  mixing_controls_->duck_amount = static_cast<float>(config_.mic_mixing.duck_amount);
  // Made only after initialize succeeds and reset together with mic_capture_, so it exists exactly
  // when the capture service does. Blocking device calls and relay joins are run through it.
  mic_executor_ = std::make_unique<Executor>(QStringLiteral("MicControl"), 1);
}

// Relays are stopped first because they read from the capture service's buffer. A shutdown that
// throws is logged, and teardown goes on.
QCoro::Task<void> AudioCoordinator::stop_mic_service() {
  co_await stop_continuous_mic_passthrough();
  co_await stop_mic_monitor_to_speakers();
  if (mic_capture_) {
    // mic_capture_ is reset only after the await returns, so this raw pointer stays valid while
    // the executor uses it.
    auto *capture = mic_capture_.get();
    auto shut = [capture] { return capture->shutdown(); };
    try {
      co_await mic_executor_->run(shut);
    } catch (const std::exception &e) {
      logger()->warn("Microphone capture did not shut down cleanly: {}", e.what());
    }
  }
  mixing_controls_->active = false;
  mic_capture_.reset();
  mic_executor_.reset();
}

// A nullopt device is passed on to start_capture unchanged. The signal carries the device the
// service reports, which may differ from the one asked for; it carries an empty name if there is
// none. A throw counts as a failed start.
QCoro::Task<bool> AudioCoordinator::start_mic_capture(std::optional<AudioDevice> device) {
  if (!mic_capture_) {
    logger()->error("MicrophoneCaptureService not initialized");
    co_return false;
  }
  auto *capture = mic_capture_.get();
  auto open = [capture, device] { return capture->start_capture(device); };
  bool started = false;
  try {
    started = co_await mic_executor_->run(open);
  } catch (const std::exception &e) {
    logger()->error("Failed to start microphone capture: {}", e.what());
  }
  // stop_mic_service may reset mic_capture_ during the await; this returns false even if the open
  // succeeded, instead of dereferencing null below.
  if (!mic_capture_) co_return false;  // stopped meanwhile
  if (started) {
    mic_device_ = device;
    mixing_controls_->active = config_.mic_mixing.enabled;
    logger()->info("Microphone capture started (mixing: {})", config_.mic_mixing.enabled);
    const auto current = mic_capture_->get_current_device();
    Q_EMIT mic_capture_changed(true, current ? current->name : QString());
  }
  co_return started;
}

// State is cleared and the signal emitted even if stop_capture fails or throws; only the return
// value reflects the outcome.
QCoro::Task<bool> AudioCoordinator::stop_mic_capture() {
  if (!mic_capture_) co_return true;
  auto *capture = mic_capture_.get();
  auto close = [capture] { return capture->stop_capture(); };
  bool stopped = false;
  try {
    stopped = co_await mic_executor_->run(close);
  } catch (const std::exception &e) {
    logger()->error("Failed to stop microphone capture: {}", e.what());
  }
  mixing_controls_->active = false;
  mic_device_.reset();
  logger()->info("Microphone capture stopped");
  Q_EMIT mic_capture_changed(false, QString());
  co_return stopped;
}

void AudioCoordinator::enable_mic_mixing(bool enabled) {
  config_.mic_mixing.enabled = enabled;
  // When not capturing, only config_ changes; start_mic_capture applies it later.
  if (is_mic_capturing()) mixing_controls_->active = enabled;
}

void AudioCoordinator::set_mixing_mode(MicrophoneMixingMode mode) {
  config_.mic_mixing.mode = mode;
  mixing_controls_->mode = mode;
  logger()->info("Mic mixing mode set to: {}", to_string(mode));
}

void AudioCoordinator::set_mic_volume(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  config_.mic_mixing.mic_volume = volume;
  // Applied once, where the microphone is recorded: the call hears the same
  // level whether speech is being mixed in or not.
  if (mic_capture_) mic_capture_->set_volume(volume);
  // mixer_ keeps its own copy, which mix_streams uses as the default microphone gain when a call
  // passes none.
  if (mixer_) mixer_->set_mic_volume(volume);
}

void AudioCoordinator::set_tts_volume_for_mixing(double volume) {
  volume = std::clamp(volume, 0.0, 1.0);
  config_.mic_mixing.tts_volume = volume;
  mixing_controls_->tts_volume = static_cast<float>(volume);
  if (mixer_) mixer_->set_tts_volume(volume);
}

void AudioCoordinator::set_mic_muted(bool muted) {
  if (mic_capture_) mic_capture_->set_muted(muted);
}

// With no capture service there is nothing to toggle, and false is returned.
bool AudioCoordinator::toggle_mic_mute() { return mic_capture_ ? mic_capture_->toggle_mute() : false; }

bool AudioCoordinator::is_mic_muted() const { return mic_capture_ && mic_capture_->is_muted(); }

bool AudioCoordinator::is_mic_capturing() const { return mic_capture_ && mic_capture_->is_capturing(); }

QList<AudioDevice> AudioCoordinator::enumerate_mic_devices() {
  if (!mic_capture_) return {};
  try {
    return mic_capture_->enumerate_input_devices();
  } catch (const std::exception &e) {
    logger()->error("Failed to enumerate microphones: {}", e.what());
    return {};
  }
}

// With no capture service, only enabled:false is reported. An exception replaces the whole map
// with the error text, not partial statistics.
QVariantMap AudioCoordinator::get_mic_capture_statistics() {
  if (!mic_capture_) return {{QStringLiteral("enabled"), false}};
  try {
    const CaptureStatistics stats = mic_capture_->statistics();
    return {{QStringLiteral("enabled"), true},
            {QStringLiteral("capturing"), mic_capture_->is_capturing()},
            {QStringLiteral("mixing_enabled"), mixing_controls_->active.load()},
            {QStringLiteral("mode"), to_string(config_.mic_mixing.mode)},
            {QStringLiteral("mic_volume"), config_.mic_mixing.mic_volume},
            {QStringLiteral("tts_volume"), config_.mic_mixing.tts_volume},
            {QStringLiteral("muted"), mic_capture_->is_muted()},
            {QStringLiteral("chunks_captured"), stats.chunks_captured},
            {QStringLiteral("chunks_dropped"), stats.chunks_dropped},
            {QStringLiteral("buffer_overflows"), stats.buffer_overflows},
            {QStringLiteral("passthrough_chunks_sent"), passthrough_chunks_sent()},
            {QStringLiteral("passthrough_chunks_trimmed"), passthrough_ ? passthrough_->chunks_trimmed() : 0},
            {QStringLiteral("passthrough_underflows"), passthrough_ ? passthrough_->underflows() : 0}};
  } catch (const std::exception &e) {
    return {{QStringLiteral("enabled"), true}, {QStringLiteral("error"), QString::fromUtf8(e.what())}};
  }
}

void AudioCoordinator::enable_ducking(bool enabled, double duck_amount) {
  config_.mic_mixing.enable_ducking = enabled;
  // Clamped before storage, so 1.5 is kept as 1.0 in both config_ and the float control.
  config_.mic_mixing.duck_amount = std::clamp(duck_amount, 0.0, 1.0);
  mixing_controls_->ducking = enabled;
  mixing_controls_->duck_amount = static_cast<float>(config_.mic_mixing.duck_amount);
}

// Prefers the virtual service's current device, then the first one listed. A failed or empty
// listing gives nullopt.
std::optional<AudioDevice> AudioCoordinator::passthrough_device() {
  if (!virtual_service_) return std::nullopt;
  if (auto current = virtual_service_->current_device()) return current;
  try {
    const auto devices = virtual_service_->enumerate_devices();
    if (!devices.isEmpty()) return devices.first();
  } catch (const std::exception &e) {
    logger()->error("[MIC_PASSTHROUGH] Could not list the virtual devices: {}", e.what());
  }
  return std::nullopt;
}

bool AudioCoordinator::start_continuous_mic_passthrough() {
  // A relay that exists but no longer runs is replaced below.
  if (passthrough_ && passthrough_->is_running()) return true;
  if (!mic_capture_ || !mic_capture_->is_capturing()) {
    logger()->warn("Mic capture not active, cannot start passthrough");
    return false;
  }
  if (!virtual_service_) {
    logger()->warn("Virtual mic service not available");
    return false;
  }
  {
    // The relay's provider reads this target under the same mutex from its own thread, so the
    // target can be changed while the relay runs.
    std::lock_guard lock(passthrough_target_->mutex);
    passthrough_target_->device = passthrough_device();
  }
  passthrough_ = std::make_unique<MicrophoneRelay>(
      QStringLiteral("MicPassthrough"), logger(), mic_capture_->buffer(),
      relay_config("[MIC_PASSTHROUGH]", OutputStreamLabel{QStringLiteral("Ondrel microphone in the call"),
                                                          QStringLiteral("ondrel.microphone-passthrough"), true}),
      [target = passthrough_target_] {
        std::lock_guard lock(target->mutex);
        return target->device;
      },
      [capturing = mic_capture_->capturing_flag()] { return capturing->load(); }, cable_speech_, mixing_controls_);
  passthrough_->start();
  logger()->info("[MIC_PASSTHROUGH] Mic passthrough enabled");
  return true;
}

// Moving ownership out first leaves the member null at once, so is_*_active reports false and a
// new relay can be made while the old one is still being joined. The shared_ptr keeps it alive
// inside the executor's lambda.
QCoro::Task<void> AudioCoordinator::stop_relay(std::unique_ptr<MicrophoneRelay> &slot, const char *log_tag) {
  if (!slot) co_return;
  // The relay's thread is joined off the GUI thread; it may be in a blocking write.
  auto relay = std::shared_ptr<MicrophoneRelay>(std::move(slot));
  auto join = [relay] { return relay->stop(std::chrono::milliseconds(2000)); };
  try {
    if (mic_executor_) {
      co_await mic_executor_->run(join);
    } else {
      // With no executor the join runs on the calling coroutine's thread.
      join();
    }
  } catch (const std::exception &e) {
    logger()->warn("{} Stopping failed: {}", log_tag, e.what());
  }
}

// Returns true even when stopping threw; the failure is only logged.
QCoro::Task<bool> AudioCoordinator::stop_continuous_mic_passthrough() {
  if (!passthrough_) co_return true;
  co_await stop_relay(passthrough_, "[MIC_PASSTHROUGH]");
  logger()->info("[MIC_PASSTHROUGH] Mic passthrough disabled");
  co_return true;
}

bool AudioCoordinator::is_continuous_passthrough_active() const { return passthrough_ && passthrough_->is_running(); }

qint64 AudioCoordinator::passthrough_chunks_sent() const { return passthrough_ ? passthrough_->chunks_sent() : 0; }

bool AudioCoordinator::passthrough_has_stream() const { return passthrough_ && passthrough_->has_stream(); }

// Dereferences mic_capture_, so callers must have a capture service; both callers check first. The
// relay format copies the capture's rate, channels and chunk size.
MicrophoneRelayConfig AudioCoordinator::relay_config(const char *log_tag, OutputStreamLabel label) const {
  MicrophoneRelayConfig relay;
  relay.log_tag = log_tag;
  relay.stream_label = std::move(label);
  relay.sample_rate = mic_capture_->config().sample_rate;
  relay.channels = mic_capture_->config().channels;
  relay.chunk_frames = mic_capture_->config().chunk_size;
  relay.period_frames = kRelayPeriodFrames;
  relay.output_latency_seconds = kRelayLatencySeconds;
  relay.jitter_margin_frames = kRelayJitterMarginFrames;
  return relay;
}

// Starts capture with mic_device if it is not running already. The speakers are the given device,
// else the monitor service's current one, else the default output that the provider builds.
QCoro::Task<bool> AudioCoordinator::start_mic_monitor_to_speakers(std::optional<AudioDevice> mic_device,
                                                                  std::optional<AudioDevice> speakers) {
  if (mic_monitor_ && mic_monitor_->is_running()) co_return true;
  if (!monitor_service_) {
    logger()->warn("Monitor service not available");
    co_return false;
  }
  if (!is_mic_capturing()) {
    const bool started = co_await start_mic_capture(mic_device);
    if (!started) {
      logger()->error("Failed to start mic capture for monitoring");
      co_return false;
    }
  }
  // stop_mic_service may have reset the capture service during the await above.
  if (!mic_capture_) co_return false;
  {
    std::lock_guard lock(monitor_target_->mutex);
    monitor_target_->device = speakers ? speakers : monitor_service_->current_device();
  }
  // Unlike the passthrough, this relay gets no speech or mixing controls, so only the raw
  // microphone reaches the speakers.
  mic_monitor_ = std::make_unique<MicrophoneRelay>(
      QStringLiteral("MicMonitor"), logger(), mic_capture_->buffer(),
      relay_config("[MIC_MONITOR]", OutputStreamLabel{QStringLiteral("Ondrel microphone monitor"),
                                                      QStringLiteral("ondrel.microphone-monitor"), false}),
      [target = monitor_target_]() -> std::optional<AudioDevice> {
        std::lock_guard lock(target->mutex);
        if (target->device) return target->device;
        // The system's default output.
        return AudioDevice(QString(), QString(), DeviceType::OUTPUT, true, true);
      },
      [capturing = mic_capture_->capturing_flag()] { return capturing->load(); });
  mic_monitor_->start();
  logger()->info("Mic monitor to speakers started");
  co_return true;
}

QCoro::Task<bool> AudioCoordinator::stop_mic_monitor_to_speakers() {
  if (!mic_monitor_) co_return true;
  co_await stop_relay(mic_monitor_, "[MIC_MONITOR]");
  logger()->info("Mic monitor to speakers stopped");
  co_return true;
}

bool AudioCoordinator::is_mic_monitor_active() const { return mic_monitor_ && mic_monitor_->is_running(); }

// stop_mic_capture clears mic_device_, so the wanted device is saved and put back afterwards.
QCoro::Task<void> AudioCoordinator::on_microphone_removed() {
  if (!is_mic_capturing()) co_return;
  // The relays keep running and hold no stream until the microphone is back.
  const auto wanted = mic_device_;
  co_await stop_mic_capture();
  mic_device_ = wanted;
  logger()->info("Mic capture stopped due to device disconnect");
}

QCoro::Task<bool> AudioCoordinator::on_microphone_restored(AudioDevice device) {
  // Capture restarts only if mixing is enabled or a monitor relay exists; if capture already runs,
  // the result is true.
  if (!config_.mic_mixing.enabled && !mic_monitor_) co_return false;
  if (is_mic_capturing()) co_return true;
  const bool started = co_await start_mic_capture(device);
  if (started) {
    mixing_controls_->active = config_.mic_mixing.enabled;
    logger()->info("Mic capture restarted on {}", device.name);
  }
  co_return started;
}

}  // namespace ondrel
