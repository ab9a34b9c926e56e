#include "services/virtual_microphone_service.h"

#include <algorithm>
#include <thread>

#include <QDateTime>
#include <portaudio.h>

#include "utils/logging.h"

namespace ondrel {

namespace {

std::shared_ptr<spdlog::logger> virtual_logger() { return get_logger("VirtualMicrophoneService"); }

struct VirtualWorkerContext {
  VirtualMicrophoneConfig config;
  std::shared_ptr<AudioBackend> backend;
  std::shared_ptr<GuiThreadLink> link;
  std::function<void(const QString &, bool, const QString &)> finished;
};

bool check_virtual_device(PortAudioSession &session, int device_index) {
  auto logger = virtual_logger();
  const auto info = session.device(device_index);
  if (!info) return false;
  logger->info("Virtual device {}: '{}', {} output / {} input channels, {} Hz", device_index, info->name,
               info->max_output_channels, info->max_input_channels, info->default_sample_rate);
  if (info->max_output_channels <= 0) {
    logger->warn("Device {} has no output channels - cannot be used as virtual microphone", device_index);
    return false;
  }
  const QString lower = info->name.toLower();
  if (lower.contains(QLatin1String("cable")) && !lower.contains(QLatin1String("cable input"))) {
    logger->warn("Device {} appears to be CABLE Output - you need CABLE Input for virtual microphone", device_index);
  }
  return true;
}

void run_virtual_worker(const std::shared_ptr<VirtualPlaybackTask> &task, const VirtualWorkerContext &context) {
  auto logger = virtual_logger();
  const VirtualMicrophoneConfig &config = context.config;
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
    int device_index = config.default_device_index;
    if (task->device) {
      device_index = resolve_output_device_index(session, *task->device);
    } else {
      logger->warn("No device specified in task, using default");
    }
    WavClip clip;
    try {
      clip = parse_wav_clip(task->audio_data);
    } catch (const WavFormatError &e) {
      failure = QStringLiteral("WAV parsing failed: %1").arg(e.what());
      task->mark_failed(failure);
      throw;
    }
    if (!clip.has_format) {
      clip.channels = config.channels;
      clip.sample_rate_hz = config.sample_rate;
      clip.bits_per_sample = 16;
      clip.pcm.truncate(clip.pcm.size() - clip.pcm.size() % clip.bytes_per_frame());
    }
    if (!check_virtual_device(session, device_index)) {
      failure = QStringLiteral("Virtual device %1 not available").arg(device_index);
      task->mark_failed(failure);
      throw std::runtime_error(failure.toStdString());
    }
    const unsigned long sample_format = sample_format_for_bits(clip.bits_per_sample);
    try {
      stream = session.open_output_stream(device_index, sample_format, clip.channels, clip.sample_rate_hz,
                                          static_cast<unsigned long>(config.chunk_size));
      logger->info("Successfully opened virtual microphone stream for device {} ({}ch, {}Hz, {}-bit)", device_index,
                   clip.channels, clip.sample_rate_hz, clip.bits_per_sample);
    } catch (const PortAudioError &e) {
      const auto info = session.device(device_index);
      const QString device_name = info ? info->name : QStringLiteral("Unknown");
      const QString error_text = QString::fromUtf8(e.what());
      logger->error("Failed to open virtual microphone stream on device {}: {}", device_index, error_text);
      logger->error("  Error Code: {}", e.code());
      const auto diagnosis = diagnose_stream_open_failure(e.code(), error_text, device_name, clip.sample_rate_hz,
                                                          clip.bits_per_sample, clip.channels);
      if (!diagnosis.diagnosis.isEmpty()) logger->error("{}", diagnosis.diagnosis);
      for (const auto &line : diagnosis.guidance) logger->info("  Solution: {}", line);
      // No fallback to another output: speech meant for a call must never
      // come out of the user's speakers instead.
      failure = QStringLiteral("Playback error: %1").arg(diagnosis.user_message);
      task->mark_failed(failure);
      throw OndrelError(ErrorSeverity::ERROR, QStringLiteral("STREAM_OPEN_FAILED"), diagnosis.user_message,
                        QStringLiteral("Device %1 (%2): %3").arg(device_index).arg(device_name, error_text),
                        diagnosis.guidance.join(QStringLiteral(" • ")));
    }

    settle_gate(true);
    const QByteArray &pcm = clip.pcm;
    const int frame_bytes = clip.bytes_per_frame();
    const qsizetype chunk_bytes = std::max(frame_bytes, (config.buffer_size / frame_bytes) * frame_bytes);
    const double limit_seconds = clip.duration_seconds() + config.timeout_seconds;
    failure = write_clip(*task, *stream, pcm, chunk_bytes, limit_seconds, QStringLiteral("Virtual microphone"));
    stream->close();
    if (task->mark_completed()) logger->info("Virtual microphone playback completed for {}", task->playback_id);
  } catch (const OndrelError &e) {
    logger->error("Virtual microphone playback {} failed: {}", task->playback_id, e.technical_details);
    if (failure.isEmpty()) {
      failure = QStringLiteral("Playback error: %1").arg(e.user_message);
      task->mark_failed(failure);
    }
  } catch (const std::exception &e) {
    if (failure.isEmpty()) {
      failure = QStringLiteral("Playback error: %1").arg(e.what());
      task->mark_failed(failure);
    }
    logger->error("Virtual microphone playback {} failed: {}", task->playback_id, failure);
  }
  settle_gate(false);
  stream.reset();
  const bool completed = task->status() == PlaybackStatus::COMPLETED;
  const QString error = task->status() == PlaybackStatus::FAILED ? task->error_message() : QString();
  task->notify_worker_ended();
  const QString task_id = task->playback_id;
  auto finished = context.finished;
  context.link->post([finished, task_id, completed, error] { finished(task_id, completed, error); });
}

}  // namespace

