/*
 * Builds a self-contained token test world in a fixed order: a private session bus, the simulated
 * service, a bundle directory with a notification recorder, a generated pinentry script,
 * deployment settings naming that script, and finally a logged-in configuration and a registered
 * token. The pinentry script keeps its state in three files under the environment root (answers,
 * prompt counter, received text lines), which setPinAnswers resets and pinPromptCount and
 * pinentryTextLines read back. Notifications come from a log the recorder appends to, and the
 * destructor stops recorders through a pid file next to that log. The service's request log is
 * cleared last, so tests see only their own requests.
 */
#include "token_environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/relying_party.h"
#include "Utils/request_bodies.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/workspace.h"
#include "service_session.h"
#include "session/token_registration.h"

extern char** environ;

namespace token_test {

using web::json::value;

namespace {

// Writes the file, then limits it to owner read, write and execute; chmod's result is not checked.
void writeExecutable(const std::string& path, const std::string& text) {
  qelt_test::IsolatedEnvironment::writeFile(path, text);
  ::chmod(path.c_str(), 0700);
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(qelt_test::IsolatedEnvironment& env) {
  // mkdir's result is ignored, so an existing bus directory is reused.
  const std::string dir = env.root() + "/bus";
  ::mkdir(dir.c_str(), 0700);
  daemon_ = std::make_unique<qelt_test::DbusDaemon>("--session", dir);
  // Every client started from this world inherits this address and reaches this daemon rather than
  // the user's session bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
}

// Counts by exact path match, so a request whose path carries anything after the endpoint is not
// counted.
size_t requestCount(qelt::testing::SimulatedService& sim, const std::string& endpoint) {
  size_t count = 0;
  for (const auto& request : sim.requestLog())
    if (request.path == "/rssp/v2/" + endpoint) ++count;
  return count;
}

TokenEnvironment::TokenEnvironment() {
  bus = std::make_unique<PrivateSessionBus>(env);
  sim = std::make_unique<qelt::testing::SimulatedService>();

  // A bundle of our own: the real string tables, a recorder as the notification application.
  bundleDir_ = env.root() + "/bundle";
  ::mkdir(bundleDir_.c_str(), 0700);
  ::symlink(QELT_TEST_BUILD_BUNDLE "/Resources", (bundleDir_ + "/Resources").c_str());
  ::symlink(QELT_TEST_FAKE_NOTIFY, (bundleDir_ + "/QeltManagerNotify").c_str());
  env.set("QELTKIT_BUNDLE_DIR", bundleDir_);
  // The recorder learns where to append through QELT_FAKE_NOTIFY_LOG; notifications() reads this
  // file and the destructor reads its ".pids" companion.
  notifyLog_ = env.root() + "/notifications.log";
  env.set("QELT_FAKE_NOTIFY_LOG", notifyLog_);

  // The scripted pinentry (curl is run without the sanitizer runtime a sanitized module's host
  // was started with: curl can hang in it).
  pinAnswers_ = env.root() + "/pin-answers";
  // pinCount_ holds the number of the last GETPIN, starting at 1; pinLines_ collects the SETDESC,
  // SETPROMPT and SETERROR lines the script received.
  pinCount_ = env.root() + "/pin-count";
  pinLines_ = env.root() + "/pin-lines";
  // pinentry_ keeps the path so useFixedPinentry can later replace the script in place.
  const std::string pinentry = pinentry_ = env.root() + "/fake-pinentry";
  // Each GETPIN raises the counter (a missing file counts as 0) and answers with that line of the
  // answer file: PIN:x sends x, OTP:id fetches the service's current code for id from the control
  // endpoint, and any other or missing line cancels. E.g. answers "PIN:1234" then "OTP:c1": prompt
  // 1 gets 1234, prompt 2 the code, prompt 3 a cancel.
  writeExecutable(pinentry,
                  "#!/bin/sh\n"
                  "echo 'OK ready'\n"
                  "while IFS= read -r line; do\n"
                  "  case \"$line\" in\n"
                  "    GETPIN*)\n"
                  "      n=$(( $(cat '" +
                      pinCount_ +
                      "' 2>/dev/null || echo 0) + 1 ))\n"
                      "      echo \"$n\" > '" +
                      pinCount_ +
                      "'\n"
                      "      answer=$(sed -n \"${n}p\" '" +
                      pinAnswers_ +
                      "')\n"
                      "      case \"$answer\" in\n"
                      "        PIN:*) echo \"D ${answer#PIN:}\"; echo OK;;\n"
                      "        OTP:*) otp=$(env -u LD_PRELOAD -u ASAN_OPTIONS curl -s --cacert '" +
                      sim->caFile() + "' \"" + sim->baseUrl() +
                      "/control/otp?credentialID=${answer#OTP:}\" | sed -n 's/.*\"otp\" *: "
                      "*\"\\([^\"]*\\)\".*/\\1/p')\n"
                      "               echo \"D $otp\"; echo OK;;\n"
                      "        *) echo 'ERR 83886179 Operation cancelled <Pinentry>';;\n"
                      "      esac;;\n"
                      "    SETDESC*|SETPROMPT*|SETERROR*) printf '%s\\n' \"$line\" >> '" +
                      pinLines_ +
                      "'; echo OK;;\n"
                      "    BYE*) echo OK; exit 0;;\n"
                      "    *) echo OK;;\n"
                      "  esac\n"
                      "done\n");

  // The service's deployment settings plus our pinentry.
  value deployment = value::parse(qelt_test::IsolatedEnvironment::readFile(sim->deploymentFile()));
  // Names the script under the "pinentry" key before the settings are written to this world's
  // deployment file.
  deployment["pinentry"] = value::string(pinentry);
  env.writeDeployment(deployment.serialize());

  stored = ServiceInfo();        // its defaults come from the deployment settings written above
  stored._lang.language = 1033;  // English texts, which the tests compare
  // Login and credential fetch both fill stored; a nonzero login error or a failed fetch aborts
  // construction, with the login error in the message.
  if (const int error = rest_test::loginUser(stored, kDemoUser, kDemoPassword); error != 0)
    throw std::runtime_error("demo login failed: " + std::to_string(error));
  if (!rest_test::fetchCredentials(stored))
    throw std::runtime_error("credentials could not be fetched");
  saveStored();
  // Registers the driver from the build bundle first; the unit tests show
  // registerTokenConfiguration reports driverMissing when no driver is installed.
  TKTokenDriverConfiguration::registerInstalledDriver(token_registration::kDriverClassID,
                                                      "QeltToken.so", QELT_TEST_BUILD_BUNDLE);
  registerToken();
  // Drops the setup's own requests, so requestCount in a test counts only what the test caused.
  sim->clearLog();
}

TokenEnvironment::~TokenEnvironment() {
  // Recorders are started detached (by the token or the test); end each by the pid it wrote.
  std::ifstream pidFile(notifyLog_ + ".pids");
  // Reads pids until end of file or the first non-number, and a missing file ends the loop at
  // once; pids of zero or below are skipped because kill would then signal whole process groups.
  for (pid_t pid = 0; pidFile >> pid;)
    if (pid > 0) ::kill(pid, SIGTERM);
}

// Linear search by agreementUUID; the reference points into stored, so changing stored's
// certificate list invalidates it.
const CertInfo& TokenEnvironment::cert(const std::string& credentialID) const {
  for (const CertInfo& cert : stored._certs.certs)
    if (cert.agreementUUID == credentialID) return cert;
  throw std::runtime_error("no stored credential " + credentialID);
}

void TokenEnvironment::saveStored() {
  if (!saveConfig(serviceInfoToJson(stored).serialize()))
    throw std::runtime_error("configuration could not be saved");
}

// The sink drops any notification raised during this registration; only the returned result
// decides success.
void TokenEnvironment::registerToken() {
  const auto result = token_registration::registerTokenConfiguration(
      stored._certs.certs, [](const std::optional<std::string>&) {});
  if (result != token_registration::RegistrationResult::registered)
    throw std::runtime_error("token configuration could not be registered");
}

// Each answer becomes one line; removing the counter restarts numbering at prompt 1, and removing
// the text file forgets earlier prompts' lines.
void TokenEnvironment::setPinAnswers(const std::vector<std::string>& answers) {
  std::string text;
  for (const auto& answer : answers) text += answer + "\n";
  qelt_test::IsolatedEnvironment::writeFile(pinAnswers_, text);
  ::unlink(pinCount_.c_str());
  ::unlink(pinLines_.c_str());
}

// A missing file yields an empty list.
std::vector<std::string> TokenEnvironment::pinentryTextLines() const {
  std::vector<std::string> lines;
  std::ifstream in(pinLines_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The new script is written beside the old one and renamed over it, so a pinentry started
// meanwhile sees either the whole old or the whole new script; it ignores the answer and counter
// files, so pinPromptCount stays where it was.
void TokenEnvironment::useFixedPinentry(const std::string& pin) {
  const std::string replacement = pinentry_ + ".new";
  writeExecutable(replacement,
                  "#!/bin/sh\n"
                  "echo 'OK ready'\n"
                  "while IFS= read -r line; do\n"
                  "  case \"$line\" in\n"
                  "    GETPIN*) echo 'D " +
                      pin +
                      "'; echo OK;;\n"
                      "    BYE*) echo OK; exit 0;;\n"
                      "    *) echo OK;;\n"
                      "  esac\n"
                      "done\n");
  ::rename(replacement.c_str(), pinentry_.c_str());
}

// A missing or empty counter file leaves count at 0, meaning no prompt since setPinAnswers.
int TokenEnvironment::pinPromptCount() const {
  std::ifstream in(pinCount_);
  int count = 0;
  in >> count;
  return count;
}

std::vector<std::string> TokenEnvironment::notifications() const {
  std::vector<std::string> lines;
  std::ifstream in(notifyLog_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls every 20 ms and returns as soon as count lines exist, or whatever arrived by the deadline,
// so callers must check the size; an ms of zero or less reads once.
std::vector<std::string> TokenEnvironment::waitForNotifications(size_t count, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto lines = notifications();
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = notifications();
  }
  return lines;
}

void TokenEnvironment::startNotificationApplication() {
  // Both the launch and the wait of up to 20 seconds for the application must succeed, otherwise
  // the test's precondition fails with an exception.
  if (!foundation::workspace::launchApplication(bundleDir_ + "/QeltManagerNotify") ||
      !foundation::workspace::waitForApplication("com.velmora.QeltManagerNotify",
                                                 std::chrono::seconds(20)))
    throw std::runtime_error("the notification recorder did not start");
}

std::string TokenEnvironment::modulePath() const { return QELT_TEST_BUILD_BUNDLE "/QeltToken.so"; }

CommandResult TokenEnvironment::run(const std::string& commandLine, int timeoutSeconds) const {
  // The counter is shared by every TokenEnvironment in the process, so each run gets its own
  // output file (command-1.out, command-2.out, and so on) even across tests.
  static int runs = 0;
  return qelt_test::runClientProgram(
      commandLine, env.root() + "/command-" + std::to_string(++runs) + ".out", timeoutSeconds);
}

}  // namespace token_test
