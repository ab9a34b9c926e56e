#include "services/integrations/portaudio_session.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/audio_endpoint_bridge.h"
#include "utils/logging.h"

namespace ondrel {

namespace {
// The ALSA devices that stand for the sound server as a whole.
const std::set<QString> kServerAliases{QStringLiteral("default"), QStringLiteral("pulse"), QStringLiteral("sysdefault")};
}  // namespace

namespace {

// Starts a stream that Pa_OpenStream answered with |open_error|; throws (with
// the stream closed) when either failed.
void start_opened_stream(PaError open_error, PaStream *stream) {
  PaError error = open_error;
  if (error == paNoError) {
    error = Pa_StartStream(stream);
    if (error != paNoError) Pa_CloseStream(stream);
  }
  if (error != paNoError) {
    throw PortAudioError(error, QStringLiteral("%1 [PaErrorCode %2]")
                                    .arg(QString::fromUtf8(Pa_GetErrorText(error)))
                                    .arg(error));
  }
}

}  // namespace

PortAudioError::PortAudioError(int code, const QString &message)
    : std::runtime_error(message.toStdString()), code_(code) {}

int bytes_per_sample_for_format(unsigned long sample_format) {
  switch (sample_format) {
    case paInt24: return 3;
    case paInt32:
    case paFloat32: return 4;
    case paInt8:
    case paUInt8: return 1;
    default: return 2;
  }
}

PortAudioOutputStream::PortAudioOutputStream(void *stream, int channels, int bytes_per_sample, double sample_rate_hz,
                                             std::unique_ptr<OutputStreamClaim> claim)
    : claim_(std::move(claim)),
      sample_rate_hz_(sample_rate_hz),
      stream_(stream),
      channels_(channels),
      bytes_per_sample_(bytes_per_sample) {
  // Right after start nothing is queued: the room available is the whole buffer.
  capacity_frames_ = Pa_GetStreamWriteAvailable(stream_);
}

PortAudioOutputStream::~PortAudioOutputStream() { close(); }

void PortAudioOutputStream::write(const char *bytes, qsizetype size) {
  if (!stream_) throw PortAudioError(paBadStreamPtr, QStringLiteral("Stream is closed"));
  const unsigned long frames = static_cast<unsigned long>(size / bytes_per_frame());
  if (frames == 0) return;
  if (const auto lost = lost_reason()) throw PortAudioError(paDeviceUnavailable, *lost);
  const PaError error = Pa_WriteStream(stream_, bytes, frames);
  if (error == paOutputUnderflowed) ++underflows_;
  if (error != paNoError && error != paOutputUnderflowed) {
    // A stream the sound server cut off fails its write: say why. The write
    // can fail a moment before the stream's watcher hears the reason.
    for (int waited_ms = 0; claim_ && !lost_reason() && waited_ms < 100; waited_ms += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const auto lost = lost_reason()) throw PortAudioError(paDeviceUnavailable, *lost);
    throw PortAudioError(error, QString::fromUtf8(Pa_GetErrorText(error)));
  }
}

long PortAudioOutputStream::queued_frames() const {
  if (!stream_ || capacity_frames_ <= 0) return -1;
  const long available = Pa_GetStreamWriteAvailable(stream_);
  return available < 0 ? -1 : std::max(0L, capacity_frames_ - available);
}

std::optional<QString> PortAudioOutputStream::lost_reason() const {
  return claim_ ? claim_->lost_reason() : std::nullopt;
}

double PortAudioOutputStream::headroom_gain() const { return claim_ ? claim_->headroom_gain() : 1.0; }

void PortAudioOutputStream::drain() {
  if (!stream_) return;
  // Stopping a blocking ALSA stream through the sound server can cut what is
  // still buffered, and the reported latency is shorter than the buffer: wait
  // until the buffer has room for everything again, i.e. all was played.
  if (capacity_frames_ <= 0 || sample_rate_hz_ <= 0) return;
  const double limit_seconds = 1.5 * capacity_frames_ / sample_rate_hz_ + 0.1;
  const PaTime started = Pa_GetStreamTime(stream_);
  for (int i = 0; i < 1000; ++i) {
    const long available = Pa_GetStreamWriteAvailable(stream_);
    if (available < 0 || available >= capacity_frames_) break;
    if (Pa_GetStreamTime(stream_) - started > limit_seconds) break;
    Pa_Sleep(5);
  }
}

void PortAudioOutputStream::close() { shut(false); }

void PortAudioOutputStream::abort() { shut(true); }

void PortAudioOutputStream::shut(bool drop_buffered) {
  if (!stream_) return;
  auto &session = PortAudioSession::instance();
  {
    std::lock_guard lock(session.mutex_);
    // Stopping lets the last buffers play out; aborting drops them.
    if (drop_buffered)
      Pa_AbortStream(stream_);
    else
      Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }
  claim_.reset();
  session.stream_closed();
}

PortAudioSession &PortAudioSession::instance() {
  // Never destroyed: playback workers may still be closing their streams while
  // the process exits, and must not find the session gone. A definitions file
  // left behind is removed by the next start (its process is no longer alive).
  static auto *session = new PortAudioSession();
  return *session;
}

PortAudioSession::PortAudioSession() : bridge_(create_audio_endpoint_bridge()) {}

void PortAudioSession::acquire() {
  std::lock_guard lock(mutex_);
  if (!initialized_) initialize_locked();
  ++leases_;
}

void PortAudioSession::release() {
  std::lock_guard lock(mutex_);
  if (leases_ == 0) return;
  --leases_;
  if (leases_ == 0 && open_streams_ == 0) terminate_locked();
}

int PortAudioSession::lease_count() const {
  std::lock_guard lock(mutex_);
  return leases_;
}

bool PortAudioSession::is_initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

void PortAudioSession::initialize_locked() {
  std::vector<SoundServerEndpoint> published;
  if (bridge_) {
    if (!logging_quieted_) {
      bridge_->quiet_audio_library_logging();
      logging_quieted_ = true;
    }
    published = bridge_->expose_endpoints();
  }
  const PaError error = Pa_Initialize();
  if (error != paNoError) {
    Pa_Terminate();  // balances a partial initialisation
    throw PortAudioError(error, QStringLiteral("PortAudio initialisation failed: %1")
                                    .arg(QString::fromUtf8(Pa_GetErrorText(error))));
  }
  initialized_ = true;
  ++generation_;
  devices_.clear();
  host_apis_.clear();
  published_at_.clear();
  const int count = Pa_GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
    AudioDeviceInfo copy;
    if (info) {
      copy.name = QString::fromUtf8(info->name ? info->name : "");
      copy.host_api = info->hostApi;
      copy.max_input_channels = info->maxInputChannels;
      copy.max_output_channels = info->maxOutputChannels;
      copy.default_sample_rate = info->defaultSampleRate;
      copy.default_low_output_latency = info->defaultLowOutputLatency;
    }
    devices_.push_back(copy);
  }
  const int host_count = Pa_GetHostApiCount();
  for (int i = 0; i < host_count; ++i) {
    const PaHostApiInfo *info = Pa_GetHostApiInfo(i);
    HostApiRecord record;
    if (info) {
      record.name = QString::fromUtf8(info->name ? info->name : "");
      record.device_count = info->deviceCount;
      record.default_input_device = info->defaultInputDevice;
      record.default_output_device = info->defaultOutputDevice;
    }
    host_apis_.push_back(record);
  }
  default_input_ = Pa_GetDefaultInputDevice();
  default_output_ = Pa_GetDefaultOutputDevice();
  if (!published.empty()) adopt_published_endpoints(published);
}

