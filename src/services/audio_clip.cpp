/*
 * Decodes WAV bytes into a WavClip of whole-frame integer PCM, scales samples for volume, and
 * writes a PCM feed block by block to a PortAudio output stream. parse_wav_clip checks the format,
 * sample_format_for_bits picks the matching stream format, and write_feed pulls blocks from a
 * FeedReader, optionally transforms them, and writes them, waiting for a lost device to come back
 * when it can be reopened. PlaybackTaskBase keeps one playback's times and error under its mutex,
 * with the status atomic so that mark_completed succeeds only from PLAYING. StartGate holds
 * workers until all expected ones arrive or the gate opens, and GuiThreadLink queues calls to a
 * GUI object until cut.
 */
#include "services/audio_clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <portaudio.h>

#include "services/feed_reader.h"

namespace ondrel {

namespace {

// Little-endian: bytes 10 00 00 00 give 16. The caller must make sure that four bytes exist at
// offset.
quint32 read_u32(const QByteArray &bytes, qsizetype offset) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
  return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint16 read_u16(const QByteArray &bytes, qsizetype offset) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
  return quint16(p[0] | (p[1] << 8));
}

// The WAVE format tags this parser checks: integer PCM, IEEE float, and the extensible form whose
// real tag lies in its sub-format.
constexpr int kWaveFormatPcm = 1;
constexpr int kWaveFormatFloat = 3;
constexpr int kWaveFormatExtensible = 0xFFFE;

}  // namespace

// A value outside the enum is reported as "failed".
QString to_string(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::PENDING: return QStringLiteral("pending");
    case PlaybackStatus::PLAYING: return QStringLiteral("playing");
    case PlaybackStatus::COMPLETED: return QStringLiteral("completed");
    case PlaybackStatus::FAILED: return QStringLiteral("failed");
    case PlaybackStatus::STOPPED: return QStringLiteral("stopped");
  }
  return QStringLiteral("failed");
}

// For example, 88200 bytes in 4-byte frames at 22050 Hz gives 1.0 second. A zero frame size or
// rate gives 0 rather than a division by zero.
double WavClip::duration_seconds() const {
  const int frame_bytes = bytes_per_frame();
  if (frame_bytes <= 0 || sample_rate_hz <= 0) return 0.0;
  return static_cast<double>(pcm.size()) / frame_bytes / sample_rate_hz;
}

