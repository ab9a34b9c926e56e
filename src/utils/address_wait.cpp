/*
 * Puts a thread to sleep on a 32-bit atomic and wakes it again. Linux uses the futex call, and
 * Windows uses WaitOnAddress and WakeByAddressAll. Other platforms fall back to a short sleep, and
 * their wake does nothing.
 */
#include "utils/address_wait.h"

#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace ondrel {

// The kernel waits on the plain 32-bit word at the atomic's address, so the atomic must be exactly
// that word with no lock stored beside it.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the counter's own four bytes");

void wait_while_equal(const std::atomic<uint32_t> &word, uint32_t expected, std::chrono::microseconds timeout) {
  // A zero or negative timeout returns at once.
  if (timeout.count() <= 0) return;
#if defined(__linux__)
  timespec relative{};
  // The microseconds are split into a relative timespec: 2,500,000 µs gives 2 s and 500,000,000
  // ns.
  relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
  relative.tv_nsec = static_cast<long>((timeout.count() % 1000000) * 1000);
  // The kernel sleeps only if the word still holds |expected| when it checks, so a change made
  // just before this call does not leave the thread asleep.
  syscall(SYS_futex, reinterpret_cast<const uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
#elif defined(_WIN32)
  // Rounds up to whole milliseconds so that a short wait is not cut to zero: 1,500 µs waits 2 ms.
  const DWORD milliseconds = static_cast<DWORD>((timeout.count() + 999) / 1000);
  WaitOnAddress(const_cast<std::atomic<uint32_t> *>(&word), &expected, sizeof(expected), milliseconds);
#else
  // Without kernel support the thread sleeps at most 1 ms, and the caller checks its condition
  // again.
  if (word.load() == expected) std::this_thread::sleep_for(std::min(timeout, std::chrono::microseconds(1000)));
#endif
}

void wake_all_waiting(std::atomic<uint32_t> &word) {
#if defined(__linux__)
  // INT_MAX asks the kernel to wake every waiter rather than one.
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#elif defined(_WIN32)
  WakeByAddressAll(&word);
#else
  (void)word;
#endif
}

}  // namespace ondrel
