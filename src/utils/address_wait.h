#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ondrel {

// Sleeping on a 32-bit counter until another thread changes it, without a
// lock on either side: the waker never blocks, so a real-time audio thread
// may wake a consumer. Built on the kernel's address waits (futex on Linux,
// WaitOnAddress on Windows).

// Returns when |word| no longer holds |expected|, when |timeout| has passed,
// or spuriously; callers check their own condition again.
void wait_while_equal(const std::atomic<uint32_t> &word, uint32_t expected, std::chrono::microseconds timeout);
// Wakes every thread waiting on |word|.
void wake_all_waiting(std::atomic<uint32_t> &word);

}  // namespace ondrel
