#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include "models/audio_device.h"
#include "models/device_lookup.h"
#include "services/pcm_feed.h"

namespace ondrel {

enum class PlaybackStatus { PENDING, PLAYING, COMPLETED, FAILED, STOPPED };
QString to_string(PlaybackStatus status);

// A clip that cannot be played as given: the message says why, for the user.
class WavFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PCM part of a WAV file and the format it is played with.
struct WavClip {
  bool has_format = false;
  int format_tag = 1;
  int channels = 0;
  int sample_rate_hz = 0;
  int bits_per_sample = 0;
  QByteArray pcm;

  int bytes_per_frame() const { return channels * (bits_per_sample / 8); }
  double duration_seconds() const;
};

// Reads a WAV file held in memory. Chunks are walked from offset 12; the first
// "data" chunk ends the walk, so a clip whose "fmt " chunk comes after its data
// has no format and is played with the caller's defaults. Throws WavFormatError
// for bytes that are not a RIFF/WAVE file, have no data, or hold a format
// that would be played as noise (floating point, 8-bit, compressed).
WavClip parse_wav_clip(const QByteArray &wav_bytes);

// The audio library's sample format for a bit depth (16-bit when unsupported).
unsigned long sample_format_for_bits(int bits_per_sample, bool *supported = nullptr);

// Scales signed little-endian PCM of the given depth by |volume|, clipping
// to the depth's range and truncating toward zero.
QByteArray scale_pcm_volume(const QByteArray &pcm, int bits_per_sample, double volume);

// Lets the streams of one clip on several outputs begin together: each worker
// arrives once its stream is open (or withdraws when it failed) and waits
// until every expected worker has done one or the other, or the limit passes.
class StartGate {
 public:
  explicit StartGate(int expected) : expected_(expected) {}
  void arrive_and_wait(std::chrono::milliseconds limit = std::chrono::milliseconds(1500));
  void withdraw();
  // Releases every waiter at once (used when the coordination is torn down).
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int expected_;
  int settled_ = 0;
  bool opened_ = false;
};

// State shared by the speaker and virtual-microphone playback tasks. The
// status is written by the worker and by whoever stops the task.
class PlaybackTaskBase {
 public:
  PlaybackTaskBase(QString playback_id, QByteArray audio_data, std::optional<AudioDevice> device);
  virtual ~PlaybackTaskBase() = default;

  const QString playback_id;
  const QByteArray audio_data;
  const std::optional<AudioDevice> device;

  PlaybackStatus status() const { return status_.load(); }
  void set_status(PlaybackStatus status) { status_.store(status); }
  // Moves PLAYING to COMPLETED unless the task was stopped or failed meanwhile.
  bool mark_completed();
  void mark_started();
  void mark_failed(const QString &error);
  bool is_finished() const;

  std::optional<QDateTime> start_time() const;
  std::optional<QDateTime> end_time() const;
  QString error_message() const;

  // When the first sample was handed to the audio library (steady clock).
  std::optional<std::chrono::steady_clock::time_point> first_write_time() const;
  void note_first_write();
  // Called once, on the worker thread, when the first sample is handed over.
  std::function<void()> on_first_write;

  // Waits until the worker has ended; false when |limit| passed first.
  bool wait_finished(std::chrono::milliseconds limit) const;
  void notify_worker_ended();

  std::shared_ptr<StartGate> start_gate;
  // Set for speech that streams in while it plays; a clip's PCM comes from
  // |audio_data| instead.
  std::shared_ptr<PcmFeed> feed;

 private:
  std::atomic<PlaybackStatus> status_{PlaybackStatus::PENDING};
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  bool worker_ended_ = false;
  std::optional<QDateTime> start_time_;
  std::optional<QDateTime> end_time_;
  QString error_message_;
  std::optional<std::chrono::steady_clock::time_point> first_write_time_;
};

// Hands calls from worker threads to the GUI thread as queued calls. The owner
// cuts the link when it goes away; later calls are dropped.
class GuiThreadLink {
 public:
  explicit GuiThreadLink(QObject *context) : context_(context) {}
  void post(std::function<void()> call);
  void cut();

 private:
  std::mutex mutex_;
  QObject *context_;
};

}  // namespace ondrel

namespace ondrel {

class PortAudioSession;
class PortAudioOutputStream;

// The index a stored device has in the audio library's current device list,
// for playing (|direction| OUTPUT) or recording: found by the one device
// lookup (the identifier while the name there agrees, then the name and
// host API, the name, part of the name); -1 when it is not listed now, so the
// device check reports it as unavailable. A device without a name is taken by
// its identifier; std::invalid_argument when that carries no index.
int resolve_device_index(const PortAudioSession &session, const AudioDevice &device, DeviceDirection direction);
int resolve_output_device_index(const PortAudioSession &session, const AudioDevice &device);

// Opens the stream again on the same device; empty while the device is not there.
using StreamReopener = std::function<std::unique_ptr<PortAudioOutputStream>()>;

// Plays |feed| into |stream| in blocks of at most |block_bytes| until all is
// written, the task is stopped or fails, or more than |slack_seconds| beyond
// the audio's own length are spent writing (time spent waiting for speech
// that is still being synthesised does not count); then lets the stream play
// out what it holds, or drops it at once when the task was stopped. |transform|
// (may be empty) changes each block before it is written. When the sound
// server takes the device away and |reopen| is given, the feed goes on in step
// while the device is tried again, and playing resumes once it is back (the
// stream is then a new one); it fails only when the feed ends first. A failure
// marks the task failed and is returned (empty when none). |output| names the
// output in log lines ("Monitor").
QString write_feed(PlaybackTaskBase &task, std::unique_ptr<PortAudioOutputStream> &stream, const PcmFeed &feed,
                   qsizetype block_bytes, double slack_seconds,
                   const std::function<QByteArray(const QByteArray &)> &transform, const QString &output,
                   const StreamReopener &reopen = {});

}  // namespace ondrel
