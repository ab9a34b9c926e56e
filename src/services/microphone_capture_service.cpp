/*
 * Captures 16-bit microphone audio through PortAudio into a shared chunk buffer that other code
 * drains as byte arrays. The constructor wires a CallbackState to the buffer and to the service's
 * volume and mute atomics. capture_callback runs on the audio thread and touches only that state.
 * initialize must run before start_capture because it creates the backend. start_capture resolves
 * the device, clears the buffer and counters, then opens the stream under stream_mutex_.
 * stop_capture closes the stream, logs status flags the callback gathered and wakes blocked
 * readers; the statistics methods only read the atomic counters.
 */
#include "services/microphone_capture_service.h"

#include <portaudio.h>

#include <chrono>

#include "services/audio_clip.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Inputs that are loopbacks or the outputs of virtual cables: never a microphone.
const char *const kNotMicrophones[] = {"cable output",  "voicemeeter out", "voicemeeter aux", "voicemeeter vaio",
                                       "virtual audio", "what u hear",     "stereo mix",      "wave out"};

// Case-insensitive substring match against the loopback list, so a name such as "Stereo Mix
// (Built-in)" lowers to contain "stereo mix" and is dropped.
bool is_excluded_input(const QString &name) {
  const QString lower = name.toLower();
  for (const char *pattern : kNotMicrophones) {
    if (lower.contains(QLatin1String(pattern))) return true;
  }
  return false;
}

// Wall-clock milliseconds since the epoch; statistics turns the stored value back with
// fromMSecsSinceEpoch and treats zero as no chunk received yet.
qint64 now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An absent time becomes an empty string rather than a null variant, so the statistics map always
// holds text for both time keys.
QVariant time_text(const std::optional<QDateTime> &time) {
  return time ? QVariant(time->toString(Qt::ISODateWithMs)) : QVariant(QString());
}

}  // namespace

// Everything the capture callback touches: atomics and the lock-free buffer.
struct MicrophoneCaptureService::CallbackState {
  // Shared with the service's buffer_, so chunks the callback puts are the ones get_audio_chunk
  // takes.
  std::shared_ptr<MicrophoneChunkBuffer> buffer;
  // Points at the service's own atomics, read on every callback, so set_volume and set_muted apply
  // from the next chunk without any lock.
  const std::atomic<double> *volume = nullptr;
  const std::atomic<bool> *muted = nullptr;
  // Copied once in the constructor from the config; used to turn a frame count into a sample
  // count.
  int channels = 1;
  std::atomic<qint64> chunks_captured{0};
  std::atomic<qint64> chunks_dropped{0};
  std::atomic<qint64> total_bytes_captured{0};
  std::atomic<qint64> buffer_overflows{0};
  std::atomic<qint64> last_chunk_ms{0};
  std::atomic<qint64> status_flag_events{0};
  std::atomic<unsigned long> last_status_flags{0};

  // Called by start_capture before the stream opens, so the counters cover only the current
  // capture and the callback cannot race with the reset.
  void reset() {
    chunks_captured = 0;
    chunks_dropped = 0;
    total_bytes_captured = 0;
    buffer_overflows = 0;
    last_chunk_ms = 0;
    status_flag_events = 0;
    last_status_flags = 0;
  }
};

