#pragma once
// A mutex that no forked child finds taken.
//
// A child forked from a process with several threads has only the thread that forked: a lock
// another thread held at that moment stays held for ever in the child, and the child's first
// call that takes it never returns. A fork waits until no other thread holds any ForkSafeMutex
// (the fork's prepare handler takes them all, one after the other in the order they were made),
// and parent and child both release them once the fork is done, so the child starts with every
// one free and with the data they guard whole.
//
// Only for short sections that take no other lock of their own and wait for nothing (no I/O
// that can stall, no other thread): a fork waits for each such section to end. State that is
// rebuilt cheaply, or held while waiting, belongs in a PerProcess instance (process_local.h)
// instead.
#include <mutex>

namespace foundation {

class ForkSafeMutex {
 public:
  ForkSafeMutex();
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  friend struct ForkSafeMutexes;
  std::mutex mutex_;
};

}  // namespace foundation
