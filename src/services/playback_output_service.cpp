#include "services/playback_output_service.h"

#include <algorithm>
#include <cmath>

#include <portaudio.h>

#include "models/device_lookup.h"
#include "services/cable_speech_bus.h"
#include "services/stream_open_diagnosis.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// What a worker needs, copied so that it never touches the service (which may
// be gone before the worker ends).
struct WorkerContext {
  PlaybackRole role;
  PlaybackOutputConfig config;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<AudioBackend> backend;
  std::shared_ptr<WindowsAudioClient> client;
  std::shared_ptr<GuiThreadLink> link;
  std::shared_ptr<CableSpeechBus> speech_bus;
  std::function<void(const QString &)> started;                          // runs on the GUI thread
  std::function<void(const QString &, bool, const QString &)> finished;  // runs on the GUI thread
};

bool check_device(const PlaybackRole &role, spdlog::logger &logger, PortAudioSession &session, int device_index) {
  const auto info = session.device(device_index);
  if (!info) return false;
  if (role.describes_checked_device) {
    logger.info("Virtual device {}: '{}', {} output / {} input channels, {} Hz", device_index, info->name,
                info->max_output_channels, info->max_input_channels, info->default_sample_rate);
  }
  if (info->max_output_channels <= 0) {
    if (role.describes_checked_device)
      logger.warn("Device {} has no output channels - cannot be used as virtual microphone", device_index);
    return false;
  }
  const QString lower = info->name.toLower();
  if (role.describes_checked_device && lower.contains(QLatin1String("cable")) &&
      !lower.contains(QLatin1String("cable input"))) {
    logger.warn("Device {} appears to be CABLE Output - you need CABLE Input for virtual microphone", device_index);
  }
  return true;
}

OndrelError open_failure(const PlaybackRole &role, spdlog::logger &logger, PortAudioSession &session,
                         int device_index, const PortAudioError &error, const PcmFormat &format,
                         const QString &fallback_error) {
  const QString error_text = QString::fromUtf8(error.what());
  if (!role.diagnoses_open_failure) {
    return OndrelError(ErrorSeverity::ERROR, QStringLiteral("STREAM_OPEN_FAILED"),
                       QStringLiteral("Could not open audio device for playback"),
                       QStringLiteral("Primary device %1 failed: %2. Default device fallback failed: %3")
                           .arg(device_index)
                           .arg(error_text, fallback_error),
                       QStringLiteral("Try selecting a different audio device in settings or check if the device "
                                      "is being used exclusively by another application"));
  }
  const auto info = session.device(device_index);
  const QString device_name = info ? info->name : QStringLiteral("Unknown");
  logger.error("  Error Code: {}", error.code());
  const auto diagnosis = diagnose_stream_open_failure(error.code(), error_text, device_name, format.sample_rate_hz,
                                                      format.bits_per_sample, format.channels);
  if (!diagnosis.diagnosis.isEmpty()) logger.error("{}", diagnosis.diagnosis);
  for (const auto &line : diagnosis.guidance) logger.info("  Solution: {}", line);
  return OndrelError(ErrorSeverity::ERROR, QStringLiteral("STREAM_OPEN_FAILED"), diagnosis.user_message,
                     QStringLiteral("Device %1 (%2): %3").arg(device_index).arg(device_name, error_text),
                     diagnosis.guidance.join(QStringLiteral(" • ")));
}

int peak_percent_of_first_block(const QByteArray &pcm, int bits_per_sample) {
  if (bits_per_sample != 16) return -1;
  const auto *bytes = reinterpret_cast<const unsigned char *>(pcm.constData());
  int peak = 0;
  for (qsizetype i = 0; i + 1 < std::min<qsizetype>(pcm.size(), 4096); i += 2) {
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<qint16>(bytes[i] | (bytes[i + 1] << 8)))));
  }
  return peak;
}

