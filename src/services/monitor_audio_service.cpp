#include "services/monitor_audio_service.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QDateTime>
#include <portaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

std::shared_ptr<spdlog::logger> monitor_logger() { return get_logger("MonitorAudioService"); }

struct MonitorWorkerContext {
  MonitorAudioConfig config;
  std::shared_ptr<AudioBackend> backend;
  std::shared_ptr<WindowsAudioClient> client;
  std::shared_ptr<GuiThreadLink> link;
  std::function<void(const QString &, bool, const QString &)> finished;  // runs on the GUI thread
};

bool output_device_usable(PortAudioSession &session, int device_index) {
  const auto info = session.device(device_index);
  return info && info->max_output_channels > 0;
}

void run_monitor_worker(const std::shared_ptr<MonitorPlaybackTask> &task, const MonitorWorkerContext &context) {
  auto logger = monitor_logger();
  const MonitorAudioConfig &config = context.config;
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
  QString failure;
  task->mark_started();
  try {
    int device_index = -1;
    if (task->device) {
      device_index = resolve_output_device_index(session, *task->device);
    } else {
      device_index = config.default_device_index.value_or(session.default_output_device());
    }

    WavClip clip;
    try {
      clip = parse_wav_clip(task->audio_data);
    } catch (const WavFormatError &e) {
      failure = QStringLiteral("WAV parsing failed: %1").arg(e.what());
      task->mark_failed(failure);
      throw;
    }
    if (clip.has_format) {
      logger->info("WAV format: {}ch, {}Hz, {}bit", clip.channels, clip.sample_rate_hz, clip.bits_per_sample);
    } else {
      clip.channels = config.channels;
      clip.sample_rate_hz = config.sample_rate;
      clip.bits_per_sample = 16;
      logger->warn("Unsupported bit depth {}, using 16-bit", 0);
      clip.pcm.truncate(clip.pcm.size() - clip.pcm.size() % clip.bytes_per_frame());
    }

    if (!output_device_usable(session, device_index)) {
      failure = QStringLiteral("Monitor device %1 not available").arg(device_index);
      task->mark_failed(failure);
      throw std::runtime_error(failure.toStdString());
    }
    const unsigned long sample_format = sample_format_for_bits(clip.bits_per_sample);

    // Diagnostics only.
    if (context.client) {
      logger->info("Monitor device {} host API: {}", device_index, context.client->get_device_host_api_name(device_index));
      const auto [format_ok, format_error] = context.client->validate_stream_format(
          device_index, clip.sample_rate_hz, clip.channels, sample_format, false);
      if (!format_ok) logger->warn("Device {} doesn't support requested format: {}", device_index, format_error);
    }

    try {
      stream = session.open_output_stream(device_index, sample_format, clip.channels, clip.sample_rate_hz,
                                          static_cast<unsigned long>(config.chunk_size));
    } catch (const PortAudioError &stream_error) {
      logger->error("Failed to open monitor stream on device {}: {}", device_index, stream_error.what());
      const int default_index = session.default_output_device();
      QString fallback_error = QStringLiteral("no other default output device");
      if (default_index >= 0 && default_index != device_index) {
        logger->info("Attempting fallback to default output device {}", default_index);
        try {
          stream = session.open_output_stream(default_index, sample_format, clip.channels, clip.sample_rate_hz,
                                              static_cast<unsigned long>(config.chunk_size));
          device_index = default_index;
        } catch (const PortAudioError &e) {
          fallback_error = QString::fromUtf8(e.what());
        }
      }
      if (!stream) {
        logger->error("Fallback to default device also failed: {}", fallback_error);
        throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("STREAM_OPEN_FAILED"),
                          QStringLiteral("Could not open audio device for playback"),
                          QStringLiteral("Primary device %1 failed: %2. Default device fallback failed: %3")
                              .arg(device_index)
                              .arg(QString::fromUtf8(stream_error.what()), fallback_error),
                          QStringLiteral("Try selecting a different audio device in settings or check if the device "
                                         "is being used exclusively by another application"));
      }
    }

    QByteArray pcm = clip.pcm;
    if (task->volume != 1.0) {
      try {
        pcm = scale_pcm_volume(pcm, clip.bits_per_sample, task->volume);
      } catch (const std::exception &e) {
        logger->warn("Volume adjustment failed: {}, using original audio", e.what());
      }
    }
    const double duration = clip.duration_seconds();
    int peak = 0;
    if (clip.bits_per_sample == 16) {
      const auto *samples = reinterpret_cast<const unsigned char *>(pcm.constData());
      for (qsizetype i = 0; i + 1 < std::min<qsizetype>(pcm.size(), 4096); i += 2) {
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<qint16>(samples[i] | (samples[i + 1] << 8)))));
      }
    }
    logger->info("Monitor clip: {} bytes, {:.2f} s, peak of first block {:.1f}%", pcm.size(), duration,
                 peak * 100.0 / 32768.0);
    if (clip.bits_per_sample == 16 && peak == 0) logger->warn("Audio data has ZERO peak volume - audio may be silent!");

    settle_gate(true);
    const int frame_bytes = clip.bytes_per_frame();
    const qsizetype chunk_bytes = std::max(frame_bytes, (config.buffer_size / frame_bytes) * frame_bytes);
    const double limit_seconds = duration + config.timeout_seconds;
    failure = write_clip(*task, *stream, pcm, chunk_bytes, limit_seconds, QStringLiteral("Monitor"));
    stream->close();  // plays out what is buffered
    if (task->mark_completed()) logger->info("Monitor audio playback completed for {}", task->playback_id);
  } catch (const OndrelError &e) {
    logger->error("Monitor playback {} failed: {}", task->playback_id, e.technical_details);
    failure = QStringLiteral("Playback error: %1").arg(e.user_message);
    task->mark_failed(failure);
  } catch (const std::exception &e) {
    if (failure.isEmpty()) {
      failure = QStringLiteral("Playback error: %1").arg(e.what());
      task->mark_failed(failure);
    }
    logger->error("Monitor playback {} failed: {}", task->playback_id, failure);
  }
  settle_gate(false);
  if (stream) {
    try {
      stream.reset();
    } catch (...) {
      logger->warn("Closing the monitor stream failed");
    }
  }
  const bool completed = task->status() == PlaybackStatus::COMPLETED;
  const QString error = task->status() == PlaybackStatus::FAILED ? task->error_message() : QString();
  task->notify_worker_ended();
  const QString task_id = task->playback_id;
  auto finished = context.finished;
  context.link->post([finished, task_id, completed, error] { finished(task_id, completed, error); });
}

}  // namespace

