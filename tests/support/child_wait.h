#pragma once
// Waiting for a forked child with a bound, so that a child that hangs makes its test fail instead
// of hanging it. Header-only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace qelt_test {

// Waits up to `bound` for `child` to end. Its wait status when it ended by itself; nullopt when it
// was still running at the bound (it is then killed and reaped).
inline std::optional<int> waitForChildWithin(pid_t child, std::chrono::milliseconds bound) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

}  // namespace qelt_test
