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
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/dbus_daemon.h"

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
    bus_.reset();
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
    bus_ = std::make_unique<qelt_test::DbusDaemon>(configArg, (dir_ / "bus").string());
    address_ = bus_->address();
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  std::filesystem::path dir_;
  std::string address_;
  std::unique_ptr<qelt_test::DbusDaemon> bus_;
};

}  // namespace testing_support