// The PCM a task plays: its own feed, or its WAV clip parsed into one.
std::shared_ptr<PcmFeed> feed_for(const PlaybackTask &task, const WorkerContext &context, QString &failure) {
  if (task.feed) return task.feed;
  WavClip clip;
  try {
    clip = parse_wav_clip(task.audio_data);
  } catch (const WavFormatError &e) {
    failure = QStringLiteral("WAV parsing failed: %1").arg(e.what());
    throw;
  }
  if (clip.has_format) {
    context.logger->info("WAV format: {}ch, {}Hz, {}bit", clip.channels, clip.sample_rate_hz, clip.bits_per_sample);
  } else {
    clip.channels = context.config.channels;
    clip.sample_rate_hz = context.config.sample_rate;
    clip.bits_per_sample = 16;
    context.logger->warn("Unsupported bit depth {}, using 16-bit", 0);
    clip.pcm.truncate(clip.pcm.size() - clip.pcm.size() % clip.bytes_per_frame());
  }
  const int peak = peak_percent_of_first_block(clip.pcm, clip.bits_per_sample);
  context.logger->info("{} clip: {} bytes, {:.2f} s, peak of first block {:.1f}%", context.role.output_label,
                       clip.pcm.size(), clip.duration_seconds(), std::max(0, peak) * 100.0 / 32768.0);
  if (peak == 0) context.logger->warn("Audio data has ZERO peak volume - audio may be silent!");
  return std::make_shared<PcmFeed>(PcmFormat{clip.sample_rate_hz, clip.channels, clip.bits_per_sample},
                                   std::move(clip.pcm));
}