namespace {

// Runs on the audio library's capture thread: constant work, never waits.
int capture_callback(const void *input, void *, unsigned long frame_count, const PaStreamCallbackTimeInfo *,
                     PaStreamCallbackFlags status_flags, void *user_data) {
  // user_data is callback_state_.get(), passed when the stream was opened; the state is owned by
  // the service and stop_capture closes the stream before it goes away.
  auto *state = static_cast<MicrophoneCaptureService::CallbackState *>(user_data);
  // Only a count and the latest flags are kept; stop_capture logs them, which keeps logging off
  // the audio thread.
  if (status_flags != 0) {
    // Logged later by the service, never here.
    state->status_flag_events.fetch_add(1, std::memory_order_relaxed);
    state->last_status_flags.store(status_flags, std::memory_order_relaxed);
  }
  // Interleaved samples, e.g. 1024 frames with 2 channels gives 2048; the buffer's chunk size was
  // built as chunk_size times channels, so any larger delivery is dropped whole.
  const auto sample_count = static_cast<int>(frame_count) * state->channels;
  if (!input || sample_count > state->buffer->chunk_samples()) {
    state->chunks_dropped.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
  }
  const double volume = state->volume->load(std::memory_order_relaxed);
  const bool muted = state->muted->load(std::memory_order_relaxed);
  // put gets the raw samples plus the current volume and mute state; a false result means not all
  // samples were kept and counts as an overflow, not a captured chunk.
  const bool kept_all = state->buffer->put(static_cast<const int16_t *>(input), sample_count,
                                           static_cast<float>(volume), muted);
  if (kept_all) {
    state->chunks_captured.fetch_add(1, std::memory_order_relaxed);
    // Two bytes per int16 sample, matching the paInt16 format the stream is opened with.
    state->total_bytes_captured.fetch_add(sample_count * 2, std::memory_order_relaxed);
  } else {
    state->buffer_overflows.fetch_add(1, std::memory_order_relaxed);
  }
  // Updated after overflows too, so last_chunk_time shows the stream is still delivering even when
  // the buffer is full.
  state->last_chunk_ms.store(now_ms(), std::memory_order_relaxed);
  return paContinue;
}

}  // namespace

// Each buffered chunk holds chunk_size × channels samples and the buffer holds at most
// max_buffer_chunks of them.
MicrophoneCaptureService::MicrophoneCaptureService(std::shared_ptr<AppSettings> settings,
                                                   MicrophoneCaptureConfig config, QObject *parent)
    : BaseService(QStringLiteral("MicrophoneCaptureService"), "MicrophoneCaptureService", parent),
      settings_(std::move(settings)),
      config_(config),
      buffer_(std::make_shared<MicrophoneChunkBuffer>(config.chunk_size * config.channels, config.max_buffer_chunks)),
      callback_state_(std::make_unique<CallbackState>()) {
  callback_state_->buffer = buffer_;
  callback_state_->volume = &volume_;
  callback_state_->muted = &muted_;
  callback_state_->channels = config_.channels;
}

// Exceptions are swallowed because a destructor must not throw; stop_capture is a no-op when
// nothing is capturing.
MicrophoneCaptureService::~MicrophoneCaptureService() {
  try {
    stop_capture();
  } catch (...) {
  }
}

QCoro::Task<bool> MicrophoneCaptureService::start() { co_return initialize(); }

QCoro::Task<bool> MicrophoneCaptureService::stop() { co_return shutdown(); }

bool MicrophoneCaptureService::initialize() {
  try {
    _update_status(ServiceStatus::STARTING);
    // Calling pa_instance forces the library session to open now, so a failure lands in the catch
    // and leaves the status at ERROR with initialized_ still false.
    backend_ = std::make_unique<AudioBackend>();
    backend_->pa_instance();
    initialized_ = true;
    _update_status(ServiceStatus::RUNNING);
    logger()->info("MicrophoneCaptureService initialized");
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to initialize MicrophoneCaptureService: {}", e.what());
    _update_status(ServiceStatus::ERROR);
    return false;
  }
}

// The stream is closed before the backend terminates, then unread chunks are discarded so a later
// start begins with an empty buffer.
bool MicrophoneCaptureService::shutdown() {
  try {
    stop_capture();
    if (backend_) backend_->terminate();
    buffer_->clear();
    initialized_ = false;
    _update_status(ServiceStatus::STOPPED);
    return true;
  } catch (const std::exception &e) {
    logger()->error("MicrophoneCaptureService shutdown failed: {}", e.what());
    return false;
  }
}

