#include "platform/foundation/fork_safe_mutex.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace foundation {

// Every ForkSafeMutex alive, in the order they were made. Its own lock is taken first by the
// prepare handler, so that none is added or removed while a fork holds them.
struct ForkSafeMutexes {
  std::mutex mutex;  // guards all
  std::vector<ForkSafeMutex*> all;

  static ForkSafeMutexes& instance() {
    // Never destroyed: mutexes of static objects are removed during static destruction.
    static ForkSafeMutexes* const made = [] {
      auto* registry = new ForkSafeMutexes;
      pthread_atfork(prepare, release, release);
      return registry;
    }();
    return *made;
  }

  static void prepare() {
    ForkSafeMutexes& registry = instance();
    registry.mutex.lock();
    for (ForkSafeMutex* each : registry.all) each->mutex_.lock();
  }

  static void release() {
    ForkSafeMutexes& registry = instance();
    for (auto each = registry.all.rbegin(); each != registry.all.rend(); ++each)
      (*each)->mutex_.unlock();
    registry.mutex.unlock();
  }
};

ForkSafeMutex::ForkSafeMutex() {
  ForkSafeMutexes& registry = ForkSafeMutexes::instance();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.push_back(this);
}

ForkSafeMutex::~ForkSafeMutex() {
  ForkSafeMutexes& registry = ForkSafeMutexes::instance();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.erase(std::remove(registry.all.begin(), registry.all.end(), this),
                     registry.all.end());
}

}  // namespace foundation
