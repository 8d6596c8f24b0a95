#pragma once
// A private session bus for one test fixture: its own dbus-daemon on a socket in the test's
// temporary directory, open to every uid (so a process of another user can connect).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform_test_env.h"
#include "tests/support/dbus_daemon.h"

namespace qelt_test {

class PrivateBus {
 public:
  explicit PrivateBus(const TempEnvironment& env) {
    const std::string dir = env.makeDir(env.root() + "/bus");
    // Other users must reach the socket inside.
    ::chmod(env.root().c_str(), 0711);
    ::chmod(dir.c_str(), 0711);
    const std::string config = env.root() + "/bus.conf";
    TempEnvironment::writeFile(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
            dir +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");

    daemon_ = std::make_unique<DbusDaemon>("--config-file=" + config, std::string());
    address_ = daemon_->address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  ~PrivateBus() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<DbusDaemon> daemon_;
  std::string address_;
};

}  // namespace qelt_test
