#pragma once
// One start of a program timed to its name on the session bus: spawned with this process's
// environment, the bus polled every 0.5 ms (10 s at most), then ended with SIGTERM and waited for
// until its name has left the bus, so that the next start begins on an empty session.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/workspace.h"

extern char** environ;

namespace qelt_bench {

struct BusNameStart {
  bool started = false;  // the spawn succeeded
  bool named = false;    // the program took the name within the 10 s
  double seconds = 0;    // from just before the spawn to the name seen on the bus
  long peakKiB = 0;      // the program's peak resident size
};

inline void waitForBusNameGone(const std::string& busName) {
  while (foundation::workspace::isApplicationRunning(busName))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// `command`: the program's path, then its arguments.
inline BusNameStart startToBusName(std::vector<std::string> command, const std::string& busName) {
  BusNameStart run;
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  run.started = true;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    if ((run.named = foundation::workspace::isApplicationRunning(busName))) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.peakKiB = usage.ru_maxrss;
  waitForBusNameGone(busName);
  return run;
}

}  // namespace qelt_bench