WavClip parse_wav_clip(const QByteArray &bytes) {
  if (bytes.size() < 44) throw WavFormatError("WAV data too short");
  if (bytes.mid(0, 4) != "RIFF" || bytes.mid(8, 4) != "WAVE") {
    throw WavFormatError("Audio data is not a WAV file (no RIFF/WAVE header)");
  }
  WavClip clip;
  bool found_data = false;
  qsizetype offset = 12;
  // The chunk walk starts after the 12-byte RIFF/WAVE header. Each chunk has an 8-byte header (id,
  // then a little-endian size), and a chunk is read only while 8 header bytes remain.
  while (offset <= bytes.size() - 8) {
    const QByteArray chunk_id = bytes.mid(offset, 4);
    const quint32 chunk_size = read_u32(bytes, offset + 4);
    // The fmt chunk is read only when its 16 body bytes are present; a shorter one is skipped, and
    // the clip then counts as having no format.
    if (chunk_id == "fmt " && chunk_size >= 16 && offset + 8 + 16 <= bytes.size()) {
      clip.has_format = true;
      clip.format_tag = read_u16(bytes, offset + 8);
      clip.channels = read_u16(bytes, offset + 10);
      clip.sample_rate_hz = static_cast<int>(read_u32(bytes, offset + 12));
      clip.bits_per_sample = read_u16(bytes, offset + 22);
      if (clip.format_tag == kWaveFormatExtensible && chunk_size >= 40 && offset + 8 + 26 <= bytes.size()) {
        clip.format_tag = read_u16(bytes, offset + 8 + 24);  // the sub-format's first two bytes
      }
    } else if (chunk_id == "data") {
      const qsizetype start = offset + 8;
      const qsizetype available = bytes.size() - start;
      // The data is cut to the bytes actually present when the size claims more.
      clip.pcm = bytes.mid(start, std::min<qsizetype>(available, static_cast<qsizetype>(chunk_size)));
      found_data = true;
      // Chunks after data are never read, so a fmt chunk placed after the data leaves has_format
      // false.
      break;
    }
    // Sizes are untrusted: a chunk claiming to run past the end ends the walk.
    const qsizetype next = offset + 8 + static_cast<qsizetype>(chunk_size);
    if (next <= offset || next > bytes.size()) break;
    offset = next;
  }
  if (!found_data) throw WavFormatError("No data chunk found in WAV file");
  // Without a fmt chunk, none of the format checks run and the PCM is not cut to whole frames.
  if (clip.has_format) {
    if (clip.format_tag == kWaveFormatFloat) {
      throw WavFormatError(QStringLiteral("Unsupported WAV format: %1-bit floating point (only 16, 24 and 32-bit "
                                          "integer PCM can be played)")
                               .arg(clip.bits_per_sample)
                               .toStdString());
    }
    if (clip.format_tag != kWaveFormatPcm) {
      throw WavFormatError(
          QStringLiteral("Unsupported WAV encoding (format tag %1); only integer PCM can be played").arg(clip.format_tag)
              .toStdString());
    }
    if (clip.bits_per_sample != 16 && clip.bits_per_sample != 24 && clip.bits_per_sample != 32) {
      throw WavFormatError(QStringLiteral("Unsupported WAV format: %1-bit samples (only 16, 24 and 32-bit integer "
                                          "PCM can be played)")
                               .arg(clip.bits_per_sample)
                               .toStdString());
    }
    // Accepted range: 1 to 8 channels and 1000 to 384000 Hz.
    if (clip.channels < 1 || clip.channels > 8 || clip.sample_rate_hz < 1000 || clip.sample_rate_hz > 384000) {
      throw WavFormatError(QStringLiteral("Invalid WAV format: %1 channels at %2 Hz")
                               .arg(clip.channels)
                               .arg(clip.sample_rate_hz)
                               .toStdString());
    }
    // A cut-off file may end inside a frame; play whole frames only.
    clip.pcm.truncate(clip.pcm.size() - clip.pcm.size() % clip.bytes_per_frame());
  }
  // Data shorter than one frame ends up empty here: 3 bytes of 16-bit stereo are cut to 0 and
  // rejected.
  if (clip.pcm.isEmpty()) throw WavFormatError("WAV file contains no audio samples");
  return clip;
}

// Unsupported widths set *supported to false and still return paInt16; supported may be null.
unsigned long sample_format_for_bits(int bits_per_sample, bool *supported) {
  if (supported) *supported = true;
  switch (bits_per_sample) {
    case 16: return paInt16;
    case 24: return paInt24;
    case 32: return paInt32;
    default:
      if (supported) *supported = false;
      return paInt16;
  }
}

