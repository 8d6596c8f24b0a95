#pragma once
// A mutex that no forked child finds taken.
//
// A child forked from a process with several threads has only the thread that forked: a lock
// another thread held at that moment stays held for ever in the child, and the child's first
// call that takes it never returns. A fork waits until no other thread holds any ForkSafeMutex
// (the fork's prepare handler takes them all, one after the other), and parent and child both
// release them once the fork is done, so the child starts with every one free and with the data
// they guard whole.
//
// Making one never waits, not even for a fork in progress: it claims one of a fixed set of locks
// that exist from the start, and a fork takes every lock of the set, claimed or not. (A lock made
// in a function's static would otherwise leave that static half made in a child forked meanwhile.)
//
// Only for short sections that take no other lock, do no I/O and wait for nothing: a fork waits
// for each such section to end. State that is rebuilt cheaply, or held while waiting, belongs in
// a PerProcess instance (process_local.h) instead.
#include <pthread.h>

namespace foundation {

class ForkSafeMutex {
 public:
  // Throws std::length_error when every lock of the set is in use (a program error: they are
  // made a fixed number of times, for state that lives as long as the process).
  ForkSafeMutex();
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { pthread_mutex_lock(mutex_); }
  void unlock() { pthread_mutex_unlock(mutex_); }
  bool try_lock() { return pthread_mutex_trylock(mutex_) == 0; }

 private:
  pthread_mutex_t* mutex_;
};

}  // namespace foundation
