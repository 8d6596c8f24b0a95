#include "platform/foundation/fork_safe_mutex.h"

#include <atomic>
#include <stdexcept>

namespace foundation {
namespace {

// Enough for every lock the programs and the module keep, with room to spare.
constexpr int kLocks = 64;

// Made before any code runs (constant data: no constructor, nothing to wait for), never destroyed.
struct Slot {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<bool> claimed{false};
};
Slot slots[kLocks];

// The prepare handler takes every lock in the order of the set; sections never nest, so no
// thread waits on one while holding another.
void takeAllForFork() {
  for (Slot& slot : slots) pthread_mutex_lock(&slot.mutex);
}

void releaseAllAfterFork() {
  for (int i = kLocks - 1; i >= 0; --i) pthread_mutex_unlock(&slots[i].mutex);
}

// Registered when the program or the module is loaded, before any fork of its use: registering
// later would wait for a fork in progress (the C library holds its handler list meanwhile).
[[gnu::constructor]] void registerForkHandlers() {
  pthread_atfork(takeAllForFork, releaseAllAfterFork, releaseAllAfterFork);
}

}  // namespace

ForkSafeMutex::ForkSafeMutex() : mutex_(nullptr) {
  for (Slot& slot : slots) {
    bool free = false;
    if (slot.claimed.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      mutex_ = &slot.mutex;
      return;
    }
  }
  throw std::length_error("every fork-safe lock is in use");
}

ForkSafeMutex::~ForkSafeMutex() {
  for (Slot& slot : slots)
    if (&slot.mutex == mutex_) slot.claimed.store(false, std::memory_order_release);
}

}  // namespace foundation
