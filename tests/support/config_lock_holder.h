#pragma once
// Another process that holds the configuration file's lock, as a program stopped in the middle of
// a save does: a child that takes the exclusive flock of "<configuration file>.lock" and keeps it.
// It lets go by itself after `lettingGoAfter` (so that a wait without a bound makes its test fail
// instead of hanging), when release() is called, or when the object goes. Header-only.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace qelt_test {

class ConfigLockHolder {
 public:
  // Returns once the child holds the lock (held() tells whether it does).
  ConfigLockHolder(const std::string& configPath, std::chrono::seconds lettingGoAfter) {
    const std::string lockPath = configPath + ".lock";
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls in the child of a threaded process. SIGALRM ends it.
      const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      alarm(static_cast<unsigned>(lettingGoAfter.count()));
      while (true) pause();
    }
    close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~ConfigLockHolder() { release(); }
  ConfigLockHolder(const ConfigLockHolder&) = delete;
  ConfigLockHolder& operator=(const ConfigLockHolder&) = delete;

  bool held() const { return held_; }
  // The child ends and the lock is free.
  void release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace qelt_test
