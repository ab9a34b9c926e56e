#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>

#include "models/audio_device.h"

namespace ondrel {

class PcmFeed;
class PlaybackTaskBase;
struct PcmFormat;

// Speech on its way into the microphone's flow to the virtual cable.
//
// While the microphone passes into the cable, one stream carries it there for
// good and speech is mixed into that stream instead of opening a stream of
// its own: the cable never switches between two streams, so nothing the user
// says is lost, doubled or pushed later when speech starts or ends. Each
// playback writes its speech into a source of its own (two may overlap, as two
// streams would in the sound server); the passthrough takes one period of
// every source each time it writes. Safe from any thread.
class CableSpeechBus {
  struct SourceState;

 public:
  // Mono 16-bit samples at the bus's rate, written by one playback.
  class Source {
   public:
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // Appends |count| samples; waits while more than the bus allows is queued
    // ahead of the passthrough. False when the passthrough stopped taking
    // speech or |cancelled| said so (asked every few milliseconds).
    bool write(const int16_t *samples, size_t count, const std::function<bool()> &cancelled);
    // No more will come: waits until everything written has been taken.
    // False when cancelled, when the passthrough stopped, or after |limit|.
    bool finish(const std::function<bool()> &cancelled, std::chrono::milliseconds limit);
    // Forgets what is still queued: the speech ends now.
    void drop();

   private:
    friend class CableSpeechBus;
    Source(std::shared_ptr<CableSpeechBus> bus, std::shared_ptr<SourceState> state)
        : bus_(std::move(bus)), state_(std::move(state)) {}
    std::shared_ptr<CableSpeechBus> bus_;
    std::shared_ptr<SourceState> state_;
  };

  // |max_ahead_ms|: how far a writer may run ahead of what has been played.
  static std::shared_ptr<CableSpeechBus> create(int sample_rate_hz, int max_ahead_ms = 200);

  int sample_rate_hz() const { return sample_rate_hz_; }

  // --- the passthrough's side ---
  // New speech may come this way: the passthrough plays on |device| now.
  void attach(AudioDevice device);
  // The passthrough lost its stream: new speech plays on its own, while the
  // speech already here goes on in step (and is heard again once the cable is back).
  void stop_accepting();
  // Ends every source (their writers give up) and refuses new ones.
  void detach();
  // Whether any playback is writing speech now (also while it waits for the
  // next sentence to be synthesised).
  bool has_sources() const;
  // Adds the next |count| samples of every source into |speech| (resized to
  // |count|, zeros where no source has audio). True while any source is open.
  bool take(size_t count, std::vector<float> &speech);

  // --- the playbacks' side ---
  // A new source for speech meant for |device| (empty: the cable the
  // passthrough plays on); empty when no passthrough takes speech for it.
  std::unique_ptr<Source> open_source(const std::optional<AudioDevice> &device);

 private:
  CableSpeechBus(int sample_rate_hz, int max_ahead_ms) : sample_rate_hz_(sample_rate_hz), max_ahead_ms_(max_ahead_ms) {}
  void remove(const std::shared_ptr<SourceState> &state);

  struct SourceState {
    std::deque<int16_t> queued;
    bool finishing = false;
    bool ended = false;  // taken to its end, dropped, or the bus detached
    bool played_whole = false;
  };

  std::weak_ptr<CableSpeechBus> self_;
  const int sample_rate_hz_;
  const int max_ahead_ms_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<AudioDevice> device_;
  bool accepting_ = false;
  std::vector<std::shared_ptr<SourceState>> sources_;
};

// Plays |feed| into |source| until all of it has been taken by the
// passthrough, the task is stopped, or more than |slack_seconds| beyond the
// audio's own length are spent (time waiting for speech still being
// synthesised does not count). 16-bit PCM of any rate and channel count is
// converted to the bus's mono rate. A failure marks the task failed and is
// returned (empty when none).
QString write_feed_to_bus(PlaybackTaskBase &task, CableSpeechBus::Source &source, const PcmFeed &feed,
                          int bus_rate_hz, double slack_seconds);

}  // namespace ondrel