StreamOpenDiagnosis diagnose_stream_open_failure(int error_code, const QString &error_text, const QString &device_name,
                                                 int sample_rate, int bits_per_sample, int channels) {
  const QString lower_error = error_text.toLower();
  if (error_code == paInvalidDevice || error_text.contains(QLatin1String("-9996")) ||
      error_text.contains(QLatin1String("Invalid device"))) {
    return {QStringLiteral("  Diagnosis: Invalid device or device in use by another application"),
            {QStringLiteral("The virtual device may be in use by another application"),
             QStringLiteral("Try closing other applications that might be using the virtual audio device"),
             QStringLiteral("Restart your computer if VB-Cable was recently installed")},
            QStringLiteral("Virtual audio device '%1' is not accessible").arg(device_name)};
  }
  if (device_name.toLower().contains(QLatin1String("cable output"))) {
    return {QStringLiteral("  Diagnosis: Wrong VB-Cable device selected (Output instead of Input)"),
            {QStringLiteral("IMPORTANT: You selected 'CABLE Output' but need 'CABLE Input' for virtual microphone"),
             QStringLiteral("In Settings, select 'CABLE Input (VB-Audio Virtual Cable)' instead")},
            QStringLiteral("Wrong VB-Cable device selected")};
  }
  if (lower_error.contains(QLatin1String("not found")) || lower_error.contains(QLatin1String("does not exist"))) {
    return {QStringLiteral("  Diagnosis: Virtual audio device not found - driver may not be loaded"),
            {QStringLiteral("Virtual audio driver may not be properly installed"),
             QStringLiteral("If you just installed VB-Cable, restart your computer"),
             QStringLiteral("Verify VB-Cable appears in Windows Sound settings")},
            QStringLiteral("Virtual audio device not found")};
  }
  if (lower_error.contains(QLatin1String("format")) || lower_error.contains(QLatin1String("rate"))) {
    return {QStringLiteral("  Diagnosis: Audio format or sample rate mismatch"),
            {QStringLiteral("Device may not support %1Hz at %2-bit %3ch").arg(sample_rate).arg(bits_per_sample).arg(channels),
             QStringLiteral("Try selecting a different virtual device in Settings")},
            QStringLiteral("Audio format not supported by device")};
  }
  return {QString(),
          {QStringLiteral("Check that the virtual audio device is properly installed"),
           QStringLiteral("Restart may be required if you recently installed the virtual audio driver"),
           QStringLiteral("Try selecting a different device in Settings")},
          QStringLiteral("Could not open virtual microphone device for playback")};
}

