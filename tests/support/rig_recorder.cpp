/*
 * Records a rig source by running parec with raw s16le output into a pipe. A reader thread turns
 * the bytes into mono samples under mutex_ and estimates when the first sample was recorded.
 * Callers read the samples and their times through locked accessors, and stop() ends parec, which
 * closes the pipe and lets the reader finish. The free functions analyse sample vectors (onset,
 * RMS, zero-crossing frequency, loud segments), and run_pactl runs the sound server's command-line
 * tool.
 */
#include "support/rig_recorder.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QProcess>
#include <QStringList>

extern char **environ;

namespace ondrel::test {

std::optional<AudioDevice> find_device_named(const QList<AudioDevice> &devices, const QString &name) {
  for (const auto &device : devices) {
    if (device.name == name) return device;
  }
  return std::nullopt;
}

bool rig_available() {
  // Both variables must be set; their values are not checked.
  return qEnvironmentVariableIsSet("ONDREL_RIG_DIR") && qEnvironmentVariableIsSet("PULSE_SERVER");
}

QString rig_speakers_sink() {
  const QString name = qEnvironmentVariable("ONDREL_RIG_SPEAKERS_SINK");
  return name.isEmpty() ? QStringLiteral("rig_speakers") : name;
}

bool rig_is_pipewire() { return qEnvironmentVariable("ONDREL_RIG_SERVER") == QLatin1String("pipewire"); }

QString rig_cable_sink() {
  const QString name = qEnvironmentVariable("ONDREL_RIG_CABLE_SINK");
  return name.isEmpty() ? QStringLiteral("rig_cable") : name;
}

// server_channels is raised to at least 1, since read_loop divides by it.
RigRecorder::RigRecorder(QString source, int sample_rate_hz, int server_channels)
    : source_(std::move(source)), sample_rate_hz_(sample_rate_hz), server_channels_(std::max(1, server_channels)) {}

RigRecorder::~RigRecorder() { stop(); }

bool RigRecorder::start(std::chrono::milliseconds wait_for_data) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // parec's error output goes to /dev/null; only its standard output reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string device = "--device=" + source_.toStdString();
  const std::string rate = "--rate=" + std::to_string(sample_rate_hz_);
  const std::string channels = "--channels=" + std::to_string(server_channels_);
  std::vector<std::string> args{"parec", device, "--format=s16le", rate, channels, "--raw", "--latency-msec=5"};
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    return false;
  }
  running_ = true;
  reader_ = std::thread([this, fd = pipe_fds[0]] { read_loop(fd); });
  const auto deadline = std::chrono::steady_clock::now() + wait_for_data;
  while (std::chrono::steady_clock::now() < deadline) {
    // Wait for a steady flow, not just the first packet.
    if (sample_count() > static_cast<size_t>(sample_rate_hz_) / 5) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Returns false once the wait runs out; parec and the reader are left running, and stop() still
  // ends them.
  return false;
}

void RigRecorder::read_loop(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Bytes of an incomplete frame stay in pending_byte_ until a later read completes the frame.
    pending_byte_.append(buffer, static_cast<size_t>(got));
    const size_t frame_bytes = 2 * static_cast<size_t>(server_channels_);
    const size_t whole = pending_byte_.size() / frame_bytes;
    for (size_t i = 0; i < whole; ++i) {
      int sum = 0;
      for (int c = 0; c < server_channels_; ++c) {
        const auto lo = static_cast<unsigned char>(pending_byte_[i * frame_bytes + 2 * c]);
        const auto hi = static_cast<unsigned char>(pending_byte_[i * frame_bytes + 2 * c + 1]);
        // Each channel's sample is built little-endian from two bytes, and the channels are
        // averaged; for example, with 2 channels, 1000 and 3000 give 2000.
        sum += static_cast<int16_t>(lo | (hi << 8));
      }
      samples_.push_back(static_cast<int16_t>(sum / server_channels_));
    }
    pending_byte_.erase(0, whole * frame_bytes);
    // Every sample so far was recorded no later than now: the tightest bound wins.
    const auto bound = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(samples_.size()) / sample_rate_hz_));
    // For example, after 9600 samples at 48000 Hz the bound lies 0.2 s before this read; only an
    // earlier bound replaces the stored one.
    if (!first_sample_time_ || bound < *first_sample_time_) first_sample_time_ = bound;
  }
  close(fd);
}