void PortAudioSession::adopt_published_endpoints(const std::vector<SoundServerEndpoint> &published) {
  // The sound server's endpoints are the devices, with the channels and rates
  // the server reports (the library's plug-in reports the most it could
  // convert to), and the server's defaults are the published endpoints.
  for (const auto &endpoint : published) {
    for (size_t i = 0; i < devices_.size(); ++i) {
      AudioDeviceInfo &info = devices_[i];
      if (info.name != endpoint.description) continue;
      const bool plays = info.max_output_channels > 0;
      if (plays != endpoint.is_output) continue;
      if (endpoint.channels > 0) (plays ? info.max_output_channels : info.max_input_channels) = endpoint.channels;
      if (endpoint.sample_rate_hz > 0) info.default_sample_rate = endpoint.sample_rate_hz;
      if (endpoint.is_default) (plays ? default_output_ : default_input_) = static_cast<int>(i);
      // Remembered with its channels, so that it gets them back when it returns.
      SoundServerEndpoint remembered = endpoint;
      remembered.channels = plays ? info.max_output_channels : info.max_input_channels;
      published_at_[static_cast<int>(i)] = remembered;
      break;
    }
  }
  // The library's own names for "the server" would list an endpoint a second
  // time under a name nobody recognises: they carry no channels, so no list
  // offers them, unless one is still the only default there is.
  for (size_t i = 0; i < devices_.size(); ++i) {
    AudioDeviceInfo &info = devices_[i];
    if (kServerAliases.count(info.name.toLower()) == 0) continue;
    if (static_cast<int>(i) != default_input_) info.max_input_channels = 0;
    if (static_cast<int>(i) != default_output_) info.max_output_channels = 0;
  }
}