VirtualMicrophoneService::VirtualMicrophoneService(std::shared_ptr<AppSettings> settings, QObject *parent)
    : BaseService(QStringLiteral("VirtualMicrophoneService"), "VirtualMicrophoneService", parent),
      settings_(std::move(settings)),
      gui_link_(std::make_shared<GuiThreadLink>(this)) {}

VirtualMicrophoneService::~VirtualMicrophoneService() {
  gui_link_->cut();  // the task table tells running workers to stop
}

QCoro::Task<bool> VirtualMicrophoneService::start() {
  _update_status(ServiceStatus::STARTING);
  try {
    backend_ = co_await executor_.run([] {
      auto backend = std::make_shared<AudioBackend>();
      backend->pa_instance();
      return backend;
    });
    if (!validate_virtual_device(config_.default_device_index)) {
      logger()->warn("Default virtual device {} not available", config_.default_device_index);
    }
    initialized_ = true;
    _update_status(ServiceStatus::RUNNING);
    logger()->info("VirtualMicrophoneService initialized successfully");
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to initialize VirtualMicrophoneService: {}", e.what());
    _update_status(ServiceStatus::ERROR);
    co_return false;
  }
}

QCoro::Task<bool> VirtualMicrophoneService::stop() {
  try {
    for (const auto &id : tasks_.ids()) stop_virtual_playback(id);
    stop_streaming_session();
    if (backend_) backend_->terminate();
    initialized_ = false;
    _update_status(ServiceStatus::STOPPED);
    co_return true;
  } catch (const std::exception &e) {
    logger()->error("Failed to shut down VirtualMicrophoneService: {}", e.what());
    co_return false;
  }
}

QCoro::Task<HealthResult> VirtualMicrophoneService::health_check() {
  try {
    if (!initialized_) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("SERVICE_NOT_INITIALIZED"),
                                                QStringLiteral("Virtual microphone service is not initialized"))};
    }
    if (config_.default_device_index != -1 && !validate_virtual_device(config_.default_device_index)) {
      co_return HealthResult{false, OndrelError(ErrorSeverity::WARNING, QStringLiteral("DEFAULT_DEVICE_UNAVAILABLE"),
                                                QStringLiteral("Default virtual microphone device is not available"))};
    }
    co_return HealthResult{true, std::nullopt};
  } catch (const std::exception &e) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("HEALTH_CHECK_FAILED"),
                                              QStringLiteral("Health check failed"), QString::fromUtf8(e.what()))};
  }
}

bool VirtualMicrophoneService::validate_virtual_device(int device_index) const {
  if (!backend_ || !backend_->has_instance()) {
    logger()->warn("No audio library instance for the virtual microphone");
    return false;
  }
  return check_virtual_device(backend_->pa_instance(), device_index);
}

QList<AudioDevice> VirtualMicrophoneService::enumerate_virtual_devices() {
  QList<AudioDevice> devices;
  if (!backend_ || !backend_->has_instance()) return devices;
  const auto infos = backend_->pa_instance().devices();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].max_output_channels <= 0) continue;
    const QString lower = infos[i].name.toLower();
    bool matches = false;
    for (const char *word : {"voicemeeter", "vb-audio", "virtual", "cable", "vac", "aux", "mic", "input"}) {
      if (lower.contains(QLatin1String(word))) matches = true;
    }
    if (!matches) continue;
    VirtualDeviceDriver driver = VirtualDeviceDriver::UNKNOWN_VIRTUAL;
    if (lower.contains(QLatin1String("voicemeeter"))) {
      driver = VirtualDeviceDriver::VOICEMEETER;
    } else if (lower.contains(QLatin1String("vb-audio")) || lower.contains(QLatin1String("cable"))) {
      driver = VirtualDeviceDriver::VB_CABLE;
    }
    const QString name = infos[i].name.isEmpty() ? QStringLiteral("Device %1").arg(i) : infos[i].name;
    devices << AudioDevice(QString::number(i), name, DeviceType::VIRTUAL, false, true, std::nullopt, std::nullopt,
                           driver);
  }
  logger()->info("Found {} virtual microphone devices", devices.size());
  return devices;
}

