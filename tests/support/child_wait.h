#pragma once
// Waiting for a forked child with a bound, so that a child that hangs makes its test fail instead
// of hanging it, while one that a busy machine only slows down is given the time it needs.
// Header-only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace qelt_test {

// Whether a process is getting on: one of its threads runnable, or CPU time used during `look`.
// Else `blocked` tells where each of its threads waits (the kernel's wait channel, "futex_wait"
// for a lock).
struct ChildProgress {
  bool progressing = false;
  std::string blocked;
};

inline ChildProgress progressOf(pid_t child, std::chrono::milliseconds look) {
  const std::string proc = "/proc/" + std::to_string(child);
  // utime and stime, the 14th and 15th fields of stat, after the command name in parentheses.
  const auto cpuTime = [&]() -> long long {
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    fields >> utime >> stime;
    return utime + stime;
  };
  ChildProgress progress;
  const long long before = cpuTime();
  std::this_thread::sleep_for(look);
  progress.progressing = cpuTime() != before;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'R')
      progress.progressing = true;
    std::ifstream wchan(task.path() / "wchan");
    std::string channel;
    std::getline(wchan, channel);
    progress.blocked += (progress.blocked.empty() ? "" : ", ") + task.path().filename().string() +
                        " in " + (channel.empty() || channel == "0" ? "?" : channel);
  }
  return progress;
}

// Waits up to `bound` for `child` to end, and on while it is still getting on (up to four times
// the bound in all). Its wait status when it ended by itself; nullopt when it did not (it is then
// killed and reaped, and where it was blocked is printed).
inline std::optional<int> waitForChildWithin(pid_t child, std::chrono::milliseconds bound) {
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + bound;
  const auto lastDeadline = std::chrono::steady_clock::now() + 4 * bound;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      const ChildProgress progress = progressOf(child, std::chrono::milliseconds(500));
      if (::waitpid(child, &status, WNOHANG) != 0) break;  // ended meanwhile
      if (progress.progressing && deadline < lastDeadline) {
        deadline += bound;  // slow, not stuck
        continue;
      }
      std::fprintf(stderr, "child %d: %s after its bound; threads: %s\n", static_cast<int>(child),
                   progress.progressing ? "still running" : "blocked, not getting on",
                   progress.blocked.c_str());
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

}  // namespace qelt_test