MonitorAudioService::MonitorAudioService(std::shared_ptr<AppSettings> settings, QObject *parent)
    : BaseService(QStringLiteral("MonitorAudioService"), "MonitorAudioService", parent),
      settings_(std::move(settings)),
      gui_link_(std::make_shared<GuiThreadLink>(this)) {}

MonitorAudioService::~MonitorAudioService() {
  gui_link_->cut();  // the task table tells running workers to stop
}

QCoro::Task<bool> MonitorAudioService::start() {
  _update_status(ServiceStatus::STARTING);
  try {
    // Initialising the audio library probes every device: keep it off the GUI thread.
    auto prepared = co_await executor_.run([] {
      auto backend = std::make_shared<AudioBackend>();
      backend->pa_instance();
      auto client = std::make_shared<WindowsAudioClient>(false);
      client->log_audio_system_info();
      return std::make_pair(backend, client);
    });
    backend_ = prepared.first;
    audio_client_ = prepared.second;
    auto &session = backend_->pa_instance();
    const int default_index = config_.default_device_index.value_or(session.default_output_device());
    if (!validate_monitor_device(default_index)) {
      logger()->warn("Default monitor device {} not available", default_index);
    }
    load_device_from_settings();
    initialized_ = true;
    _update_status(ServiceStatus::RUNNING);
    logger()->info("MonitorAudioService initialized successfully");
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to initialize MonitorAudioService: {}", e.what());
    _update_status(ServiceStatus::ERROR);
    co_return false;
  }
}

QCoro::Task<bool> MonitorAudioService::stop() {
  try {
    for (const auto &id : tasks_.ids()) stop_monitor_playback(id);
    stop_streaming_session();
    // A stream still in use keeps the audio library alive until it closes.
    if (audio_client_) audio_client_->close();
    if (backend_) backend_->terminate();
    initialized_ = false;
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to shut down MonitorAudioService: {}", e.what());
    co_return false;
  }
}

QCoro::Task<HealthResult> MonitorAudioService::health_check() {
  try {
    if (!initialized_) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QStringLiteral("Monitor audio service is not initialized"))};
    }
    if (current_monitor_device_) {
      auto &session = backend_->pa_instance();
      int index = -1;
      try {
        index = resolve_output_device_index(session, *current_monitor_device_);
      } catch (const std::exception &) {
      }
      if (!validate_monitor_device(index)) {
        co_return HealthResult{
            false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("CONFIGURED_DEVICE_UNAVAILABLE"),
                               QStringLiteral("Configured monitor device '%1' is not available")
                                   .arg(current_monitor_device_->name))};
      }
    } else if (enumerate_monitor_devices().isEmpty()) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("NO_MONITOR_DEVICES"),
                                                QStringLiteral("No monitor audio devices available"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

bool MonitorAudioService::validate_monitor_device(int device_index) const {
  if (!backend_ || !backend_->has_instance()) return false;
  return output_device_usable(backend_->pa_instance(), device_index);
}

void MonitorAudioService::load_device_from_settings() {
  try {
    if (!settings_ || !settings_->monitor_device_id || settings_->monitor_device_id->isEmpty()) return;
    for (const auto &device : enumerate_monitor_devices()) {
      if (device.device_id == *settings_->monitor_device_id) {
        current_monitor_device_ = device;
        logger()->info("Loaded monitor device from settings: {}", device.name);
        return;
      }
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to load monitor device from settings: {}", e.what());
  }
}

QList<AudioDevice> MonitorAudioService::enumerate_monitor_devices() {
  QList<AudioDevice> devices;
  if (!backend_ || !backend_->has_instance()) return devices;
  const auto infos = backend_->pa_instance().devices();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].max_output_channels <= 0) continue;
    const QString name = infos[i].name.isEmpty() ? QStringLiteral("Device %1").arg(i) : infos[i].name;
    devices << AudioDevice(QString::number(i), name, DeviceType::OUTPUT);
  }
  logger()->info("Found {} monitor devices", devices.size());
  return devices;
}

