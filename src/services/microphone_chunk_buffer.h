#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace ondrel {

// The recorded microphone audio between the audio library's capture thread
// (one producer) and the threads that use it. A fixed ring of chunks of
// 16-bit samples, filled without allocating, locking or waiting, so that the
// capture callback never stalls.
//
// Two ways to read it:
// - the shared queue (take, take_blocking, take_all): each chunk goes to one
//   taker; when it is full the newest chunk pushes out the oldest;
// - a Reader: one thread's own cursor that sees every chunk, so the
//   passthrough, the monitor and the mixing never take audio from each other.
//   A reader that falls more than |capacity| chunks behind skips to the oldest
//   chunk still held (the newest audio always wins).
class MicrophoneChunkBuffer {
 public:
  using Chunk = std::vector<int16_t>;

  MicrophoneChunkBuffer(int chunk_samples, int capacity_chunks = 10);
  MicrophoneChunkBuffer(const MicrophoneChunkBuffer &) = delete;
  MicrophoneChunkBuffer &operator=(const MicrophoneChunkBuffer &) = delete;

  // --- producer (the capture callback; real-time safe) ---
  // Stores |count| samples (at most the chunk size) as the newest chunk: as
  // recorded, as zeros when |muted|, or each multiplied by |gain| and
  // truncated toward zero. Returns false when the shared queue, once taken
  // from, was full and its oldest chunk was pushed out.
  bool put(const int16_t *samples, int count, float gain = 1.0f, bool muted = false);

  // --- the shared queue ---
  bool take(Chunk &chunk);
  bool take_blocking(Chunk &chunk, std::chrono::milliseconds timeout);
  std::vector<Chunk> take_all();
  int level() const;
  // Forgets what the shared queue holds (readers keep their own place).
  void clear();

  // One consumer's own view of the stream; used by one thread at a time.
  class Reader {
   public:
    explicit Reader(std::shared_ptr<MicrophoneChunkBuffer> buffer);
    bool read(Chunk &chunk);
    // Waits up to |timeout| for the next chunk; false after the timeout or
    // when woken by MicrophoneChunkBuffer::wake_waiters().
    bool read_blocking(Chunk &chunk, std::chrono::milliseconds timeout);
    // Chunks waiting for this reader.
    int pending() const;
    // Leaves only the newest |keep| chunks unread (stale audio is dropped).
    void skip_to_latest(int keep = 0);
    // Chunks this reader missed because it fell behind.
    uint64_t missed() const { return missed_; }

   private:
    std::shared_ptr<MicrophoneChunkBuffer> buffer_;
    uint64_t cursor_;
    uint64_t missed_ = 0;
  };

  // Releases every thread waiting in take_blocking or read_blocking.
  void wake_waiters();

  int chunk_samples() const { return chunk_samples_; }
  int capacity() const { return capacity_; }
  uint64_t chunks_written() const { return published_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<uint64_t> sequence{UINT64_MAX};  // the chunk number held; UINT64_MAX while written
    std::atomic<int> length{0};
    std::unique_ptr<std::atomic<int16_t>[]> samples;
  };

  // Copies chunk |number| out; false when it was overwritten meanwhile.
  bool copy_chunk(uint64_t number, Chunk &chunk) const;
  template <typename Ready>
  bool wait_until(Ready ready, std::chrono::milliseconds timeout);

  const int chunk_samples_;
  const int capacity_;
  // More slots than the capacity: a chunk being copied out is not the slot the
  // producer writes next unless the copy stalls for several chunks.
  std::vector<Slot> slots_;
  std::atomic<uint64_t> published_{0};    // chunks written so far
  std::atomic<uint64_t> shared_next_{0};  // next chunk of the shared queue
  std::atomic<uint32_t> signal_{0};       // bumped per chunk; consumers sleep on it
  std::atomic<int> sleepers_{0};
  std::atomic<uint32_t> releases_{0};     // bumped by wake_waiters()
  std::atomic<bool> shared_queue_used_{false};
};

}  // namespace ondrel
