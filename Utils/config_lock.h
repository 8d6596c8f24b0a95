#pragma once
// The configuration file's advisory lock, shared by every process that reads, changes and
// writes the file (the manager, the token module inside any application): an exclusive flock(2)
// on the lock file beside it. Threads of one process exclude each other too; a thread that holds
// the lock may take it again (saveConfig inside updateConfig).
//
// A holder may never let go (a program stopped while it held the lock), so the wait is bounded:
// after kConfigLockBound the operation goes on without the lock (the last writer wins) after one
// log line. The wait also ends as soon as the program begins to quit.
#include <chrono>
#include <string>

inline constexpr std::chrono::milliseconds kConfigLockBound{3000};

// The program's quit state as the configuration file sees it (any thread may ask). Once it
// answers true a wait for the lock ends at once and nothing more is written to the file. The
// manager installs its own; without one (the token module) only the bound ends a wait.
using ConfigQuitCheck = bool (*)();
void setConfigQuitCheck(ConfigQuitCheck check);
// Whether the installed quit check says the program is quitting.
bool configWritesEnded();

class ConfigFileLock {
 public:
  // Waits for the lock of the configuration file at `configPath` ("<configPath>.lock", created
  // 0600 with its directory 0700), at most kConfigLockBound and never past a quit. When the lock
  // file cannot be opened, the write goes on unlocked after a log line.
  explicit ConfigFileLock(const std::string& configPath);
  ~ConfigFileLock();
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;

 private:
  int fd_ = -1;  // the lock file, held by this object; -1 when the thread already held it
};