std::shared_ptr<MonitorPlaybackTask> MonitorAudioService::play_monitor_audio(const QByteArray &audio_data,
                                                                             std::optional<AudioDevice> device,
                                                                             double volume,
                                                                             std::shared_ptr<StartGate> start_gate) {
  if (!initialized_) {
    logger()->error("MonitorAudioService not initialized");
    return {};
  }
  try {
    std::optional<AudioDevice> target = device ? device : current_monitor_device_;
    if (!target) {
      // No choice made: the system's default output, as the user has set it up.
      const int default_index = config_.default_device_index.value_or(backend_->pa_instance().default_output_device());
      if (!validate_monitor_device(default_index)) {
        const auto listed = enumerate_monitor_devices();
        if (listed.isEmpty()) {
          logger()->error("No monitor devices available");
          return {};
        }
        target = listed.front();
      }
    }
    if (device) current_monitor_device_ = device;
    const QString task_id = tasks_.next_id(QStringLiteral("monitor"));
    auto task = std::make_shared<MonitorPlaybackTask>(task_id, audio_data, target, volume);
    task->start_gate = std::move(start_gate);
    MonitorWorkerContext context{config_, backend_, audio_client_, gui_link_,
                                 [this](const QString &id, bool completed, const QString &error) {
                                   on_worker_finished(id, completed, error);
                                 }};
    if (!tasks_.launch(task, QStringLiteral("Monitor-") + task_id.left(8),
                       [task, context] { run_monitor_worker(task, context); }))
      return task;
    logger()->info("Started monitor audio playback task {}", task_id);
    return task;
  } catch (const std::exception &e) {
    logger()->error("Failed to start monitor playback: {}", e.what());
    return {};
  }
}

void MonitorAudioService::on_worker_finished(const QString &task_id, bool completed, const QString &error) {
  tasks_.finish(task_id, completed, error);
  if (completed) {
    Q_EMIT playback_completed(task_id);
  } else if (!error.isEmpty()) {
    Q_EMIT playback_failed(task_id, error);
  }
}

bool MonitorAudioService::stop_monitor_playback(const QString &task_id) {
  if (!tasks_.stop(task_id)) return false;
  logger()->info("Stopped monitor audio playback {}", task_id);
  return true;
}

QVariantMap MonitorAudioService::get_health() {
  QVariantMap health;
  health[QStringLiteral("service_name")] = service_name();
  health[QStringLiteral("status")] = ondrel::to_string(status());
  health[QStringLiteral("initialized")] = initialized_;
  health[QStringLiteral("audio_library_available")] = true;
  health[QStringLiteral("active_tasks")] = tasks_.size();
  health[QStringLiteral("current_device")] = current_monitor_device_ ? current_monitor_device_->name : QString();
  bool default_available = false;
  if (backend_ && backend_->has_instance()) {
    default_available =
        validate_monitor_device(config_.default_device_index.value_or(backend_->pa_instance().default_output_device()));
  }
  health[QStringLiteral("default_device_available")] = default_available;
  return health;
}

std::optional<QString> MonitorAudioService::start_streaming_session(std::optional<AudioDevice> device,
                                                                    int sample_rate, int channels, int sample_width) {
  if (!initialized_) {
    logger()->error("MonitorAudioService not initialized");
    return std::nullopt;
  }
  try {
    auto &session = backend_->pa_instance();
    const std::optional<AudioDevice> target = device ? device : current_monitor_device_;
    auto choose_device = [&]() -> std::optional<int> {
      return target ? resolve_output_device_index(session, *target)
                    : config_.default_device_index.value_or(session.default_output_device());
    };
    return streaming_.open(session, choose_device, sample_rate, channels, sample_width,
                           static_cast<unsigned long>(config_.chunk_size), tasks_.next_id(QStringLiteral("stream")));
  } catch (const std::exception &e) {
    logger()->error("Failed to start streaming session: {}", e.what());
    return std::nullopt;
  }
}

bool MonitorAudioService::play_audio_chunk(const QByteArray &audio_data, bool is_final) {
  return streaming_.write(audio_data, is_final);
}

bool MonitorAudioService::stop_streaming_session() { return streaming_.stop(); }

bool MonitorAudioService::is_streaming_active() { return streaming_.is_active(); }

}  // namespace ondrel
