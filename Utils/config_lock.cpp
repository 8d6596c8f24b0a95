#include "Utils/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/container.h"
#include "platform/foundation/log.h"

namespace {

// How many ConfigFileLock objects of this thread are alive; only the outermost locks.
thread_local int heldByThisThread = 0;

}  // namespace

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
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ConfigFileLock::~ConfigFileLock() {
  --heldByThisThread;
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the lock
}