void PortAudioSession::terminate_locked() {
  if (!initialized_) return;
  Pa_Terminate();
  initialized_ = false;
  devices_.clear();
  host_apis_.clear();
  default_input_ = default_output_ = -1;
}

void PortAudioSession::stream_closed() {
  std::lock_guard lock(mutex_);
  if (open_streams_ > 0) --open_streams_;
  if (leases_ == 0 && open_streams_ == 0) terminate_locked();
}

int PortAudioSession::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

int PortAudioSession::device_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size());
}

std::optional<AudioDeviceInfo> PortAudioSession::device(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(devices_.size())) return std::nullopt;
  return devices_[static_cast<size_t>(index)];
}

std::vector<AudioDeviceInfo> PortAudioSession::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::vector<HostApiRecord> PortAudioSession::host_apis() const {
  std::lock_guard lock(mutex_);
  return host_apis_;
}

int PortAudioSession::default_input_device() const {
  std::lock_guard lock(mutex_);
  return default_input_;
}

int PortAudioSession::default_output_device() const {
  std::lock_guard lock(mutex_);
  return default_output_;
}

std::optional<int> PortAudioSession::find_device_by_name(const QString &name, bool for_input) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < devices_.size(); ++i) {
    const auto &info = devices_[i];
    const int channels = for_input ? info.max_input_channels : info.max_output_channels;
    if (info.name == name && channels > 0) return static_cast<int>(i);
  }
  return std::nullopt;
}

QString PortAudioSession::version_text() const { return QString::fromUtf8(Pa_GetVersionText()); }

int PortAudioSession::version_number() const { return Pa_GetVersion(); }

std::pair<bool, QString> PortAudioSession::refresh() {
  std::lock_guard lock(mutex_);
  if (leases_ == 0) return {false, QStringLiteral("The audio library is not in use")};
  if (open_streams_ > 0) return refresh_beside_open_streams_locked();
  terminate_locked();
  try {
    initialize_locked();
  } catch (const PortAudioError &e) {
    return {false, QString::fromUtf8(e.what())};
  }
  return {true, {}};
}