// Volume 1.0 and unsupported widths return the input untouched. Otherwise each little-endian
// signed sample is multiplied, clamped to its width's range and truncated toward zero: 16-bit
// 20000 at 2.0 gives 32767, and -3 at 0.5 gives -1.
QByteArray scale_pcm_volume(const QByteArray &pcm, int bits_per_sample, double volume) {
  if (volume == 1.0) return pcm;
  const int width = bits_per_sample / 8;
  if (width != 2 && width != 3 && width != 4) return pcm;
  QByteArray out = pcm;
  auto *data = reinterpret_cast<unsigned char *>(out.data());
  // Leftover bytes after the last whole sample are copied through unscaled.
  const qsizetype count = out.size() / width;
  const double max_value = width == 2 ? 32767.0 : (width == 3 ? 8388607.0 : 2147483647.0);
  const double min_value = -max_value - 1.0;
  for (qsizetype i = 0; i < count; ++i) {
    unsigned char *p = data + i * width;
    qint64 sample = 0;
    if (width == 2) {
      sample = static_cast<qint16>(p[0] | (p[1] << 8));
    } else if (width == 3) {
      qint32 v = p[0] | (p[1] << 8) | (p[2] << 16);
      // Sign-extends 24 bits: 0xFFFFFF becomes -1.
      if (v & 0x800000) v |= ~0xFFFFFF;
      sample = v;
    } else {
      sample = static_cast<qint32>(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24));
    }
    const double scaled = std::clamp(static_cast<double>(sample) * volume, min_value, max_value);
    const qint64 value = static_cast<qint64>(std::trunc(scaled));
    // The low bytes of the two's-complement value are written back in little-endian order.
    for (int b = 0; b < width; ++b) p[b] = static_cast<unsigned char>((value >> (8 * b)) & 0xFF);
  }
  return out;
}

// Counts this caller, wakes the others, then waits until the gate opens, all expected callers have
// settled, or limit passes; after a timeout it returns anyway.
void StartGate::arrive_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ++settled_;
  changed_.notify_all();
  changed_.wait_for(lock, limit, [this] { return opened_ || settled_ >= expected_; });
}

// Counts as settled without waiting, so a worker that will not start does not hold the others
// until their limit.
void StartGate::withdraw() {
  std::lock_guard lock(mutex_);
  ++settled_;
  changed_.notify_all();
}

// Releases every waiter, whatever the count.
void StartGate::open() {
  std::lock_guard lock(mutex_);
  opened_ = true;
  changed_.notify_all();
}

PlaybackTaskBase::PlaybackTaskBase(QString id, QByteArray data, std::optional<AudioDevice> target)
    : playback_id(std::move(id)), audio_data(std::move(data)), device(std::move(target)) {}

void PlaybackTaskBase::mark_started() {
  std::lock_guard lock(mutex_);
  status_.store(PlaybackStatus::PLAYING);
  start_time_ = QDateTime::currentDateTime();
}

// Succeeds only from PLAYING. If a stop or failure has already changed the status, the call
// returns false and the end time is left as it is.
bool PlaybackTaskBase::mark_completed() {
  PlaybackStatus expected = PlaybackStatus::PLAYING;
  if (!status_.compare_exchange_strong(expected, PlaybackStatus::COMPLETED)) return false;
  std::lock_guard lock(mutex_);
  end_time_ = QDateTime::currentDateTime();
  return true;
}

// Unconditional, overwriting any earlier status.
void PlaybackTaskBase::mark_failed(const QString &error) {
  std::lock_guard lock(mutex_);
  status_.store(PlaybackStatus::FAILED);
  end_time_ = QDateTime::currentDateTime();
  error_message_ = error;
}

bool PlaybackTaskBase::is_finished() const {
  const auto s = status();
  return s == PlaybackStatus::COMPLETED || s == PlaybackStatus::FAILED || s == PlaybackStatus::STOPPED;
}

std::optional<QDateTime> PlaybackTaskBase::start_time() const {
  std::lock_guard lock(mutex_);
  return start_time_;
}

std::optional<QDateTime> PlaybackTaskBase::end_time() const {
  std::lock_guard lock(mutex_);
  return end_time_;
}

QString PlaybackTaskBase::error_message() const {
  std::lock_guard lock(mutex_);
  return error_message_;
}

std::optional<std::chrono::steady_clock::time_point> PlaybackTaskBase::first_write_time() const {
  std::lock_guard lock(mutex_);
  return first_write_time_;
}

// Only the first call records the time and calls on_first_write, which runs outside the lock.
void PlaybackTaskBase::note_first_write() {
  {
    std::lock_guard lock(mutex_);
    if (first_write_time_) return;
    first_write_time_ = std::chrono::steady_clock::now();
  }
  if (on_first_write) on_first_write();
}