QCoro::Task<HealthResult> MicrophoneCaptureService::health_check() {
  try {
    // Checks run in order and the first failure is returned, so an uninitialised service reports
    // only that, not a missing library.
    if (!initialized_) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QStringLiteral("Microphone capture service is not initialized"))};
    }
    if (!backend_ || !backend_->has_instance()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::CRITICAL, QStringLiteral("AUDIO_LIBRARY_UNAVAILABLE"),
                                                QStringLiteral("The audio library is not available"))};
    }
    // enumerate_input_devices catches its own errors and returns an empty list, so an enumeration
    // failure is reported here as NO_INPUT_DEVICES.
    if (enumerate_input_devices().isEmpty()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("NO_INPUT_DEVICES"),
                                                QStringLiteral("No microphone devices found"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

// Works before initialize by creating a temporary backend when none is live; that temporary one is
// terminated on each return path, including after a caught exception.
QList<AudioDevice> MicrophoneCaptureService::enumerate_input_devices() {
  QList<AudioDevice> devices;
  // Before start the list comes from a lease of our own, given back afterwards.
  std::unique_ptr<AudioBackend> temporary;
  AudioBackend *backend = backend_.get();
  try {
    if (!backend || !backend->has_instance()) {
      temporary = std::make_unique<AudioBackend>();
      backend = temporary.get();
    }
    PortAudioSession &session = backend->pa_instance();
    const int default_index = session.default_input_device();
    // A negative default index is taken to mean no microphone, and the list comes back empty even
    // if the library lists input devices.
    if (default_index < 0) {
      logger()->info("No default input device: the system has no microphone");
      if (temporary) temporary->terminate();
      return devices;
    }
    const auto infos = session.devices();
    const auto host_apis = session.host_apis();
    for (size_t i = 0; i < infos.size(); ++i) {
      const auto &info = infos[i];
      // Output-only devices have no input channels and are skipped.
      if (info.max_input_channels <= 0) continue;
      // An unnamed device gets its list position as a name, e.g. "Device 3", and that name is also
      // checked against the loopback list.
      const QString name = info.name.isEmpty() ? QStringLiteral("Device %1").arg(i) : info.name;
      if (is_excluded_input(name)) continue;
      const int index = static_cast<int>(i);
      std::optional<QString> host_api;
      // The host API name is filled only when its index falls inside the host API list; otherwise
      // it stays empty.
      if (info.host_api >= 0 && info.host_api < static_cast<int>(host_apis.size()))
        host_api = host_apis[static_cast<size_t>(info.host_api)].name;
      // The id is built from the device's position in the library list, "idx_5" for index 5, and
      // is_default is true only for the library's default input.
      devices.append(AudioDevice(QStringLiteral("idx_%1").arg(index), name, DeviceType::INPUT, index == default_index,
                                 true, QString::fromLatin1(AUDIO_BACKEND_NAME), host_api));
    }
    logger()->info("Found {} microphone input devices", devices.size());
  } catch (const std::exception &e) {
    logger()->error("Failed to enumerate microphone devices: {}", e.what());
  }
  if (temporary) temporary->terminate();
  return devices;
}

std::optional<AudioDevice> MicrophoneCaptureService::get_default_input_device() {
  const auto devices = enumerate_input_devices();
  for (const auto &device : devices) {
    // If the system default was filtered out as a loopback or is missing, the first remaining
    // input is used instead.
    if (device.is_default) return device;
  }
  if (!devices.isEmpty()) return devices.first();
  return std::nullopt;
}

// Dereferences backend_ without a check, so it must only be called after initialize; start_capture
// guards this with initialized_. Exceptions other than invalid_argument reach the caller.
std::optional<int> MicrophoneCaptureService::device_index_of(const AudioDevice &device) {
  // The list may have been read again since: the one lookup finds the device if it moved.
  try {
    const int index = resolve_device_index(backend_->pa_instance(), device, DeviceDirection::INPUT);
    if (index < 0) return std::nullopt;
    return index;
  } catch (const std::invalid_argument &) {
    return std::nullopt;
  }
}

bool MicrophoneCaptureService::start_capture(std::optional<AudioDevice> device) {
  if (!initialized_) {
    logger()->error("Service not initialized");
    return false;
  }
  // Starting while already capturing restarts on the new device instead of failing.
  if (capturing_->load()) {
    logger()->warn("Already capturing, stopping previous capture");
    stop_capture();
  }
  if (!device) device = get_default_input_device();
  if (!device) {
    logger()->error("No microphone device available");
    return false;
  }
  try {
    const std::optional<int> index = device_index_of(*device);
    if (!index) {
      logger()->error("Invalid device index for {}", device->name);
      return false;
    }
    // Info is read again by index so a device that lost its inputs since listing is refused before
    // a stream is opened.
    const auto info = backend_->pa_instance().device(*index);
    if (!info || info->max_input_channels <= 0) {
      logger()->error("Device validation failed for index {}", *index);
      return false;
    }
    logger()->info("Microphone {}: '{}', {} input channels, {} Hz", *index, info->name, info->max_input_channels,
                   info->default_sample_rate);
    // Cleared before the stream opens so chunks and counters from an earlier capture do not mix
    // with this one.
    buffer_->clear();
    callback_state_->reset();
    {
      // stream_mutex_ also guards input_latency_seconds, which reads stream_ from other callers.
      std::lock_guard lock(stream_mutex_);
      // paInt16 must match the int16_t cast in capture_callback; chunk_size frames per callback
      // keeps each delivery within one buffer chunk.
      stream_ = backend_->pa_instance().open_input_stream(*index, paInt16, config_.channels, config_.sample_rate,
                                                          static_cast<unsigned long>(config_.chunk_size),
                                                          reinterpret_cast<void *>(&capture_callback),
                                                          callback_state_.get());
    }
    // Set only after the stream opened; on an exception capturing_ stays false and current_device_
    // keeps its earlier value.
    capturing_->store(true);
    current_device_ = device;
    capture_start_time_ = QDateTime::currentDateTime();
    logger()->info("Started capturing from: {}", device->name);
    return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to start capture: {}", e.what());
    // The error callback fires only for exceptions, not for the validation failures above that
    // simply return false.
    if (capture_error_callback_) capture_error_callback_(QString::fromUtf8(e.what()));
    return false;
  }
}

bool MicrophoneCaptureService::stop_capture() {
  // Returns true when not capturing, so repeated calls from shutdown and the destructor are
  // harmless.
  if (!capturing_->load()) return true;
  {
    std::lock_guard lock(stream_mutex_);
    try {
      // A close error is logged but stream_ is still reset, so the service never holds a
      // half-closed stream.
      if (stream_) stream_->close();
    } catch (const std::exception &e) {
      logger()->warn("Error closing stream: {}", e.what());
    }
    stream_.reset();
  }
  capturing_->store(false);
  // Flags are logged once per capture here instead of from the callback; only the most recent flag
  // value survives.
  if (const auto events = callback_state_->status_flag_events.load(); events > 0) {
    logger()->warn("Capture stream status: flags {:#x} reported {} times", callback_state_->last_status_flags.load(),
                   events);
  }
  logger()->info("Stopped capturing. Stats: {} chunks, {} overflows", callback_state_->chunks_captured.load(),
                 callback_state_->buffer_overflows.load());
  // Done after capturing_ is false so threads waiting in get_audio_chunk_blocking are woken.
  buffer_->wake_waiters();
  return true;
}

std::optional<QByteArray> MicrophoneCaptureService::get_audio_chunk() {
  MicrophoneChunkBuffer::Chunk chunk;
  if (!buffer_->take(chunk)) return std::nullopt;
  // Chunk size counts int16 samples, so the byte length is twice that.
  return QByteArray(reinterpret_cast<const char *>(chunk.data()), static_cast<qsizetype>(chunk.size() * 2));
}

std::optional<QByteArray> MicrophoneCaptureService::get_audio_chunk_blocking(double timeout_seconds) {
  MicrophoneChunkBuffer::Chunk chunk;
  // Negative timeouts clamp to zero and fractions of a millisecond are cut off, e.g. 0.2505 s
  // waits 250 ms.
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout_seconds) * 1000.0));
  if (!buffer_->take_blocking(chunk, timeout)) return std::nullopt;
  return QByteArray(reinterpret_cast<const char *>(chunk.data()), static_cast<qsizetype>(chunk.size() * 2));
}

