#include "platform/foundation/this_process.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace foundation {
namespace {

// The last identity this process drew. A child inherits it with the rest of the memory, so what
// it draws lies beyond every identity its ancestors had drawn when they forked it, and therefore
// beyond any it can find stored in the memory it inherited.
std::atomic<ProcessIdentity> lastDrawn{0};

ProcessIdentity drawIdentity() { return lastDrawn.fetch_add(1, std::memory_order_relaxed) + 1; }

// The process's identity, in a page that the kernel gives every new process zeroed
// (MADV_WIPEONFORK), whichever call made it and whether or not fork handlers ran: a process that
// finds zero there draws its own. Null where the kernel cannot wipe a page on fork. The page is
// never unmapped (the code is never unloaded).
std::atomic<ProcessIdentity>* wipedOnFork = nullptr;

ProcessIdentity identityInWipedPage() {
  ProcessIdentity current = wipedOnFork->load(std::memory_order_acquire);
  if (current != 0) return current;
  const ProcessIdentity drawn = drawIdentity();
  // Another thread of this process may draw at the same moment: the first one stored holds.
  return wipedOnFork->compare_exchange_strong(current, drawn, std::memory_order_acq_rel) ? drawn
                                                                                         : current;
}

// Without such a page: the identity drawn, with the pid of the process that drew it, which a
// fork() forgets in the child (a fork handler). A process made otherwise is told by its pid only.
std::atomic<std::uint64_t> pidAndIdentity{0};

ProcessIdentity identityByPid() {
  const std::uint64_t pid = static_cast<std::uint32_t>(::getpid());
  std::uint64_t current = pidAndIdentity.load(std::memory_order_acquire);
  while (current == 0 || current >> 32 != pid) {
    const std::uint64_t mine = pid << 32 | (drawIdentity() & 0xffffffffu);
    if (pidAndIdentity.compare_exchange_strong(current, mine, std::memory_order_acq_rel))
      return mine;
  }
  return current;
}

void forgetIdentityInForkedChild() { pidAndIdentity.store(0, std::memory_order_relaxed); }

void setUpWipedPage() {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  void* page = pageSize <= 0 ? MAP_FAILED
                             : ::mmap(nullptr, static_cast<size_t>(pageSize),
                                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED &&
      ::madvise(page, static_cast<size_t>(pageSize), MADV_WIPEONFORK) == 0) {
    wipedOnFork = new (page) std::atomic<ProcessIdentity>(0);
    return;
  }
  if (page != MAP_FAILED) ::munmap(page, static_cast<size_t>(pageSize));
  ::pthread_atfork(nullptr, nullptr, forgetIdentityInForkedChild);
}

ProcessIdentity loadingProcess = 0;

// When the code is loaded, before the static objects of any of its files are made.
[[gnu::constructor(101)]] void recordLoadingProcess() {
  setUpWipedPage();
  loadingProcess = thisProcess();
}

}  // namespace

ProcessIdentity thisProcess() {
  return wipedOnFork != nullptr ? identityInWipedPage() : identityByPid();
}

bool inLoadingProcess() { return thisProcess() == loadingProcess; }

}  // namespace foundation