// Waits for notify_worker_ended; false means limit passed first.
bool PlaybackTaskBase::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, limit, [this] { return worker_ended_; });
}

void PlaybackTaskBase::notify_worker_ended() {
  std::lock_guard lock(mutex_);
  worker_ended_ = true;
  ended_.notify_all();
}

// Once cut has returned, no further call is queued, because post and cut take the same mutex.
void GuiThreadLink::post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (!context_) return;
  QMetaObject::invokeMethod(context_, std::move(call), Qt::QueuedConnection);
}

void GuiThreadLink::cut() {
  std::lock_guard lock(mutex_);
  context_ = nullptr;
}

}  // namespace ondrel

#include "services/integrations/portaudio_session.h"
#include "utils/logging.h"

namespace ondrel {

// An empty name, or a name "Device N" whose N equals the id's index, is trusted by index: an id
// carrying index 3 named "Device 3" gives 3. Otherwise the current device list is matched by
// metadata, and -1 is returned when nothing matches.
int resolve_device_index(const PortAudioSession &session, const AudioDevice &device, DeviceDirection direction) {
  const auto index = device_index_from_id(device.device_id);
  const bool placeholder_name = device.name.isEmpty() || (index && device.name == QStringLiteral("Device %1").arg(*index));
  if (placeholder_name) {
    if (!index) {
      throw std::invalid_argument(
          QStringLiteral("Device identifier '%1' carries no device index").arg(device.device_id).toStdString());
    }
    return *index;
  }
  // The library's list as device records, so that the one lookup decides.
  QList<AudioDevice> listed;
  const auto infos = session.devices();
  const auto host_apis = session.host_apis();
  for (size_t i = 0; i < infos.size(); ++i) {
    const auto &info = infos[i];
    // A device with both input and output channels is typed VIRTUAL.
    const DeviceType type = info.max_input_channels > 0 && info.max_output_channels > 0 ? DeviceType::VIRTUAL
                            : info.max_input_channels > 0                                ? DeviceType::INPUT
                            : info.max_output_channels > 0                               ? DeviceType::OUTPUT
                                                                                         : DeviceType::UNKNOWN;
    // A host API index outside the list gives an empty name.
    const QString host_api = info.host_api >= 0 && static_cast<size_t>(info.host_api) < host_apis.size()
                                 ? host_apis[static_cast<size_t>(info.host_api)].name
                                 : QString();
    // The ids are built from list positions, so the matched device's id gives its current index.
    listed << AudioDevice(QStringLiteral("idx_%1").arg(i), info.name, type, false, true, QString(), host_api);
  }
  const DeviceMatch match = find_device_by_metadata(listed, device.device_id, device.name,
                                                    device.host_api_name.value_or(QString()), direction);
  if (match.device) return *device_index_from_id(match.device->device_id);
  return -1;  // not listed now: the device check reports it as unavailable
}

int resolve_output_device_index(const PortAudioSession &session, const AudioDevice &device) {
  return resolve_device_index(session, device, DeviceDirection::OUTPUT);
}

namespace {

// The sound server took the device away: the feed goes on in step with the
// other output (its audio is not heard here) while the device is tried again
// every |retry|; true once a stream is open again, false when the feed ended,
// the task stopped, or nothing can reopen it.
bool wait_for_device(PlaybackTaskBase &task, std::unique_ptr<PortAudioOutputStream> &stream, const PcmFeed &feed,
                     qsizetype &offset, qsizetype frame_bytes, int sample_rate_hz, const StreamReopener &reopen,
                     const std::function<bool()> &stopping, std::chrono::steady_clock::duration &waited) {
  constexpr auto kRetry = std::chrono::milliseconds(100);
  const auto lost_at = std::chrono::steady_clock::now();
  const qsizetype lost_offset = offset;
  // Sleeping until a deadline that advances 100 ms each time keeps the retries on a fixed
  // schedule, however long each reopen takes.
  auto next = lost_at;
  while (!stopping()) {
    next += kRetry;
    std::this_thread::sleep_until(next);
    // What would have played meanwhile is passed over.
    const qsizetype due = static_cast<qsizetype>(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at).count() * sample_rate_hz) *
                          frame_bytes;
    offset = std::min(lost_offset + due, feed.size());
    // A closed feed that has been passed over entirely leaves nothing to play, so waiting stops.
    if (feed.is_closed() && offset >= feed.size()) break;
    // The whole outage is added to waited, whether the device came back or not.
    if ((stream = reopen())) {
      waited += std::chrono::steady_clock::now() - lost_at;
      return true;
    }
  }
  waited += std::chrono::steady_clock::now() - lost_at;
  return false;
}

}  // namespace