void run_worker(const std::shared_ptr<PlaybackTask> &task, const WorkerContext &context) {
  const PlaybackRole &role = context.role;
  auto &logger = *context.logger;
  auto &session = context.backend->pa_instance();
  std::unique_ptr<PortAudioOutputStream> stream;
  bool gate_settled = false;
  auto settle_gate = [&](bool arrived) {
    if (gate_settled || !task->start_gate) return;
    gate_settled = true;
    if (arrived) {
      task->start_gate->arrive_and_wait();
    } else {
      task->start_gate->withdraw();
    }
  };
  auto stopping = [&task] { return task->status() == PlaybackStatus::STOPPED; };
  QString failure;
  task->mark_started();
  try {
    const auto feed = feed_for(*task, context, failure);
    // Streamed speech whose format is known beforehand opens its stream at
    // once, while the first sentence is being made; otherwise the stream
    // opens once the first audio exists.
    const auto format = feed->wait_format(stopping);
    if (!format) {
      if (!stopping()) task->set_status(PlaybackStatus::STOPPED);  // nothing was ever given to play
      throw std::runtime_error("no audio");
    }
    // While the microphone passes into this cable, speech joins that flow
    // instead of opening a stream of its own.
    std::unique_ptr<CableSpeechBus::Source> cable_flow;
    if (context.speech_bus && format->bits_per_sample == 16) cable_flow = context.speech_bus->open_source(task->device);
    if (cable_flow) {
      logger.info("{} playback {} joins the microphone's flow into the cable", role.output_label, task->playback_id);
      if (context.started) {
        task->on_first_write = [link = context.link, started = context.started, id = task->playback_id] {
          link->post([started, id] { started(id); });
        };
      }
      settle_gate(true);
      failure = write_feed_to_bus(*task, *cable_flow, *feed, context.speech_bus->sample_rate_hz(),
                                  context.config.timeout_seconds);
      cable_flow.reset();
      if (feed->size() == 0 && task->status() == PlaybackStatus::PLAYING) task->set_status(PlaybackStatus::STOPPED);
    } else {
      // Found only now: a device may have come or gone since the request was
      // planned, and the audio library's list (and its numbering) with it.
      int device_index = context.config.default_device_index.value_or(session.default_output_device());
      if (task->device) {
        device_index = resolve_output_device_index(session, *task->device);
      } else if (role.warns_without_device) {
        logger.warn("No device specified in task, using default");
      }
      if (!check_device(role, logger, session, device_index)) {
        failure = task->device && device_index < 0
                      ? QStringLiteral("'%1' is no longer available").arg(task->device->name)
                      : QString::fromUtf8(role.device_unavailable).arg(device_index);
        throw std::runtime_error(failure.toStdString());
      }
      bool format_supported = true;
      const unsigned long sample_format = sample_format_for_bits(format->bits_per_sample, &format_supported);
      if (!format_supported) logger.warn("Unsupported bit depth {}, using 16-bit", format->bits_per_sample);

      if (role.logs_stream_diagnostics && context.client) {
        logger.info("{} device {} host API: {}", role.output_label, device_index,
                    context.client->get_device_host_api_name(device_index));
        const auto [format_ok, format_error] = context.client->validate_stream_format(
            device_index, format->sample_rate_hz, format->channels, sample_format, false);
        if (!format_ok) logger.warn("Device {} doesn't support requested format: {}", device_index, format_error);
      }

      const auto frames_per_buffer = static_cast<unsigned long>(context.config.chunk_size);
      try {
        stream = session.open_output_stream(device_index, sample_format, format->channels, format->sample_rate_hz,
                                            frames_per_buffer, &role.stream_label);
      } catch (const PortAudioError &stream_error) {
        logger.error("Failed to open {} stream on device {}: {}", QString::fromUtf8(role.output_label).toLower(),
                     device_index, stream_error.what());
        QString fallback_error = QStringLiteral("no other default output device");
        const int default_index = session.default_output_device();
        if (role.falls_back_to_default_output && default_index >= 0 && default_index != device_index) {
          logger.info("Attempting fallback to default output device {}", default_index);
          try {
            stream = session.open_output_stream(default_index, sample_format, format->channels, format->sample_rate_hz,
                                                frames_per_buffer, &role.stream_label);
            device_index = default_index;
          } catch (const PortAudioError &e) {
            fallback_error = QString::fromUtf8(e.what());
          }
        }
        if (!stream) {
          if (role.falls_back_to_default_output) logger.error("Fallback to default device also failed: {}", fallback_error);
          throw open_failure(role, logger, session, device_index, stream_error, *format, fallback_error);
        }
      }

      std::function<QByteArray(const QByteArray &)> transform;
      // The user's volume where the role applies it, and the room some recorders
      // of the device need (a mono recorder of a stereo PipeWire sink adds the
      // channels up: speech at full level would clip there).
      const double gain = (role.scales_volume ? task->volume : 1.0) * stream->headroom_gain();
      if (stream->headroom_gain() != 1.0) {
        logger.info("{} plays {:.1f} dB lower: recorders of this device may add its channels up",
                    role.output_label, -20.0 * std::log10(stream->headroom_gain()));
      }
      if (gain != 1.0) {
        transform = [&logger, bits = format->bits_per_sample, volume = gain](const QByteArray &pcm) {
          try {
            return scale_pcm_volume(pcm, bits, volume);
          } catch (const std::exception &e) {
            logger.warn("Volume adjustment failed: {}, using original audio", e.what());
            return pcm;
          }
        };
      }
      if (context.started) {
        task->on_first_write = [link = context.link, started = context.started, id = task->playback_id] {
          link->post([started, id] { started(id); });
        };
      }
      settle_gate(true);
      const int frame_bytes = format->bytes_per_frame();
      const qsizetype block_bytes = std::max(frame_bytes, (context.config.buffer_size / frame_bytes) * frame_bytes);
      // A device that the sound server takes away and gives back (a cable
      // reloaded) is used again as soon as it is back.
      StreamReopener reopen = [&session, device_index, sample_format, channels = format->channels,
                               rate = format->sample_rate_hz, frames_per_buffer,
                               label = role.stream_label]() -> std::unique_ptr<PortAudioOutputStream> {
        try {
          return session.open_output_stream(device_index, sample_format, channels, rate, frames_per_buffer, &label);
        } catch (const std::exception &) {
          return nullptr;
        }
      };
      failure = write_feed(*task, stream, *feed, block_bytes, context.config.timeout_seconds, transform,
                           QString::fromUtf8(role.output_label), reopen);
      // A feed opened ahead of its audio and closed without any: nothing played.
      if (feed->size() == 0 && task->status() == PlaybackStatus::PLAYING) task->set_status(PlaybackStatus::STOPPED);
      if (stream && task->status() == PlaybackStatus::PLAYING) {
        stream->close();  // plays out what is buffered
      } else if (stream && task->status() == PlaybackStatus::STOPPED) {
        stream->abort();  // stopped while playing out: silence now
      }
    }
    if (task->mark_completed()) logger.info("{} playback completed for {}", role.output_label, task->playback_id);
  } catch (const OndrelError &e) {
    logger.error("{} playback {} failed: {}", role.output_label, task->playback_id, e.technical_details);
    failure = QStringLiteral("Playback error: %1").arg(e.user_message);
    task->mark_failed(failure);
  } catch (const std::exception &e) {
    if (task->status() != PlaybackStatus::STOPPED) {
      if (failure.isEmpty()) failure = QStringLiteral("Playback error: %1").arg(e.what());
      task->mark_failed(failure);
      logger.error("{} playback {} failed: {}", role.output_label, task->playback_id, failure);
    }
  }
  settle_gate(false);
  try {
    stream.reset();
  } catch (...) {
    logger.warn("Closing the {} stream failed", role.output_label);
  }
  const bool completed = task->status() == PlaybackStatus::COMPLETED;
  const QString error = task->status() == PlaybackStatus::FAILED ? task->error_message() : QString();
  task->notify_worker_ended();
  const QString task_id = task->playback_id;
  auto finished = context.finished;
  context.link->post([finished, task_id, completed, error] { finished(task_id, completed, error); });
}

}  // namespace

