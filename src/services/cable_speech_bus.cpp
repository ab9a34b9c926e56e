/*
 * Mixes the speech of any number of playbacks into the microphone passthrough's stream. Each
 * playback's Source appends mono 16-bit samples to its own queue under the bus's one mutex. take
 * sums the head of every queue into a float block, removes sources that were finished and have run
 * dry, and wakes waiters through the condition variable. write and finish wait on that variable
 * with a short poll, so their cancel check runs even when nothing wakes them. detach, drop and
 * destroying a Source mark the state ended, which makes a blocked writer return false.
 */
#include "services/cable_speech_bus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "services/audio_clip.h"
#include "services/feed_reader.h"
#include "services/pcm_feed.h"
#include "services/pcm_stream_resampler.h"
#include "utils/logging.h"

namespace ondrel {

namespace {
// Waiters wake at least this often to ask their cancel callback, since a cancellation does not
// signal the condition variable.
constexpr auto kPoll = std::chrono::milliseconds(5);
}  // namespace

// Construction goes only through here so self_ can hold a weak reference to the owning shared_ptr;
// open_source locks it so each Source keeps the bus alive as long as the Source lives.
std::shared_ptr<CableSpeechBus> CableSpeechBus::create(int sample_rate_hz, int max_ahead_ms) {
  std::shared_ptr<CableSpeechBus> bus(new CableSpeechBus(sample_rate_hz, max_ahead_ms));
  bus->self_ = bus;
  return bus;
}

void CableSpeechBus::attach(AudioDevice device) {
  std::lock_guard lock(mutex_);
  device_ = std::move(device);
  // Attaching again after stop_accepting or detach lets open_source hand out sources again.
  accepting_ = true;
}

void CableSpeechBus::stop_accepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
}

void CableSpeechBus::detach() {
  {
    std::lock_guard lock(mutex_);
    device_.reset();
    accepting_ = false;
    // States are shared with their Source objects, so marking them ended and emptying their queues
    // is what makes waiting write and finish calls give up once notified below.
    for (auto &state : sources_) {
      state->ended = true;
      state->queued.clear();
    }
    sources_.clear();
  }
  changed_.notify_all();
}

bool CableSpeechBus::has_sources() const {
  std::lock_guard lock(mutex_);
  return !sources_.empty();
}

