#pragma once
// A test's private world: its own temporary XDG directories, deployment file and session bus
// (a dbus-daemon of its own), torn down with the object. Plain POSIX, no Qt, so the launcher
// tests use it as well.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testing_support {

class PrivateSession {
 public:
  // Starts the bus with `busConfig` (a dbus-daemon configuration text) or the standard session
  // configuration when empty.
  explicit PrivateSession(const std::string& busConfig = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qeltkit-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const char* sub : {"data", "config", "runtime", "state", "bus"})
      std::filesystem::create_directories(dir_ / sub);
    chmod((dir_ / "runtime").c_str(), 0700);
    // Other local users may reach the bus socket (a test sends from a foreign uid), nothing else.
    chmod(dir_.c_str(), 0711);
    chmod((dir_ / "bus").c_str(), 0711);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    writeDeployment("{}");
    setenv("QELTKIT_DEPLOYMENT", deploymentPath().c_str(), 1);
    startBus(busConfig);
  }

  ~PrivateSession() {
    if (busPid_ > 0) {
      kill(busPid_, SIGTERM);
      waitpid(busPid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& busAddress() const { return address_; }
  std::filesystem::path deploymentPath() const { return dir_ / "deployment.json"; }

  void writeDeployment(const std::string& json) const { std::ofstream(deploymentPath()) << json; }

 private:
  void startBus(const std::string& busConfig) {
    std::string configArg = "--session";
    if (!busConfig.empty()) {
      const auto path = dir_ / "bus.conf";
      std::ofstream(path) << busConfig;
      configArg = "--config-file=" + path.string();
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    busPid_ = fork();
    if (busPid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string listen = "--address=unix:dir=" + (dir_ / "bus").string();
      execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address", listen.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n = 0;
    std::string line;
    while (line.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, n);
    close(fds[0]);
    const auto end = line.find('\n');
    if (end == std::string::npos) throw std::runtime_error("dbus-daemon did not start");
    address_ = line.substr(0, end);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t busPid_ = -1;
};

}  // namespace testing_support