PlaybackOutputService::PlaybackOutputService(PlaybackRole role, std::shared_ptr<AppSettings> settings,
                                             QObject *parent)
    : BaseService(QString::fromUtf8(role.service_name), role.service_name, parent),
      role_(role),
      executor_(QString::fromUtf8(role.service_name), 1),
      gui_link_(std::make_shared<GuiThreadLink>(this)),
      settings_(std::move(settings)) {}

PlaybackOutputService::~PlaybackOutputService() {
  gui_link_->cut();  // the task table tells running workers to stop
}

QCoro::Task<bool> PlaybackOutputService::start() {
  _update_status(ServiceStatus::STARTING);
  try {
    // Initialising the audio library probes every device: keep it off the GUI thread.
    const bool with_client = role_.logs_stream_diagnostics;
    auto prepare = [with_client] {
      auto backend = std::make_shared<AudioBackend>();
      backend->pa_instance();
      std::shared_ptr<WindowsAudioClient> client;
      if (with_client) {
        client = std::make_shared<WindowsAudioClient>(false);
        client->log_audio_system_info();
      }
      return std::make_pair(backend, client);
    };
    auto prepared = co_await executor_.run(prepare);
    backend_ = prepared.first;
    audio_client_ = prepared.second;
    on_backend_ready();
    initialized_ = true;
    _update_status(ServiceStatus::RUNNING);
    logger()->info("{} initialized successfully", service_name());
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to initialize {}: {}", service_name(), e.what());
    _update_status(ServiceStatus::ERROR);
    co_return false;
  }
}

QCoro::Task<bool> PlaybackOutputService::stop() {
  try {
    for (const auto &id : tasks_.ids()) stop_playback(id);
    // A stream still in use keeps the audio library alive until it closes.
    if (audio_client_) audio_client_->close();
    if (backend_) backend_->terminate();
    initialized_ = false;
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to shut down {}: {}", service_name(), e.what());
    co_return false;
  }
}

bool PlaybackOutputService::device_usable(int device_index) const {
  if (!has_backend()) {
    if (role_.describes_checked_device) logger()->warn("No audio library instance for the virtual microphone");
    return false;
  }
  return check_device(role_, *logger(), backend_->pa_instance(), device_index);
}

std::vector<std::pair<int, AudioDeviceInfo>> PlaybackOutputService::output_devices() const {
  std::vector<std::pair<int, AudioDeviceInfo>> outputs;
  if (!has_backend()) return outputs;
  const auto infos = backend_->pa_instance().devices();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].max_output_channels > 0) outputs.emplace_back(static_cast<int>(i), infos[i]);
  }
  return outputs;
}

std::shared_ptr<PlaybackTask> PlaybackOutputService::play_clip(const QByteArray &audio_data,
                                                               std::optional<AudioDevice> device, double volume,
                                                               std::shared_ptr<StartGate> start_gate) {
  if (!initialized_) {
    logger()->error("{} not initialized", service_name());
    return {};
  }
  if (!accepts_clip(audio_data)) return {};
  return launch(audio_data, nullptr, std::move(device), volume, std::move(start_gate));
}