std::pair<bool, QString> PortAudioSession::refresh_beside_open_streams_locked() {
  if (!bridge_) return {false, QStringLiteral("%1 audio stream(s) are open").arg(open_streams_)};
  const auto published = bridge_->expose_endpoints(/*keep_earlier=*/true);
  auto same_endpoint = [](const SoundServerEndpoint &a, const SoundServerEndpoint &b) {
    return a.description == b.description && a.is_output == b.is_output;
  };
  // Endpoints the list already has: gone ones keep their index without
  // channels (no list offers them, a stream on them fails), returning ones get
  // them back.
  std::vector<bool> known(published.size(), false);
  for (auto &[index, endpoint] : published_at_) {
    AudioDeviceInfo &info = devices_[static_cast<size_t>(index)];
    const auto now = std::find_if(published.begin(), published.end(),
                                  [&](const SoundServerEndpoint &e) { return same_endpoint(e, endpoint); });
    const int channels = now == published.end() ? 0 : (now->channels > 0 ? now->channels : std::max(1, endpoint.channels));
    (endpoint.is_output ? info.max_output_channels : info.max_input_channels) = channels;
    if (now != published.end()) {
      known[static_cast<size_t>(now - published.begin())] = true;
      if (now->sample_rate_hz > 0) info.default_sample_rate = now->sample_rate_hz;
    }
  }
  // New endpoints join at the end, opened by their names.
  const int alsa_host = Pa_HostApiTypeIdToHostApiIndex(paALSA);
  for (size_t n = 0; n < published.size(); ++n) {
    if (known[n]) continue;
    const SoundServerEndpoint &endpoint = published[n];
    if (!bridge_->stream_info_opening(endpoint.description)) continue;
    AudioDeviceInfo info;
    info.name = endpoint.description;
    info.host_api = alsa_host;
    const int channels = endpoint.channels > 0 ? endpoint.channels : 2;
    (endpoint.is_output ? info.max_output_channels : info.max_input_channels) = channels;
    info.default_sample_rate = endpoint.sample_rate_hz > 0 ? endpoint.sample_rate_hz : 48000.0;
    info.opened_by_name = true;
    const int index = static_cast<int>(devices_.size());
    devices_.push_back(info);
    published_at_[index] = endpoint;
  }
  // The server's defaults, where they are listed.
  for (const auto &[index, endpoint] : published_at_) {
    const auto now = std::find_if(published.begin(), published.end(),
                                  [&](const SoundServerEndpoint &e) { return same_endpoint(e, endpoint); });
    if (now != published.end() && now->is_default) (endpoint.is_output ? default_output_ : default_input_) = index;
  }
  return {true, {}};
}

void PortAudioSession::fill_stream_target(int device_index, void *target) const {
  auto &parameters = *static_cast<PaStreamParameters *>(target);
  const AudioDeviceInfo &info = devices_[static_cast<size_t>(device_index)];
  void *by_name = info.opened_by_name && bridge_ ? bridge_->stream_info_opening(info.name) : nullptr;
  if (by_name) {
    parameters.device = paUseHostApiSpecificDeviceSpecification;
    parameters.hostApiSpecificStreamInfo = by_name;
  } else {
    parameters.device = device_index;
  }
}

int PortAudioSession::open_stream_count() const {
  std::lock_guard lock(mutex_);
  return open_streams_;
}

std::unique_ptr<PortAudioOutputStream> PortAudioSession::open_output_stream(int device_index,
                                                                          unsigned long sample_format, int channels,
                                                                          double sample_rate,
                                                                          unsigned long frames_per_buffer,
                                                                          const OutputStreamLabel *label,
                                                                          double suggested_latency_seconds) {
  std::lock_guard lock(mutex_);
  if (!initialized_) throw PortAudioError(paNotInitialized, QStringLiteral("PortAudio not initialized"));
  if (device_index < 0 || device_index >= static_cast<int>(devices_.size())) {
    throw PortAudioError(paInvalidDevice, QStringLiteral("Invalid device [PaErrorCode %1]").arg(paInvalidDevice));
  }
  // The sound server's side: the stream's name, and whether its device is still there.
  std::unique_ptr<OutputStreamClaim> claim;
  if (bridge_ && label) {
    try {
      claim = bridge_->claim_output_stream(devices_[static_cast<size_t>(device_index)].name, *label);
    } catch (const std::runtime_error &e) {
      throw PortAudioError(paDeviceUnavailable, QString::fromUtf8(e.what()));
    }
  }
  PaStreamParameters parameters{};
  fill_stream_target(device_index, &parameters);
  parameters.channelCount = channels;
  parameters.sampleFormat = sample_format;
  // The device's "low" latency (under 10 ms through the sound server) leaves a
  // blocking writer no slack: one late wake-up on a busy machine and the
  // speech stutters. Speech is not that latency-sensitive; 200 ms of buffer is.
  parameters.suggestedLatency =
      std::max(devices_[static_cast<size_t>(device_index)].default_low_output_latency, suggested_latency_seconds);
  PaStream *stream = nullptr;
  const PaError opened = Pa_OpenStream(&stream, nullptr, &parameters, sample_rate, frames_per_buffer, paClipOff,
                                       nullptr, nullptr);
  start_opened_stream(opened, stream);
  if (claim) {
    try {
      claim->stream_opened();
    } catch (const std::runtime_error &e) {
      Pa_AbortStream(stream);
      Pa_CloseStream(stream);
      throw PortAudioError(paDeviceUnavailable, QString::fromUtf8(e.what()));
    }
  }
  ++open_streams_;
  return std::make_unique<PortAudioOutputStream>(stream, channels, bytes_per_sample_for_format(sample_format),
                                                 sample_rate, std::move(claim));
}

