#pragma once
// One instance per process, for state that holds locks, threads or connections of its own.
//
// A child forked from a process with several threads gets a copy of the parent's memory but only
// the thread that forked: a lock another thread held at the fork stays held for ever in the
// child, and the parent's threads, and the connections they serve, are not the child's. So the
// child never uses, stops or destroys the parent's instance; on first use it makes one of its own.
// The process is told by its identity (this_process.h), not its pid, which a descendant can share.
// Instances are never destroyed (the module that holds them is never unloaded, and they may be
// used from exit handlers).
#include <atomic>
#include <thread>

#include "platform/foundation/this_process.h"

namespace foundation {

template <typename T>
class PerProcess {
 public:
  using Make = T* (*)();
  constexpr explicit PerProcess(Make make) : make_(make) {}
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;

  // The calling process's instance, made now when it has none. It is made once per process: a
  // thread that finds another thread of its process making it waits until it is made.
  T& get() {
    const ProcessIdentity self = thisProcess();
    Owned* current = current_.load(std::memory_order_acquire);
    while (true) {
      if (current != nullptr && current->owner == self) {
        if (T* made = current->instance.load(std::memory_order_acquire)) return *made;
        std::this_thread::yield();
        current = current_.load(std::memory_order_acquire);
        continue;
      }
      auto* claim = new Owned{self, {nullptr}};
      Owned* before = current;
      if (!current_.compare_exchange_strong(current, claim, std::memory_order_acq_rel)) {
        delete claim;  // another thread came first; `current` is what it left
        continue;
      }
      T* made = nullptr;
      try {
        made = make_();
      } catch (...) {
        current_.store(before, std::memory_order_release);  // the next caller tries again
        throw;
      }
      claim->instance.store(made, std::memory_order_release);
      return *made;
    }
  }

  // The calling process's instance when it made one, else nullptr (never makes one).
  T* ifMade() const {
    Owned* current = current_.load(std::memory_order_acquire);
    return current != nullptr && current->owner == thisProcess()
               ? current->instance.load(std::memory_order_acquire)
               : nullptr;
  }

 private:
  struct Owned {
    ProcessIdentity owner;
    std::atomic<T*> instance;  // nullptr while it is being made
  };
  Make make_;
  std::atomic<Owned*> current_{nullptr};
};

}  // namespace foundation