QList<QByteArray> MicrophoneCaptureService::get_all_available_chunks() {
  QList<QByteArray> chunks;
  // Drains every buffered chunk at once, in the order take_all returns them.
  for (const auto &chunk : buffer_->take_all())
    chunks.append(QByteArray(reinterpret_cast<const char *>(chunk.data()), static_cast<qsizetype>(chunk.size() * 2)));
  return chunks;
}

int MicrophoneCaptureService::get_buffer_level() const { return buffer_->level(); }

// Out-of-range values are clamped, e.g. 1.5 becomes 1.0 and -0.2 becomes 0.0; the callback reads
// it on its next chunk.
void MicrophoneCaptureService::set_volume(double volume) { volume_ = std::clamp(volume, 0.0, 1.0); }

void MicrophoneCaptureService::set_muted(bool muted) {
  muted_ = muted;
  logger()->info("Microphone {}", muted ? "muted" : "unmuted");
}

bool MicrophoneCaptureService::toggle_mute() {
  // Returns the mute state after the change, read back from the atomic.
  set_muted(!muted_.load());
  return muted_.load();
}

std::optional<AudioDevice> MicrophoneCaptureService::get_current_device() const { return current_device_; }

double MicrophoneCaptureService::input_latency_seconds() const {
  std::lock_guard lock(stream_mutex_);
  // Zero when no stream is open.
  return stream_ ? stream_->input_latency_seconds() : 0.0;
}

