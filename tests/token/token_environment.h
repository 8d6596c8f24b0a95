#pragma once
// One complete world for a token test: an isolated environment, a private session bus, a fresh
// simulated service whose demo account is logged in (configuration file written as the manager
// leaves it), the token configuration registered from the stored certificates, a bundle directory
// whose QeltManagerNotify is a recorder, and a scripted pinentry.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "simulated_service.h"
#include "tests/support/client_program.h"
#include "tests/support/dbus_daemon.h"
#include "tests/support/isolated_env.h"

namespace token_test {

inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPassword = "Demo#2026";

// A dbus-daemon of our own; DBUS_SESSION_BUS_ADDRESS points at it while it lives.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(qelt_test::IsolatedEnvironment& env);
  const std::string& address() const { return daemon_->address(); }
  pid_t daemonPid() const { return daemon_->pid(); }

 private:
  std::unique_ptr<qelt_test::DbusDaemon> daemon_;
};

using qelt_test::CommandResult;

class TokenEnvironment {
 public:
  TokenEnvironment();
  ~TokenEnvironment();

  qelt_test::IsolatedEnvironment env;
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<qelt::testing::SimulatedService> sim;
  ServiceInfo stored;  // what the login left in the configuration file

  // The stored certificate of a demo credential.
  const CertInfo& cert(const std::string& credentialID) const;
  // Rewrites the configuration file from `stored` (after a test changed it).
  void saveStored();
  // Registers the token configuration from `stored`'s certificates.
  void registerToken();

  // What the scripted pinentry answers, one entry per prompt: "PIN:<code>", "OTP:<credentialID>"
  // (the code the service last sent for it) or "CANCEL". Resets the prompt count.
  void setPinAnswers(const std::vector<std::string>& answers);
  int pinPromptCount() const;
  // The SETDESC, SETPROMPT and SETERROR lines the scripted pinentry received since the last
  // setPinAnswers, as sent (Assuan-escaped).
  std::vector<std::string> pinentryTextLines() const;
  // Replaces the scripted pinentry by one that answers every prompt with `pin` and does nothing
  // else (for timing).
  void useFixedPinentry(const std::string& pin);

  // Starts the recorder now (messages posted without starting it are otherwise lost).
  void startNotificationApplication();
  // Texts the notification application received, in order ("<nil>" for nil).
  std::vector<std::string> notifications() const;
  // Waits up to `ms` until `count` notifications arrived (the recorder is started by the first
  // message, which takes a while on a loaded machine).
  std::vector<std::string> waitForNotifications(size_t count, int ms = 15000) const;

  std::string modulePath() const;
  std::string tempDir() const { return env.root(); }
  // Runs a shell command line with the environment of this world (plus the sanitizer runtime
  // when the module is sanitized), for at most `timeoutSeconds`.
  CommandResult run(const std::string& commandLine, int timeoutSeconds = 60) const;

 private:
  std::string bundleDir_;
  std::string notifyLog_;
  std::string pinAnswers_;
  std::string pinCount_;
  std::string pinLines_;
  std::string pinentry_;
};

// Number of logged requests to an endpoint below /rssp/v2/.
size_t requestCount(qelt::testing::SimulatedService& sim, const std::string& endpoint);

}  // namespace token_test
