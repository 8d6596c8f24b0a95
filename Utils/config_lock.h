#pragma once
// The configuration file's advisory lock, shared by every process that reads, changes and
// writes the file (the manager, the token module inside any application): an exclusive flock(2)
// on the lock file beside it. Threads of one process exclude each other too; a thread that holds
// the lock may take it again (saveConfig inside updateConfig).
#include <string>

class ConfigFileLock {
 public:
  // Waits for the lock of the configuration file at `configPath` ("<configPath>.lock", created
  // 0600 with its directory 0700). When the lock file cannot be opened, the write goes on
  // unlocked after a log line.
  explicit ConfigFileLock(const std::string& configPath);
  ~ConfigFileLock();
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;

 private:
  int fd_ = -1;  // the lock file, held by this object; -1 when the thread already held it
};
