/*
 * Starts the bus probe program as a child with the given arguments, keeping the parent's ends of
 * pipes to its stdin and stdout. readWord reads the probe's reply up to a newline. Closing the
 * stdin pipe lets the probe end its wait and exit, after which exitStatus or the destructor reaps
 * it. The destructor closes input first, waits up to five seconds and kills the probe only if it
 * is still running.
 */
#pragma once
// Runs the bus probe program as a child with its standard input and output on pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qelt_test {

class ProbeProcess {
 public:
  explicit ProbeProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Both pipes are close-on-exec so the child keeps only the ends dup2 puts on fds 0 and 1,
    // since the duplicated descriptors do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // argv[0] is also the path posix_spawn runs, taken from QELT_BUS_PROBE.
    std::vector<std::string> all{QELT_BUS_PROBE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On spawn failure pid_ is -1, and the destructor then skips waiting and killing.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~ProbeProcess() {
    closeInput();
    if (pid_ > 0 && !waitExit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  // The probe's one-word report, or "" when none came within `timeout`.
  std::string readWord(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    std::string word;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fd{stdout_, POLLIN, 0};
      // A timeout or poll error gives "". A read returning 0 at end of file gives whatever partial
      // word was read.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char c;
      if (::read(stdout_, &c, 1) != 1) return word;
      if (c == '\n') return word;
      word += c;
    }
  }

  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Exit status once it ended within `timeout`.
  std::optional<int> exitStatus(std::chrono::milliseconds timeout) {
    if (!waitExit(timeout)) return std::nullopt;
    return status_;
  }

 private:
  bool waitExit(std::chrono::milliseconds timeout) {
    // The status is cached because a pid can be reaped only once.
    if (exited_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      ::usleep(10000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace qelt_test