void RigRecorder::stop() {
  if (pid_ > 0) {
    // SIGTERM ends parec, which closes the pipe's write end, so the reader's read returns 0 and
    // the join below can finish.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  running_ = false;
}

std::vector<int16_t> RigRecorder::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

size_t RigRecorder::sample_count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

std::chrono::steady_clock::time_point RigRecorder::time_of_sample(size_t index) const {
  std::lock_guard lock(mutex_);
  // Before any sample has arrived, times are counted from the moment of the call.
  const auto origin = first_sample_time_.value_or(std::chrono::steady_clock::now());
  return origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(index) / sample_rate_hz_));
}

std::optional<size_t> find_onset(const std::vector<int16_t> &samples, double threshold, size_t from) {
  // threshold is a fraction of full scale; for example, 0.02 gives 655.36, and the first sample
  // whose magnitude is above it is returned.
  const double limit = threshold * 32768.0;
  for (size_t i = from; i < samples.size(); ++i) {
    if (std::abs(static_cast<double>(samples[i])) > limit) return i;
  }
  return std::nullopt;
}

double rms_level(const std::vector<int16_t> &samples, size_t begin, size_t end) {
  // An empty or reversed range reads as silence.
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) {
    const double x = samples[i] / 32768.0;
    sum += x * x;
  }
  return std::sqrt(sum / static_cast<double>(end - begin));
}

double estimate_frequency_hz(const std::vector<int16_t> &samples, size_t begin, size_t end, int sample_rate_hz) {
  // Ranges of fewer than three samples give 0, as do ranges with fewer than two upward crossings.
  if (end <= begin + 2) return 0.0;
  size_t crossings = 0;
  std::optional<size_t> first;
  size_t last = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (!first) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2 || !first) return 0.0;
  // Upward crossings are one period apart, so the span from the first to the last holds crossings
  // − 1 periods; for example, crossings at 100, 200 and 300 at 48000 Hz give 2 × 48000 / 200 = 480
  // Hz.
  return static_cast<double>(crossings - 1) * sample_rate_hz / static_cast<double>(last - *first);
}

std::vector<SoundSegment> find_sound_segments(const std::vector<int16_t> &samples, int sample_rate_hz,
                                              double threshold, int min_gap_ms) {
  std::vector<SoundSegment> segments;
  const double limit = threshold * 32768.0;
  // For example, 30 ms at 48000 Hz is a gap of 1440 samples.
  const size_t min_gap = static_cast<size_t>(sample_rate_hz) * static_cast<size_t>(min_gap_ms) / 1000;
  std::optional<size_t> start;
  size_t last_loud = 0;
  auto close_segment = [&] {
    SoundSegment segment;
    segment.start_index = *start;
    segment.end_index = last_loud + 1;
    segment.duration_seconds = static_cast<double>(segment.end_index - segment.start_index) / sample_rate_hz;
    segment.rms = rms_level(samples, segment.start_index, segment.end_index);
    segment.frequency_hz = estimate_frequency_hz(samples, segment.start_index, segment.end_index, sample_rate_hz);
    segments.push_back(segment);
    start.reset();
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<double>(samples[i])) <= limit) continue;
    // A loud sample more than min_gap after the previous loud one closes the open segment and
    // starts a new one; nearer loud samples extend the segment, so quiet dips inside it are
    // included.
    if (start && i - last_loud > min_gap) close_segment();
    if (!start) start = i;
    last_loud = i;
  }
  if (start) close_segment();
  return segments;
}

double spoken_seconds(const RigRecorder &recorder) {
  double total = 0.0;
  for (const auto &segment : find_sound_segments(recorder.samples(), recorder.sample_rate_hz(), 0.01, 300))
    total += segment.duration_seconds;
  return total;
}

std::optional<QString> run_pactl(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  // Empty when pactl does not finish within 10 s or exits with a nonzero code; its error output is
  // not returned.
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace ondrel::test
