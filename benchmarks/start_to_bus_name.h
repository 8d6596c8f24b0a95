#pragma once
// One start of a program timed to its name on the session bus: spawned with this process's
// environment, the bus polled every 0.5 ms (10 s at most), its peak resident size read, then
// ended with SIGTERM and waited for until its name has left the bus, so that the next start
// begins on an empty session.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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
  long peakKiB = 0;      // the program's peak resident size by then
};

// A running process's peak resident size in KiB (VmHWM in /proc/PID/status), 0 if unknown. The
// rusage of a spawned child would not do: its peak counts this process's size, which the child
// shares until it replaces its image.
inline long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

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
  run.peakKiB = peakResidentKiB(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  waitForBusNameGone(busName);
  return run;
}

}  // namespace qelt_bench
