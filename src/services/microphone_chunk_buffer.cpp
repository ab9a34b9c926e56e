/*
 * Implements the single-producer ring of 16-bit chunks: put writes each chunk into a slot chosen
 * by its running number and stamps the slot with that number, so any consumer can tell a finished
 * chunk from one being overwritten. Takers share one shared_next_ counter and advance it by
 * compare-exchange, while each Reader keeps a private cursor. Both copy through copy_chunk and
 * skip or retry when a copy is torn. Blocking waits sleep on signal_, which put and wake_waiters
 * bump.
 */
#include "services/microphone_chunk_buffer.h"

#include <algorithm>
#include <cmath>

#include "utils/address_wait.h"

namespace ondrel {

namespace {
// With the default capacity 10 the ring has 16 slots, so chunk n's slot is reused only by chunk
// n+16.
constexpr int kSpareSlots = 6;
}

// Sizes below 1 become 1, so the modulo in put and copy_chunk never divides by zero; all sample
// storage is allocated here, none in put.
MicrophoneChunkBuffer::MicrophoneChunkBuffer(int chunk_samples, int capacity_chunks)
    : chunk_samples_(std::max(1, chunk_samples)),
      capacity_(std::max(1, capacity_chunks)),
      slots_(static_cast<size_t>(capacity_ + kSpareSlots)) {
  for (auto &slot : slots_) slot.samples = std::make_unique<std::atomic<int16_t>[]>(static_cast<size_t>(chunk_samples_));
}

bool MicrophoneChunkBuffer::put(const int16_t *samples, int count, float gain, bool muted) {
  const uint64_t number = published_.load(std::memory_order_relaxed);
  bool stored_without_loss = true;
  uint64_t oldest = shared_next_.load(std::memory_order_acquire);
  // Full when the queue already holds capacity chunks, e.g. capacity 10, oldest 5, number 15.
  if (number >= oldest + static_cast<uint64_t>(capacity_)) {
    // Full: the oldest chunk gives way. A taker that moved first already made
    // room. Only a queue someone takes from loses anything; while the
    // consumers all read on their own, the queue just moves along.
    shared_next_.compare_exchange_strong(oldest, oldest + 1, std::memory_order_acq_rel);
    stored_without_loss = !shared_queue_used_.load(std::memory_order_relaxed);
  }
  Slot &slot = slots_[static_cast<size_t>(number % slots_.size())];
  const int length = std::clamp(count, 0, chunk_samples_);
  // Marks the slot as being written before any sample changes; the fence keeps this mark ahead of
  // the sample stores, so a copy that mixes old and new samples fails its second stamp check.
  slot.sequence.store(UINT64_MAX, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (muted || !samples) {
    for (int i = 0; i < length; ++i) slot.samples[i].store(0, std::memory_order_relaxed);
  } else if (gain == 1.0f) {
    for (int i = 0; i < length; ++i) slot.samples[i].store(samples[i], std::memory_order_relaxed);
  } else {
    for (int i = 0; i < length; ++i) {
      // 1000×0.5 gives 500, -3×0.5 gives -1 (truncated toward zero), and 30000×2 clamps to 32767.
      const float scaled = std::trunc(static_cast<float>(samples[i]) * gain);
      slot.samples[i].store(static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)), std::memory_order_relaxed);
    }
  }
  slot.length.store(length, std::memory_order_relaxed);
  // Stored last with release, so whoever reads this stamp with acquire also sees the samples and
  // length.
  slot.sequence.store(number, std::memory_order_release);
  published_.store(number + 1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_seq_cst);
  // The wake call is skipped while no consumer counts itself as sleeping.
  if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_all_waiting(signal_);
  return stored_without_loss;
}

bool MicrophoneChunkBuffer::copy_chunk(uint64_t number, Chunk &chunk) const {
  const Slot &slot = slots_[static_cast<size_t>(number % slots_.size())];
  // The stamp must equal number both before and after the copy; UINT64_MAX or a later number means
  // put reused the slot meanwhile.
  if (slot.sequence.load(std::memory_order_acquire) != number) return false;
  const int length = slot.length.load(std::memory_order_relaxed);
  chunk.resize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) chunk[static_cast<size_t>(i)] = slot.samples[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return slot.sequence.load(std::memory_order_relaxed) == number;
}

