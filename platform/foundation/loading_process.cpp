#include "platform/foundation/loading_process.h"

#include <unistd.h>

#include <atomic>

namespace foundation {
namespace {

std::atomic<pid_t> loadingProcess{0};

// Recorded when the code is loaded, before the static objects of any of its files are made.
[[gnu::constructor(101)]] void recordLoadingProcess() {
  loadingProcess.store(::getpid(), std::memory_order_relaxed);
}

}  // namespace

bool inLoadingProcess() { return ::getpid() == loadingProcess.load(std::memory_order_relaxed); }

}  // namespace foundation