std::shared_ptr<VirtualPlaybackTask> VirtualMicrophoneService::play_virtual_microphone(
    const QByteArray &audio_data, std::optional<AudioDevice> device, double /*volume*/,
    std::shared_ptr<StartGate> start_gate) {
  if (!initialized_) {
    logger()->error("VirtualMicrophoneService not initialized");
    return {};
  }
  if (!validate_wav_data(audio_data)) {
    const OndrelError error(ErrorSeverity::ERROR, QStringLiteral("INVALID_AUDIO_DATA"),
                            QStringLiteral("Audio data is not valid WAV format"),
                            QStringLiteral("Virtual microphone requires valid WAV data"));
    logger()->error("Failed to start virtual microphone playback: {}", error.user_message);
    return {};
  }
  try {
    const QString task_id = tasks_.next_id(QStringLiteral("virtual_mic"));
    auto task = std::make_shared<VirtualPlaybackTask>(task_id, audio_data, device);
    task->start_gate = std::move(start_gate);
    VirtualWorkerContext context{config_, backend_, gui_link_,
                                 [this](const QString &id, bool completed, const QString &error) {
                                   on_worker_finished(id, completed, error);
                                 }};
    if (!tasks_.launch(task, QStringLiteral("VirtualMic-") + task_id.left(8),
                       [task, context] { run_virtual_worker(task, context); }))
      return task;
    logger()->info("Started virtual microphone playback task {}", task_id);
    return task;
  } catch (const std::exception &e) {
    logger()->error("Failed to start virtual microphone playback: {}", e.what());
    return {};
  }
}

void VirtualMicrophoneService::on_worker_finished(const QString &task_id, bool completed, const QString &error) {
  tasks_.finish(task_id, completed, error);
  if (completed) {
    Q_EMIT playback_completed(task_id);
  } else if (!error.isEmpty()) {
    Q_EMIT playback_failed(task_id, error);
  }
}

bool VirtualMicrophoneService::stop_virtual_playback(const QString &task_id) {
  if (!tasks_.stop(task_id)) return false;
  logger()->info("Stopped virtual microphone playback {}", task_id);
  return true;
}

QVariantMap VirtualMicrophoneService::get_health() {
  QVariantMap health;
  health[QStringLiteral("service_name")] = service_name();
  health[QStringLiteral("status")] = ondrel::to_string(status());
  health[QStringLiteral("initialized")] = initialized_;
  health[QStringLiteral("audio_library_available")] = true;
  health[QStringLiteral("active_tasks")] = tasks_.size();
  health[QStringLiteral("default_device_available")] =
      config_.default_device_index >= 0 && validate_virtual_device(config_.default_device_index);
  return health;
}

std::optional<QString> VirtualMicrophoneService::start_streaming_session(std::optional<AudioDevice> device,
                                                                         int sample_rate, int channels,
                                                                         int sample_width) {
  if (!initialized_) {
    logger()->error("VirtualMicrophoneService not initialized");
    return std::nullopt;
  }
  try {
    auto &session = backend_->pa_instance();
    auto choose_device = [&]() -> std::optional<int> {
      if (device) return resolve_output_device_index(session, *device);
      if (const auto listed = enumerate_virtual_devices(); !listed.isEmpty()) return listed.front().device_id.toInt();
      if (config_.default_device_index >= 0) return config_.default_device_index;
      logger()->warn("No virtual device available for streaming");
      return std::nullopt;
    };
    return streaming_.open(session, choose_device, sample_rate, channels, sample_width,
                           static_cast<unsigned long>(config_.chunk_size), tasks_.next_id(QStringLiteral("vstream")));
  } catch (const std::exception &e) {
    logger()->error("Failed to start virtual mic streaming session: {}", e.what());
    return std::nullopt;
  }
}

bool VirtualMicrophoneService::play_audio_chunk(const QByteArray &audio_data, bool is_final) {
  return streaming_.write(audio_data, is_final);
}

bool VirtualMicrophoneService::stop_streaming_session() { return streaming_.stop(); }

bool VirtualMicrophoneService::is_streaming_active() { return streaming_.is_active(); }

}  // namespace ondrel