std::shared_ptr<PlaybackTask> PlaybackOutputService::play_feed(std::shared_ptr<PcmFeed> feed,
                                                               std::optional<AudioDevice> device, double volume,
                                                               std::shared_ptr<StartGate> start_gate) {
  if (!initialized_) {
    logger()->error("{} not initialized", service_name());
    return {};
  }
  return launch({}, std::move(feed), std::move(device), volume, std::move(start_gate));
}

std::shared_ptr<PlaybackTask> PlaybackOutputService::launch(const QByteArray &audio_data,
                                                            std::shared_ptr<PcmFeed> feed,
                                                            std::optional<AudioDevice> device, double volume,
                                                            std::shared_ptr<StartGate> start_gate) {
  try {
    bool refuse = false;
    const std::optional<AudioDevice> target = clip_device(device, refuse);
    if (refuse) return {};
    const QString task_id = tasks_.next_id(QString::fromUtf8(role_.task_prefix));
    auto task = std::make_shared<PlaybackTask>(task_id, audio_data, target, volume);
    task->start_gate = std::move(start_gate);
    task->feed = std::move(feed);
    QPointer<PlaybackOutputService> self(this);
    WorkerContext context{role_, role_.config, logger(), backend_, audio_client_, gui_link_, speech_bus_,
                          [self](const QString &id) {
                            if (self) Q_EMIT self->playback_started(id);
                          },
                          [self](const QString &id, bool completed, const QString &error) {
                            if (self) self->on_worker_finished(id, completed, error);
                          }};
    if (!tasks_.launch(task, QString::fromUtf8(role_.thread_prefix) + task_id.left(8),
                       [task, context] { run_worker(task, context); }))
      return task;
    logger()->info("Started {} playback task {}", QString::fromUtf8(role_.output_label).toLower(), task_id);
    return task;
  } catch (const std::exception &e) {
    logger()->error("Failed to start {} playback: {}", QString::fromUtf8(role_.output_label).toLower(), e.what());
    return {};
  }
}

void PlaybackOutputService::on_worker_finished(const QString &task_id, bool completed, const QString &error) {
  tasks_.finish(task_id, completed, error);
  if (completed) {
    Q_EMIT playback_completed(task_id);
  } else if (!error.isEmpty()) {
    Q_EMIT playback_failed(task_id, error);
  }
  const PlaybackStatus status =
      completed ? PlaybackStatus::COMPLETED : (error.isEmpty() ? PlaybackStatus::STOPPED : PlaybackStatus::FAILED);
  Q_EMIT playback_ended(task_id, status, error);
}

bool PlaybackOutputService::stop_playback(const QString &task_id) {
  if (!tasks_.stop(task_id)) return false;
  logger()->info("Stopped {} playback {}", QString::fromUtf8(role_.output_label).toLower(), task_id);
  return true;
}

void PlaybackOutputService::stop_all() {
  for (const auto &id : tasks_.ids()) stop_playback(id);
}

int PlaybackOutputService::default_device_index() const {
  if (role_.config.default_device_index) return *role_.config.default_device_index;
  return has_backend() ? session().default_output_device() : -1;
}