// Returns an empty string on success, or the first failure's text: the write error if there was
// one, otherwise the reader's.
QString write_feed(PlaybackTaskBase &task, std::unique_ptr<PortAudioOutputStream> &stream, const PcmFeed &feed,
                   qsizetype block_bytes, double slack_seconds,
                   const std::function<QByteArray(const QByteArray &)> &transform, const QString &output,
                   const StreamReopener &reopen) {
  static const auto logger = get_logger("AudioClip");
  FeedReader reader(task, feed, block_bytes, slack_seconds);
  auto stopping = [&reader] { return reader.stopping(); };
  QString failure;
  int blocks_written = 0;
  for (QByteArray piece = reader.next(); !piece.isEmpty(); piece = reader.next()) {
    try {
      if (transform) piece = transform(piece);
      // The first-write time is noted before the first write, so on_first_write fires even if that
      // write fails.
      if (blocks_written == 0) task.note_first_write();
      stream->write(piece.constData(), piece.size());
      ++blocks_written;
    } catch (const PortAudioError &error) {
      logger->error("Error writing {} audio chunk {}: {}", output.toLower(), blocks_written, error.what());
      // A device the sound server took away is said as such, not as a write error.
      const QString reason = error.code() == paDeviceUnavailable ? QString::fromUtf8(error.what())
                                                                 : QStringLiteral("Chunk write failed: %1").arg(error.what());
      // Only a lost device with a reopener is waited for; every other write error fails the task.
      if (error.code() == paDeviceUnavailable && reopen) {
        // It may come back while the speech goes on (a cable reloaded, a headset plugged in again).
        logger->warn("{} playback {}: {}; waiting for the device to come back", output, task.playback_id, reason);
        try {
          // Errors from aborting a stream that is being thrown away are ignored.
          stream->abort();
        } catch (...) {
        }
        stream.reset();
        if (wait_for_device(task, stream, feed, reader.offset(), reader.frame_bytes(), reader.format().sample_rate_hz,
                            reopen, stopping, reader.waited())) {
          logger->info("{} playback {}: the device is back, playing on", output, task.playback_id);
          // The reader continues from the offset that wait_for_device moved forward.
          continue;
        }
        // A stop during the wait ends the loop without marking the task failed.
        if (stopping()) break;
      }
      failure = reason;
      task.mark_failed(failure);
      break;
    }
  }
  if (failure.isEmpty()) failure = reader.failure();
  // No stream is left after a device loss that was not recovered, so there is nothing to drain or
  // abort.
  if (!stream) return failure;
  // A stopped task aborts the stream and a playing one drains it. A failed or completed task does
  // neither.
  if (task.status() == PlaybackStatus::STOPPED) {
    stream->abort();
  } else if (task.status() == PlaybackStatus::PLAYING) {
    stream->drain();
  }
  if (stream->underflow_count() > 0) {
    logger->debug("{} playback {} ran dry {} time(s) (waiting for speech, or a busy machine)", output,
                  task.playback_id, stream->underflow_count());
  }
  return failure;
}

}  // namespace ondrel