CaptureStatistics MicrophoneCaptureService::statistics() const {
  CaptureStatistics stats;
  stats.chunks_captured = callback_state_->chunks_captured.load();
  stats.chunks_dropped = callback_state_->chunks_dropped.load();
  stats.total_bytes_captured = callback_state_->total_bytes_captured.load();
  stats.buffer_overflows = callback_state_->buffer_overflows.load();
  stats.capture_start_time = capture_start_time_;
  // A zero value means the callback never stored a time, so last_chunk_time stays empty.
  if (const qint64 last = callback_state_->last_chunk_ms.load(); last > 0)
    stats.last_chunk_time = QDateTime::fromMSecsSinceEpoch(last);
  return stats;
}

QVariantMap MicrophoneCaptureService::get_statistics() const {
  const CaptureStatistics stats = statistics();
  // Counts are read one by one from separate atomics while capture may run, so values in one map
  // can come from slightly different moments.
  return {{QStringLiteral("chunks_captured"), stats.chunks_captured},
          {QStringLiteral("chunks_dropped"), stats.chunks_dropped},
          {QStringLiteral("total_bytes_captured"), stats.total_bytes_captured},
          {QStringLiteral("buffer_overflows"), stats.buffer_overflows},
          {QStringLiteral("buffer_level"), get_buffer_level()},
          {QStringLiteral("capture_start_time"), time_text(stats.capture_start_time)},
          {QStringLiteral("last_chunk_time"), time_text(stats.last_chunk_time)},
          {QStringLiteral("is_capturing"), is_capturing()},
          {QStringLiteral("current_device"), current_device_ ? current_device_->name : QString()},
          {QStringLiteral("volume"), get_volume()},
          {QStringLiteral("muted"), is_muted()}};
}

QVariantMap MicrophoneCaptureService::get_health() const {
  // Nests the full statistics map under "statistics", so it holds the same counters as
  // get_statistics.
  return {{QStringLiteral("service_name"), service_name()},
          {QStringLiteral("status"), ondrel::to_string(status())},
          {QStringLiteral("initialized"), initialized_},
          {QStringLiteral("audio_library_available"), backend_ && backend_->has_instance()},
          {QStringLiteral("is_capturing"), is_capturing()},
          {QStringLiteral("current_device"), current_device_ ? current_device_->name : QString()},
          {QStringLiteral("buffer_level"), get_buffer_level()},
          {QStringLiteral("statistics"), get_statistics()}};
}

}  // namespace ondrel