void PlaybackOutputService::on_backend_ready() {
  const int default_index = default_device_index();
  if (!device_usable(default_index)) {
    logger()->warn("Default {} {} not available",
                   role_.role == OutputRole::SPEAKERS ? "monitor device" : "virtual device", default_index);
  }
  // The cable's device is set by the coordinator; the speakers find their own.
  if (role_.role != OutputRole::SPEAKERS || !settings_) return;
  try {
    const StoredDevice stored = StoredDevice::of(*settings_, DeviceRole::MONITOR);
    if (stored.id.isEmpty() && stored.name.isEmpty()) return;
    if (auto found = find_stored_device(enumerate_devices(), stored, DeviceRole::MONITOR).device) {
      current_device_ = found;
      logger()->info("Loaded monitor device from settings: {}", found->name);
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to load monitor device from settings: {}", e.what());
  }
}

QCoro::Task<HealthResult> PlaybackOutputService::health_check() {
  try {
    if (!is_initialized()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QString::fromUtf8(role_.not_initialized))};
    }
    if (role_.role == OutputRole::CABLE) {
      // No cable is chosen by default; a chosen one is checked when it plays.
      const int default_index = default_device_index();
      if (default_index != -1 && !device_usable(default_index)) {
        co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("DEFAULT_DEVICE_UNAVAILABLE"),
                                                  QStringLiteral("Default virtual microphone device is not available"))};
      }
      co_return HealthResult{true, std::nullopt};
    }
    if (current_device_) {
      int index = -1;
      try {
        index = resolve_output_device_index(session(), *current_device_);
      } catch (const std::exception &) {
      }
      if (!device_usable(index)) {
        co_return HealthResult{
            false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("CONFIGURED_DEVICE_UNAVAILABLE"),
                               QStringLiteral("Configured monitor device '%1' is not available").arg(current_device_->name))};
      }
    } else if (enumerate_devices().isEmpty()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("NO_MONITOR_DEVICES"),
                                                QStringLiteral("No monitor audio devices available"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

QList<AudioDevice> PlaybackOutputService::enumerate_devices() {
  QList<AudioDevice> devices;
  for (const auto &[index, info] : output_devices()) {
    const QString name = info.name.isEmpty() ? QStringLiteral("Device %1").arg(index) : info.name;
    if (!role_.lists_virtual_devices_only) {
      devices << AudioDevice(QString::number(index), name, DeviceType::OUTPUT);
      continue;
    }
    if (!AudioDevice::is_virtual_device_by_name(info.name)) continue;
    const QString lower = info.name.toLower();
    VirtualDeviceDriver driver = VirtualDeviceDriver::UNKNOWN_VIRTUAL;
    if (lower.contains(QLatin1String("voicemeeter"))) {
      driver = VirtualDeviceDriver::VOICEMEETER;
    } else if (lower.contains(QLatin1String("vb-audio")) || lower.contains(QLatin1String("cable"))) {
      driver = VirtualDeviceDriver::VB_CABLE;
    }
    devices << AudioDevice(QString::number(index), name, DeviceType::VIRTUAL, false, true, std::nullopt, std::nullopt,
                           driver);
  }
  logger()->info("Found {} {}", devices.size(), role_.device_list_name);
  return devices;
}

bool PlaybackOutputService::accepts_clip(const QByteArray &audio_data) {
  if (!role_.accepts_wav_only || validate_wav_data(audio_data)) return true;
  const OndrelError error(ErrorSeverity::ERROR, QStringLiteral("INVALID_AUDIO_DATA"),
                          QStringLiteral("Audio data is not valid WAV format"),
                          QStringLiteral("Virtual microphone requires valid WAV data"));
  logger()->error("Failed to start virtual microphone playback: {}", error.user_message);
  return false;
}

std::optional<AudioDevice> PlaybackOutputService::clip_device(const std::optional<AudioDevice> &given, bool &refuse) {
  if (role_.plays_given_device_only) return given;  // no fallback to another endpoint
  std::optional<AudioDevice> target = given ? given : current_device_;
  if (!target && !device_usable(default_device_index())) {
    // No choice made and no usable default: the first listed output.
    const auto listed = enumerate_devices();
    if (listed.isEmpty()) {
      logger()->error("No {} available", role_.device_list_name);
      refuse = true;
      return std::nullopt;
    }
    target = listed.front();
  }
  if (given) current_device_ = given;
  return target;
}

QVariantMap PlaybackOutputService::get_health() {
  QVariantMap health;
  health[QStringLiteral("service_name")] = service_name();
  health[QStringLiteral("status")] = ondrel::to_string(status());
  health[QStringLiteral("initialized")] = is_initialized();
  health[QStringLiteral("audio_library_available")] = true;
  health[QStringLiteral("active_tasks")] = active_task_count();
  if (role_.role == OutputRole::SPEAKERS)
    health[QStringLiteral("current_device")] = current_device_ ? current_device_->name : QString();
  const int default_index = default_device_index();
  health[QStringLiteral("default_device_available")] = default_index >= 0 && has_backend() && device_usable(default_index);
  return health;
}

}  // namespace ondrel
