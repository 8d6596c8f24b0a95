#include "Utils/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/foundation/container.h"
#include "platform/foundation/log.h"

namespace {

// How many ConfigFileLock objects of this thread are alive; only the outermost locks.
thread_local int heldByThisThread = 0;

std::atomic<ConfigQuitCheck> installedQuitCheck{nullptr};

// How often a waiting caller looks at the program's quit state.
constexpr std::chrono::milliseconds kQuitLookInterval{20};

enum class LockWait { locked, boundPassed, quitting, failed };

// A blocking flock() that the caller may stop waiting for: it runs in a thread of its own on a
// duplicate of the caller's descriptor (the lock belongs to the open file description both
// share). Blocking, rather than trying again now and then, keeps a waiter from being starved by
// a process that takes the lock again and again. When the caller gave up, the thread lets go of
// its duplicate once it got the lock; the lock ends with the caller's descriptor then (or at
// once, when the caller closed it already).
struct BlockingLockTaker {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // guarded by mutex
  bool locked = false;
};

// Takes the exclusive lock on `fd`, waiting at most kConfigLockBound and never past a quit.
LockWait waitForLock(int fd) {
  int result;
  while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) return LockWait::locked;
  if (errno != EWOULDBLOCK) return LockWait::failed;

  const int takerFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (takerFd < 0) return LockWait::failed;
  auto taker = std::make_shared<BlockingLockTaker>();
  try {
    std::thread([taker, takerFd] {
      int taken;
      while ((taken = flock(takerFd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      close(takerFd);
      std::lock_guard<std::mutex> lock(taker->mutex);
      taker->done = true;
      taker->locked = taken == 0;
      taker->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    close(takerFd);
    return LockWait::failed;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kConfigLockBound;
  std::unique_lock<std::mutex> lock(taker->mutex);
  while (!taker->done) {
    if (configWritesEnded()) return LockWait::quitting;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return LockWait::boundPassed;
    taker->ended.wait_for(lock, std::min<Clock::duration>(kQuitLookInterval, deadline - now));
  }
  return taker->locked ? LockWait::locked : LockWait::failed;
}

}  // namespace

void setConfigQuitCheck(ConfigQuitCheck check) { installedQuitCheck = check; }

bool configWritesEnded() {
  const ConfigQuitCheck check = installedQuitCheck;
  return check != nullptr && check();
}

ConfigFileLock::ConfigFileLock(const std::string& configPath) {
  // No configuration file (no home for it): nothing to lock.
  if (heldByThisThread++ > 0 || configPath.empty()) return;
  const std::string lockPath = configPath + ".lock";
  foundation::createDirectories(lockPath.substr(0, lockPath.rfind('/')), 0700);
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    foundation::writeSystemLog("[QeltToken] - {configLock}: " + lockPath + ": " +
                               std::strerror(errno));
    return;
  }
  if (waitForLock(fd_) == LockWait::boundPassed) {
    foundation::writeSystemLog("[QeltToken] - {configLock}: " + lockPath + " still held after " +
                               std::to_string(kConfigLockBound.count()) +
                               " ms; going on without the lock");
  }
}

ConfigFileLock::~ConfigFileLock() {
  --heldByThisThread;
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the lock
}
