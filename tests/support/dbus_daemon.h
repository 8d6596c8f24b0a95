#pragma once
// A dbus-daemon of a test's own, for the tests that need a session bus: started with a
// configuration argument ("--session" or "--config-file=PATH") and, when given, a socket directory;
// its address is what it prints; it is stopped (SIGTERM, then waited for) with the object.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qelt_test {

class DbusDaemon {
 public:
  DbusDaemon(const std::string& configArgument, const std::string& socketDir) {
    std::vector<std::string> args{"/usr/bin/dbus-daemon", configArgument, "--print-address",
                                  "--nofork"};
    if (!socketDir.empty()) args.push_back("--address=unix:dir=" + socketDir);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("dbus-daemon could not be started");
    }
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) {
      stop();
      throw std::runtime_error("dbus-daemon printed no address");
    }
  }
  ~DbusDaemon() { stop(); }
  DbusDaemon(const DbusDaemon&) = delete;
  DbusDaemon& operator=(const DbusDaemon&) = delete;

  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace qelt_test