bool MicrophoneChunkBuffer::take(Chunk &chunk) {
  // From the first take on, put reports a full queue as a loss.
  shared_queue_used_.store(true, std::memory_order_relaxed);
  while (true) {
    uint64_t next = shared_next_.load(std::memory_order_acquire);
    const uint64_t written = published_.load(std::memory_order_acquire);
    if (next >= written) return false;
    // A lagging queue jumps to the oldest chunk still held: written 25, next 12, capacity 10 moves
    // next to 15.
    if (written - next > static_cast<uint64_t>(capacity_)) {
      shared_next_.compare_exchange_strong(next, written - capacity_, std::memory_order_acq_rel);
      continue;
    }
    const bool copied = copy_chunk(next, chunk);
    // A failed exchange means another taker or put moved shared_next_, so the copy is discarded
    // and the loop retries; a successful exchange with a torn copy drops that chunk and goes on to
    // the next.
    if (shared_next_.compare_exchange_strong(next, next + 1, std::memory_order_acq_rel) && copied) return true;
  }
}

template <typename Ready>
bool MicrophoneChunkBuffer::wait_until(Ready ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A wake_waiters call after this snapshot changes releases_ and ends the wait with false.
  const uint32_t released_at_start = releases_.load(std::memory_order_acquire);
  while (true) {
    // Read before ready() is checked, so a chunk published in between leaves signal_ different
    // from observed.
    const uint32_t observed = signal_.load(std::memory_order_seq_cst);
    if (ready()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || releases_.load(std::memory_order_acquire) != released_at_start) return false;
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    wait_while_equal(signal_, observed, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool MicrophoneChunkBuffer::take_blocking(Chunk &chunk, std::chrono::milliseconds timeout) {
  return wait_until([&] { return take(chunk); }, timeout);
}

std::vector<MicrophoneChunkBuffer::Chunk> MicrophoneChunkBuffer::take_all() {
  std::vector<Chunk> chunks;
  Chunk chunk;
  while (take(chunk)) chunks.push_back(chunk);
  return chunks;
}

int MicrophoneChunkBuffer::level() const {
  const uint64_t next = shared_next_.load(std::memory_order_acquire);
  const uint64_t written = published_.load(std::memory_order_acquire);
  if (next >= written) return 0;
  return static_cast<int>(std::min<uint64_t>(written - next, static_cast<uint64_t>(capacity_)));
}

void MicrophoneChunkBuffer::clear() { shared_next_.store(published_.load(std::memory_order_acquire), std::memory_order_release); }

void MicrophoneChunkBuffer::wake_waiters() {
  // releases_ changes before signal_, so a woken waiter already sees the new count and returns
  // false.
  releases_.fetch_add(1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_seq_cst);
  wake_all_waiting(signal_);
}

MicrophoneChunkBuffer::Reader::Reader(std::shared_ptr<MicrophoneChunkBuffer> buffer)
    : buffer_(std::move(buffer)), cursor_(buffer_->published_.load(std::memory_order_acquire)) {}

bool MicrophoneChunkBuffer::Reader::read(Chunk &chunk) {
  while (true) {
    const uint64_t written = buffer_->published_.load(std::memory_order_acquire);
    if (cursor_ >= written) return false;
    const auto capacity = static_cast<uint64_t>(buffer_->capacity_);
    if (written - cursor_ > capacity) {
      // written 25, cursor 12, capacity 10 adds 3 to missed_ and resumes at 15.
      missed_ += written - capacity - cursor_;
      cursor_ = written - capacity;
    }
    const uint64_t number = cursor_++;
    // The cursor has already moved past a torn chunk, so it is counted as missed and the loop
    // tries the next.
    if (buffer_->copy_chunk(number, chunk)) return true;
    ++missed_;
  }
}

bool MicrophoneChunkBuffer::Reader::read_blocking(Chunk &chunk, std::chrono::milliseconds timeout) {
  return buffer_->wait_until([&] { return read(chunk); }, timeout);
}

int MicrophoneChunkBuffer::Reader::pending() const {
  const uint64_t written = buffer_->published_.load(std::memory_order_acquire);
  if (cursor_ >= written) return 0;
  return static_cast<int>(std::min<uint64_t>(written - cursor_, static_cast<uint64_t>(buffer_->capacity_)));
}

void MicrophoneChunkBuffer::Reader::skip_to_latest(int keep) {
  const uint64_t written = buffer_->published_.load(std::memory_order_acquire);
  const auto kept = static_cast<uint64_t>(std::max(0, keep));
  // Never moves the cursor back: written 25, keep 2 puts it at 23 unless it is already past; a
  // negative keep acts as 0.
  cursor_ = std::max(cursor_, written > kept ? written - kept : 0);
}

}  // namespace ondrel