bool CableSpeechBus::take(size_t count, std::vector<float> &speech) {
  // Zero-filled, so a source with fewer than count samples leaves silence after its end;
  // overlapping sources are summed without clipping, so a value can go beyond ±1.0.
  speech.assign(count, 0.0f);
  bool any_open = false;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sources_.begin(); it != sources_.end();) {
      SourceState &state = **it;
      // Set for every source visited, including one removed in this same pass, so the call that
      // drains the last sample still returns true.
      any_open = true;
      const size_t n = std::min(count, state.queued.size());
      // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
      for (size_t i = 0; i < n; ++i) speech[i] += static_cast<float>(state.queued[i]) / 32768.0f;
      state.queued.erase(state.queued.begin(), state.queued.begin() + static_cast<std::ptrdiff_t>(n));
      // A source leaves only once its writer called finish and every queued sample was taken; one
      // that runs dry without finishing stays and adds silence.
      if (state.finishing && state.queued.empty()) {
        state.ended = true;
        state.played_whole = true;
        it = sources_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Wakes writers waiting for room and finish calls waiting for their source to end.
  changed_.notify_all();
  return any_open;
}

std::unique_ptr<CableSpeechBus::Source> CableSpeechBus::open_source(const std::optional<AudioDevice> &device) {
  std::lock_guard lock(mutex_);
  if (!device_ || !accepting_) return nullptr;
  // A named device must match the attached one, ignoring case; with no device the caller takes
  // whichever cable is attached.
  if (device && device->name.compare(device_->name, Qt::CaseInsensitive) != 0) return nullptr;
  auto state = std::make_shared<SourceState>();
  sources_.push_back(state);
  return std::unique_ptr<Source>(new Source(self_.lock(), state));
}

void CableSpeechBus::remove(const std::shared_ptr<SourceState> &state) {
  {
    std::lock_guard lock(mutex_);
    state->ended = true;
    state->queued.clear();
    sources_.erase(std::remove(sources_.begin(), sources_.end(), state), sources_.end());
  }
  changed_.notify_all();
}

// Destroying a Source removes its state, so audio still queued is discarded.
CableSpeechBus::Source::~Source() { bus_->remove(state_); }

bool CableSpeechBus::Source::write(const int16_t *samples, size_t count, const std::function<bool()> &cancelled) {
  CableSpeechBus &bus = *bus_;
  // The limit in samples: at 48000 Hz and 200 ms it is 48000 * 200 / 1000 = 9600.
  const size_t most_ahead = static_cast<size_t>(bus.sample_rate_hz_) * static_cast<size_t>(bus.max_ahead_ms_) / 1000;
  std::unique_lock lock(bus.mutex_);
  // Room is checked before appending, so one call can push the queue past the limit by up to count
  // samples.
  while (!state_->ended && state_->queued.size() >= most_ahead) {
    if (cancelled && cancelled()) return false;
    bus.changed_.wait_for(lock, kPoll);
  }
  // Ended after waking means the bus detached or the source was dropped; nothing is appended.
  if (state_->ended) return false;
  state_->queued.insert(state_->queued.end(), samples, samples + count);
  return true;
}

bool CableSpeechBus::Source::finish(const std::function<bool()> &cancelled, std::chrono::milliseconds limit) {
  CableSpeechBus &bus = *bus_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(bus.mutex_);
  // Set before anything else so take removes the source as soon as its queue empties.
  state_->finishing = true;
  // Nothing left to play: the source ends here rather than waiting for the passthrough's next
  // take.
  if (state_->queued.empty() && !state_->ended) {
    state_->ended = true;
    state_->played_whole = true;
    bus.sources_.erase(std::remove(bus.sources_.begin(), bus.sources_.end(), state_), bus.sources_.end());
    return true;
  }
  // take ends a source with played_whole set, while remove and detach leave it false, which
  // decides what this returns.
  while (!state_->ended) {
    // On cancel or timeout the source stays on the bus with its queue; dropping or destroying it
    // is left to the caller.
    if ((cancelled && cancelled()) || std::chrono::steady_clock::now() >= deadline) return false;
    bus.changed_.wait_for(lock, kPoll);
  }
  return state_->played_whole;
}

void CableSpeechBus::Source::drop() { bus_->remove(state_); }

QString write_feed_to_bus(PlaybackTaskBase &task, CableSpeechBus::Source &source, const PcmFeed &feed,
                          int bus_rate_hz, double slack_seconds) {
  static const auto logger = get_logger("CableSpeechBus");
  FeedReader reader(task, feed, std::numeric_limits<qsizetype>::max(), slack_seconds);
  auto stopping = [&reader] { return reader.stopping(); };
  const PcmFormat &format = reader.format();
  // A zero channel count is treated as mono so the frame stride and the division stay defined.
  const int channels = std::max(1, format.channels);
  const qsizetype frame_bytes = reader.frame_bytes();
  std::optional<PcmStreamResampler> resampler;
  if (format.sample_rate_hz != bus_rate_hz) resampler.emplace(format.sample_rate_hz, bus_rate_hz);
  std::vector<int16_t> mono, converted;
  QString failure;
  bool first = true;
  for (QByteArray piece = reader.next(); !piece.isEmpty(); piece = reader.next()) {
    const auto *samples = reinterpret_cast<const int16_t *>(piece.constData());
    // Bytes short of a whole frame at the end of a piece are ignored.
    const size_t frames = static_cast<size_t>(piece.size() / frame_bytes);
    mono.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      // Averages the channels with integer division, truncating toward zero: stereo -3 and 0 gives
      // -3 / 2 = -1.
      mono[f] = static_cast<int16_t>(sum / channels);
    }
    const std::vector<int16_t> *out = &mono;
    if (resampler) {
      converted.clear();
      resampler->process(mono.data(), mono.size(), converted);
      out = &converted;
    }
    if (first) {
      task.note_first_write();
      first = false;
    }
    if (!source.write(out->data(), out->size(), stopping)) {
      // A write that fails while the reader is not stopping means the bus ended the source.
      if (!stopping()) {
        failure = QStringLiteral("The virtual microphone stopped taking speech");
        task.mark_failed(failure);
        logger->warn("{}: {}", task.playback_id, failure);
      }
      break;
    }
  }
  // A bus failure takes precedence over the reader's own.
  if (failure.isEmpty()) failure = reader.failure();
  if (task.status() == PlaybackStatus::PLAYING) {
    // The resampler's tail, then what is queued plays out.
    if (resampler) {
      // Zeros covering the resampler's delay plus one push its last real samples out: a delay of
      // 12.3 gives 14 zeros.
      const std::vector<int16_t> tail(static_cast<size_t>(std::ceil(resampler->delay_samples())) + 1, 0);
      converted.clear();
      resampler->process(tail.data(), tail.size(), converted);
      source.write(converted.data(), converted.size(), stopping);
    }
    // finish's result is not used; it waits at most two seconds for the queue to play out.
    source.finish(stopping, std::chrono::milliseconds(2000));
  } else {
    // Stopped or failed: queued speech is discarded at once.
    source.drop();
  }
  return failure;
}

}  // namespace ondrel
