#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QList>
#include <QStringList>

#include "models/audio_device.h"

namespace ondrel::test {

// Whether the private sound server of the test rig is up (tests/rig/start_rig.sh).
bool rig_available();
// The names the rig gives its sinks (from its environment, with the defaults).
QString rig_speakers_sink();
// Whether the rig runs PipeWire (tests/rig/start_rig.sh --pipewire) rather than PulseAudio.
bool rig_is_pipewire();
QString rig_cable_sink();
// The device of |devices| named exactly |name| (the rig's "Rig Speakers",
// "CABLE Input (Rig Virtual Cable)"...).
std::optional<AudioDevice> find_device_named(const QList<AudioDevice> &devices, const QString &name);
// A rig test without the rig is skipped on a developer's machine and fails in CI.
#define ONDREL_REQUIRE_RIG()                                                                 \
  do {                                                                                       \
    if (!::ondrel::test::rig_available()) {                                                  \
      if (qEnvironmentVariableIsSet("CI")) FAIL() << "the sound rig is not running in CI";   \
      GTEST_SKIP() << "the sound rig is not running (tests/rig/start_rig.sh)";               \
    }                                                                                        \
  } while (0)

// Records a source of the rig's sound server (a sink's monitor) as mono 16-bit
// samples, and keeps when the samples arrived so that two recordings can be
// placed on one clock. The source's channels are recorded as two and averaged
// here, so a level reads the same on every server; with |server_channels| 1 the
// server mixes them down itself, as a mono recording program would hear it
// (PipeWire adds the channels up, PulseAudio averages them).
class RigRecorder {
 public:
  explicit RigRecorder(QString source, int sample_rate_hz = 48000, int server_channels = 2);
  ~RigRecorder();
  RigRecorder(const RigRecorder &) = delete;
  RigRecorder &operator=(const RigRecorder &) = delete;

  // An idle null-sink monitor delivers nothing for a while after a recorder
  // connects: start, then wait until samples flow before playing anything.
  bool start(std::chrono::milliseconds wait_for_data = std::chrono::seconds(8));
  void stop();

  std::vector<int16_t> samples() const;
  int sample_rate_hz() const { return sample_rate_hz_; }
  // Steady-clock time at which sample |index| was recorded (estimated from
  // when the bytes arrived; the recorder's latency is the same for every
  // recorder, so differences between two recordings are sound).
  std::chrono::steady_clock::time_point time_of_sample(size_t index) const;
  size_t sample_count() const;

 private:
  void read_loop(int fd);

  QString source_;
  int sample_rate_hz_;
  int server_channels_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::string pending_byte_;
  std::optional<std::chrono::steady_clock::time_point> first_sample_time_;
};

// One stretch of sound in a recording.
struct SoundSegment {
  size_t start_index = 0;
  size_t end_index = 0;  // one past the last loud sample
  double duration_seconds = 0.0;
  double rms = 0.0;      // full scale 1.0
  double frequency_hz = 0.0;
};

// Stretches louder than |threshold| (full scale 1.0), joined across gaps
// shorter than |min_gap_ms|.
std::vector<SoundSegment> find_sound_segments(const std::vector<int16_t> &samples, int sample_rate_hz,
                                              double threshold = 0.02, int min_gap_ms = 30);
// Seconds of speech |recorder| has heard so far: sound above 1% of full scale, with the
// pauses between words (under 300 ms) counted as part of it.
double spoken_seconds(const RigRecorder &recorder);
std::optional<size_t> find_onset(const std::vector<int16_t> &samples, double threshold = 0.02, size_t from = 0);
// Dominant frequency from zero crossings over [begin, end).
double estimate_frequency_hz(const std::vector<int16_t> &samples, size_t begin, size_t end, int sample_rate_hz);
double rms_level(const std::vector<int16_t> &samples, size_t begin, size_t end);

// Runs a pactl command against the rig; returns its standard output.
std::optional<QString> run_pactl(const QStringList &arguments);

}  // namespace ondrel::test
