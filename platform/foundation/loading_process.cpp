#include "platform/foundation/loading_process.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace foundation {
namespace {

std::atomic<pid_t> loadingProcess{0};

// The loading process is told from its forked children without a system call (each certificate
// date of a list asks, and getpid() is one): by a byte set at load in a page that the kernel gives
// every forked child zeroed (MADV_WIPEONFORK), whichever call forked it and whether or not fork
// handlers ran. The page is never unmapped (the code is never unloaded). Null where the kernel
// cannot wipe a page on fork; the process ids are compared then.
const std::atomic<unsigned char>* loadingProcessMark = nullptr;

void markLoadingProcess() {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  void* page = ::mmap(nullptr, static_cast<size_t>(pageSize), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  if (::madvise(page, static_cast<size_t>(pageSize), MADV_WIPEONFORK) != 0) {
    ::munmap(page, static_cast<size_t>(pageSize));
    return;
  }
  loadingProcessMark = new (page) std::atomic<unsigned char>(1);
}

// Recorded when the code is loaded, before the static objects of any of its files are made.
[[gnu::constructor(101)]] void recordLoadingProcess() {
  loadingProcess.store(::getpid(), std::memory_order_relaxed);
  markLoadingProcess();
}

}  // namespace

bool inLoadingProcess() {
  if (loadingProcessMark != nullptr) return loadingProcessMark->load(std::memory_order_relaxed) != 0;
  return ::getpid() == loadingProcess.load(std::memory_order_relaxed);
}

}  // namespace foundation