std::unique_ptr<PortAudioInputStream> PortAudioSession::open_input_stream(int device_index,
                                                                        unsigned long sample_format, int channels,
                                                                        double sample_rate,
                                                                        unsigned long frames_per_buffer,
                                                                        void *callback, void *user_data) {
  std::lock_guard lock(mutex_);
  if (!initialized_) throw PortAudioError(paNotInitialized, QStringLiteral("PortAudio not initialized"));
  if (device_index < 0 || device_index >= static_cast<int>(devices_.size())) {
    throw PortAudioError(paInvalidDevice, QStringLiteral("Invalid device [PaErrorCode %1]").arg(paInvalidDevice));
  }
  PaStreamParameters parameters{};
  fill_stream_target(device_index, &parameters);
  parameters.channelCount = channels;
  parameters.sampleFormat = sample_format;
  // Three buffers of recording: a late callback has two buffers' time to
  // catch up before anything is lost. More is not better: through the sound
  // server's ALSA plugin a device buffer of four or more periods hands the
  // recording over several periods at once (measured: three 1024-frame
  // buffers every 64 ms), which the listener hears as late and uneven.
  parameters.suggestedLatency = kInputBufferPeriods * frames_per_buffer / sample_rate;
  PaStream *stream = nullptr;
  const PaError opened = Pa_OpenStream(&stream, &parameters, nullptr, sample_rate, frames_per_buffer, paClipOff,
                                       reinterpret_cast<PaStreamCallback *>(callback), user_data);
  start_opened_stream(opened, stream);
  ++open_streams_;
  return std::make_unique<PortAudioInputStream>(stream);
}

PortAudioInputStream::~PortAudioInputStream() { close(); }

void PortAudioInputStream::close() {
  if (!stream_) return;
  auto &session = PortAudioSession::instance();
  {
    std::lock_guard lock(session.mutex_);
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }
  session.stream_closed();
}

bool PortAudioInputStream::is_active() const { return stream_ && Pa_IsStreamActive(stream_) == 1; }

double PortAudioInputStream::input_latency_seconds() const {
  if (!stream_) return 0.0;
  const PaStreamInfo *info = Pa_GetStreamInfo(stream_);
  return info ? info->inputLatency : 0.0;
}

int PortAudioSession::is_format_supported(int device_index, int channels, unsigned long sample_format,
                                          double sample_rate, bool is_input) const {
  std::lock_guard lock(mutex_);
  if (!initialized_) return paNotInitialized;
  if (device_index < 0 || device_index >= static_cast<int>(devices_.size())) return paInvalidDevice;
  PaStreamParameters parameters{};
  fill_stream_target(device_index, &parameters);
  parameters.channelCount = channels;
  parameters.sampleFormat = sample_format;
  parameters.suggestedLatency = 0;
  return Pa_IsFormatSupported(is_input ? &parameters : nullptr, is_input ? nullptr : &parameters, sample_rate);
}

}  // namespace ondrel
