#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QString>

#include "models/audio_device.h"
#include "platform/audio_endpoint_bridge.h"

namespace ondrel {


// How much audio an output stream buffers ahead of what is heard.
inline constexpr double kOutputBufferSeconds = 0.2;
// How many buffers of recorded audio an input stream holds before the program reads them.
inline constexpr double kInputBufferPeriods = 3.0;

// A failure reported by the audio library, with its numeric error code.
class PortAudioError : public std::runtime_error {
 public:
  PortAudioError(int code, const QString &message);
  int code() const { return code_; }

 private:
  int code_;
};

struct HostApiRecord {
  QString name;
  int device_count = 0;
  int default_input_device = -1;
  int default_output_device = -1;
};

// One open blocking output stream. Closing (or destroying) it stops and closes
// the stream and tells the session that one stream fewer is open.
class PortAudioOutputStream {
 public:
  PortAudioOutputStream(void *stream, int channels, int bytes_per_sample, double sample_rate_hz,
                        std::unique_ptr<OutputStreamClaim> claim = nullptr);
  ~PortAudioOutputStream();
  PortAudioOutputStream(const PortAudioOutputStream &) = delete;
  PortAudioOutputStream &operator=(const PortAudioOutputStream &) = delete;

  // Blocks until the library has taken |bytes| (whole frames). An output
  // underflow only means the stream ran dry for a moment and is not an error.
  void write(const char *bytes, qsizetype size);
  // Waits until what has been written has been played (end of a clip).
  void drain();
  void close();
  // Closes at once, dropping what is still buffered (a stop the user asked for).
  void abort();
  int channels() const { return channels_; }
  int bytes_per_frame() const { return channels_ * bytes_per_sample_; }
  // Why the stream no longer plays on its device (the sound server removed
  // the device or moved the stream away); empty while it does.
  std::optional<QString> lost_reason() const;
  // Gain to apply so that every recorder of the device stays below full scale.
  double headroom_gain() const;
  // Times the stream ran dry before a write (heard as a short gap).
  int underflow_count() const { return underflows_; }
  // Frames written but not yet played; -1 when the library cannot tell.
  long queued_frames() const;
  // Frames the stream's buffer holds when full; 0 when the library cannot tell.
  long capacity_frames() const { return std::max(0L, capacity_frames_); }

 private:
  void shut(bool drop_buffered);

  std::unique_ptr<OutputStreamClaim> claim_;
  int underflows_ = 0;
  double sample_rate_hz_ = 0.0;
  long capacity_frames_ = 0;
  void *stream_;
  int channels_;
  int bytes_per_sample_;
};

// One open input stream in callback mode: the audio library calls the
// callback on its own audio thread with each buffer of recorded frames.
// Closing (or destroying) it stops and closes the stream.
class PortAudioInputStream {
 public:
  explicit PortAudioInputStream(void *stream) : stream_(stream) {}
  ~PortAudioInputStream();
  PortAudioInputStream(const PortAudioInputStream &) = delete;
  PortAudioInputStream &operator=(const PortAudioInputStream &) = delete;

  void close();
  bool is_active() const;
  // The input latency the library reports for the open stream, in seconds.
  double input_latency_seconds() const;

 private:
  void *stream_;
};

// The one owner of the audio library's process-wide state. The library is
// initialised by the first lease and terminated by the last; every device and
// host API record is copied when the library initialises, so reading them
// never touches the library (its own records die at terminate). Opening and
// closing streams, initialising and terminating all hold one lock.
class PortAudioSession {
 public:
  static PortAudioSession &instance();

  // Takes a lease, initialising the library when it is the first. Throws
  // PortAudioError when the library cannot be initialised.
  void acquire();
  void release();
  int lease_count() const;
  bool is_initialized() const;

  // Increments each time the device list is read again; device indices from
  // an older generation may name other devices.
  int generation() const;
  int device_count() const;
  std::optional<AudioDeviceInfo> device(int index) const;
  std::vector<AudioDeviceInfo> devices() const;
  std::vector<HostApiRecord> host_apis() const;
  int default_input_device() const;
  int default_output_device() const;
  // First device of this generation with exactly this name that can play
  // (or record, when |for_input|).
  std::optional<int> find_device_by_name(const QString &name, bool for_input) const;

  QString version_text() const;
  int version_number() const;

  // Reads the device list again so that endpoints added or removed since are
  // seen. With no stream open the library is terminated and initialised (the
  // numbering may change: a new generation). While streams are open they keep
  // playing: the sound server's endpoints are read again instead, an endpoint
  // that went is listed without channels and a new one is added at the end
  // (opened by its name), so every index keeps its device. Refused (false with
  // the reason) when no lease is held; on failure the old list is kept if it can be.
  std::pair<bool, QString> refresh();
  int open_stream_count() const;

  // |sample_format| is a PortAudio sample format (paInt16, paInt24, ...).
  // With a |label|, the stream shows under its name in the sound server and,
  // when the label says so, plays on that device or fails (PortAudioError
  // with paDeviceUnavailable and the reason as its text).
  std::unique_ptr<PortAudioOutputStream> open_output_stream(int device_index, unsigned long sample_format,
                                                            int channels, double sample_rate,
                                                            unsigned long frames_per_buffer,
                                                            const OutputStreamLabel *label = nullptr,
                                                            double suggested_latency_seconds = kOutputBufferSeconds);
  // Opens and starts an input stream in callback mode. |callback| is a
  // PaStreamCallback (void * keeps the library's header out of this one); it
  // runs on the library's audio thread with |user_data|.
  std::unique_ptr<PortAudioInputStream> open_input_stream(int device_index, unsigned long sample_format, int channels,
                                                          double sample_rate, unsigned long frames_per_buffer,
                                                          void *callback, void *user_data);
  // paFormatIsSupported (0) or the library's error code.
  int is_format_supported(int device_index, int channels, unsigned long sample_format, double sample_rate,
                          bool is_input) const;

 private:
  friend class PortAudioOutputStream;
  friend class PortAudioInputStream;
  PortAudioSession();
  void initialize_locked();
  void adopt_published_endpoints(const std::vector<SoundServerEndpoint> &published);
  // The refresh while streams are open (see refresh()).
  std::pair<bool, QString> refresh_beside_open_streams_locked();
  // Where a stream on |device_index| is opened: by its index, or by its name
  // through the host API for a device added beside open streams.
  void fill_stream_target(int device_index, void *parameters) const;
  void terminate_locked();
  void stream_closed();

  mutable std::mutex mutex_;
  std::unique_ptr<AudioEndpointBridge> bridge_;
  bool logging_quieted_ = false;
  bool initialized_ = false;
  int leases_ = 0;
  int open_streams_ = 0;
  int generation_ = 0;
  std::vector<AudioDeviceInfo> devices_;
  std::vector<HostApiRecord> host_apis_;
  int default_input_ = -1;
  int default_output_ = -1;
  // The endpoint each index was published as (for the refresh beside open streams).
  std::map<int, SoundServerEndpoint> published_at_;
};

int bytes_per_sample_for_format(unsigned long sample_format);

}  // namespace ondrel
