#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include <QString>

namespace ondrel::test {

// Plays mono 16-bit samples into a sink of the rig's sound server (for
// example "rig_mic_feed", which the rig's microphone records), in real time,
// through the sound server's own player. Waits for the end on finish().
class RigPlayer {
 public:
  explicit RigPlayer(QString sink, int sample_rate_hz = 48000);
  ~RigPlayer();
  RigPlayer(const RigPlayer &) = delete;
  RigPlayer &operator=(const RigPlayer &) = delete;

  // Starts the player and hands it |samples| (non-blocking: the pipe takes
  // what it can, a writer thread the rest).
  bool play(std::vector<int16_t> samples);
  // Waits until everything was handed over and the player ended.
  void finish();

 private:
  QString sink_;
  int sample_rate_hz_;
  pid_t pid_ = -1;
  int fd_ = -1;
  void *writer_ = nullptr;  // std::thread, kept out of the header
};

// The rig's microphone feed sink.
QString rig_mic_feed_sink();
// The rig's microphone (the source programs record from; it carries the feed).
QString rig_mic_source();

}  // namespace ondrel::test
