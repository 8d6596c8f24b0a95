#pragma once
// What a manager benchmark runs in: a temporary directory with its own HOME and XDG base
// directories, a deployment settings file there, and a dbus-daemon of its own as the session bus.
// Everything is set in this process's environment (so the programs it starts inherit it) before
// anything connects to the bus; the directory and the daemon go away with the object.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/dbus_daemon.h"

namespace qelt_bench {

class IsolatedSession {
 public:
  // `deploymentJson`: the text of the deployment settings file.
  explicit IsolatedSession(const std::string& deploymentJson) {
    char templ[] = "/tmp/qeltkit-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    for (const char* dir : {"home", "data", "config", "runtime", "state", "bus"})
      ::mkdir((root_ + "/" + dir).c_str(), 0700);
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
    std::ofstream(deploymentPath()) << deploymentJson;
    ::setenv("QELTKIT_DEPLOYMENT", deploymentPath().c_str(), 1);
    bus_ = std::make_unique<qelt_test::DbusDaemon>("--session", root_ + "/bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~IsolatedSession() {
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  IsolatedSession(const IsolatedSession&) = delete;
  IsolatedSession& operator=(const IsolatedSession&) = delete;

  const std::string& root() const { return root_; }
  std::string runtimeDir() const { return root_ + "/runtime"; }
  std::string deploymentPath() const { return root_ + "/deployment.json"; }

 private:
  std::string root_;
  std::unique_ptr<qelt_test::DbusDaemon> bus_;
};

}  // namespace qelt_bench
