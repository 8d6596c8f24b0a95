// The manager asked to end while a flow waits for a slowed simulated service, an alert of the
// launch or the configuration file's lock: the wait ends, the flow is abandoned (nothing saved,
// registered or shown after it) within 5 s of the quit, and the program ends with no token. The
// real QeltManager program for the launch's waits and the signals; the delegate in the test process
// for the waits of the logins a user starts (the signal's handler and the tray menu's Quit item do
// what they do in the program). Also: a lock that is never let go delays the launch by its bound
// only, and a token left by a manager that did not shut down is removed at the next start, and
// registered again when its session holds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "Utils/config_lock.h"
#include "dashboard/Dashboarddlg.h"
#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "notify_log.h"
#include "platform/appkit/status_item.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "session/local_wait.h"
#include "session/manager_rest.h"
#include "sim_test_support.h"
#include "tests/support/client_program.h"
#include "tests/support/config_lock_holder.h"

extern char** environ;

namespace flows_test {
namespace {

using manager_test::AlertAnswers;
using manager_test::NotifyLog;
using manager_test::processEventsUntil;
using qelt::testing::InjectedFailure;
namespace simtest = qelt::testing::simtest;
using Clock = std::chrono::steady_clock;

// The program's own bound: from the quit to the end of the flow it abandons.
constexpr auto kQuitBound = std::chrono::seconds(5);
// From a signal to the program's end, which takes in the end of a program built with the
// sanitizers (the leak check) on a busy machine: far above what that takes, far below a wait that
// the quit did not end (the slowed answer, an alert nobody answers, a lock holder).
constexpr auto kProgramEndBound = std::chrono::seconds(20);
// Far longer than both bounds: a wait that is not ended by the quit outlasts them.
constexpr int kSlowAnswerMs = 60000;
// How long an alert of the launch takes to come up on a busy machine, at most.
constexpr auto kAlertUp = std::chrono::seconds(3);
// A lock holder that never lets go, as far as a test can tell (it ends a wait without a bound
// only long after the test has failed).
constexpr auto kHolderLetsGoAfter = std::chrono::seconds(60);

// Prints a duration the test measured, for the reader of a run on a busy machine.
void printFigure(const char* what, std::chrono::milliseconds took) {
  std::printf("[ figures ] %s: %lld ms\n", what, static_cast<long long>(took.count()));
}

// The files of the token registry (every driver's, temporary ones included).
std::vector<std::string> tokenFiles() {
  std::vector<std::string> files;
  std::error_code ignored;
  const std::string registry = TKTokenDriverConfiguration::registryDirectory();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(registry, ignored))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// The QeltManager program of the build's bundle, run with the test's environment.
class ManagerProgram {
 public:
  ManagerProgram() {
    const std::string program = foundation::bundleDirectory() + "/QeltManager";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~ManagerProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ManagerProgram(const ManagerProgram&) = delete;
  ManagerProgram& operator=(const ManagerProgram&) = delete;

  void signal(int number) { kill(pid_, number); }
  // Whether the program ended within kProgramEndBound of the call; its exit status then.
  bool endsSoon(int* status) {
    const auto start = Clock::now();
    while (Clock::now() - start < kProgramEndBound) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        reaped_ = true;
        printFigure("from the signal to the program's end",
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class QuitTest : public FlowsTest {
 protected:
  // The demo account's session in the configuration file, logged in `age` seconds ago with the
  // service's token life; `requireLogin` as given.
  void storeSession(long age, bool requireLogin) {
    const simtest::Session session = simtest::login(*sim);
    ServiceInfo info;
    info._rest.accessToken = session.accessToken;
    info._rest.refreshToken = session.refreshToken;
    info._rest.loginedTime = stampAgo(age);
    info._rest.lifeTime = demo::kExpiresIn;
    info._cache.requireLogin = requireLogin;
    info._cache.owner_timeCache = -1;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
    sim->clearLog();
  }
  // The next answer of `endpoint` comes after kSlowAnswerMs.
  void slowDown(const std::string& endpoint) {
    InjectedFailure slow;
    slow.endpoint = endpoint;
    slow.delayMs = kSlowAnswerMs;
    sim->injectFailure(slow);
  }
  // Waits (turning the test's own event loop) until the service has received `endpoint`.
  bool received(const std::string& endpoint) {
    return processEventsUntil([&] { return !requestsTo(endpoint).empty(); },
                              std::chrono::seconds(30));
  }

  // Runs `flow` (a delegate flow that waits for the service) and, once the service has received
  // `endpoint`, `quit`. Returns how long the flow went on after the quit began (nullopt when the
  // flow ended before it).
  std::optional<std::chrono::milliseconds> runAndQuit(const std::string& endpoint,
                                                      const std::function<void()>& flow,
                                                      const std::function<void()>& quit) {
    std::optional<Clock::time_point> quitAt;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (requestsTo(endpoint).empty()) return;
      watch.stop();
      quitAt = Clock::now();
      quit();
    });
    watch.start();
    flow();
    if (!quitAt) return std::nullopt;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *quitAt);
    printFigure("from the quit to the end of the flow", took);
    return took;
  }

  // The menu's Quit item (its last), as the tray shows it.
  QAction* quitItem() { return delegate().QeltMenu()->qmenu()->actions().back(); }

  // After the application's exit (which the test process never runs into), its event loops turn
  // again: a run of the application's own loop, ended at once, makes them.
  static void restoreTheEventLoop() {
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
  }

  // The service goes away, and with it the requests a quit left under way (the test process
  // ends only once the HTTP library is done with them).
  void endAbandonedRequests() {
    sim.reset();
    EXPECT_TRUE(
        processEventsUntil([] { return !abandonedRequestsUnderWay(); }, std::chrono::seconds(10)));
  }
};

// --- The program, signalled while its launch waits for the service ---

struct SignalCase {
  const char* what;
  long sessionAge;        // 0: the list at once; past its life: a refresh first
  const char* slowed;     // the endpoint whose answer is slowed
  std::vector<int> sent;  // signals, one after the other once the slowed request is in
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.what; }

class SignalledProgramTest : public QuitTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalledProgramTest, EndsSoonWithNoTokenAndTheFlowAbandoned) {
  const SignalCase& row = GetParam();
  storeSession(row.sessionAge, false);
  const ServiceInfo before = stored();
  slowDown(row.slowed);

  ManagerProgram manager;
  ASSERT_TRUE(received(row.slowed));
  for (int number : row.sent) manager.signal(number);
  int status = -1;
  ASSERT_TRUE(manager.endsSoon(&status)) << "still running 20 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(tokenFiles().empty());
  // Nothing after the slowed request: no further request, no session saved.
  EXPECT_EQ(endpoints().back(), row.slowed);
  EXPECT_EQ(requestsTo(row.slowed).size(), 1u);
  const ServiceInfo after = stored();
  EXPECT_EQ(after._rest.accessToken, before._rest.accessToken);
  EXPECT_EQ(after._rest.loginedTime, before._rest.loginedTime);
  EXPECT_TRUE(after._certs.certs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Launch, SignalledProgramTest,
    ::testing::Values(
        SignalCase{"SigtermDuringTheCertificateFetch", 0, "credentials/info", {SIGTERM}},
        SignalCase{"SigtermDuringTheRefreshLogin", 2 * demo::kExpiresIn, "auth/login", {SIGTERM}},
        SignalCase{"SighupAsTheSessionEnds", 0, "credentials/list", {SIGHUP}},
        SignalCase{"ASecondSignalAfterTheFirst", 0, "credentials/info", {SIGINT, SIGTERM}}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.what; });

// --- The program, signalled while its launch shows an alert that nobody answers ---

struct AlertCase {
  const char* what;
  bool listRefused;  // the alert of a refused credential list; else a login item's alert
  int sent;
};

void PrintTo(const AlertCase& row, std::ostream* out) { *out << row.what; }

class SignalledAlertTest : public QuitTest, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(SignalledAlertTest, EndsSoonWithNoToken) {
  const AlertCase& row = GetParam();
  // Without the alert, this session's launch would register the token.
  storeSession(0, false);
  if (row.listRefused) {
    InjectedFailure refused;
    refused.endpoint = "credentials/list";
    refused.error = 1003;
    refused.fieldsJson = R"({"errorDescription": "The access token has expired"})";
    sim->injectFailure(refused);
  } else {
    // A file where the autostart directory belongs: the launcher's login item cannot be added.
    qelt_test::IsolatedEnvironment::writeFile(env.configHome() + "/autostart", "");
  }

  ManagerProgram manager;
  if (row.listRefused) {
    ASSERT_TRUE(received("credentials/list"));
  } else {
    ASSERT_TRUE(processEventsUntil(
        [] {
          const auto running = foundation::workspace::runningApplicationIdentifiers();
          return std::find(running.begin(), running.end(), kManagerBundleID) != running.end();
        },
        std::chrono::seconds(30)));
  }
  // The alert comes up at once and stays: nothing answers it.
  std::this_thread::sleep_for(kAlertUp);
  manager.signal(row.sent);
  int status = -1;
  ASSERT_TRUE(manager.endsSoon(&status)) << "still running 20 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_TRUE(tokenFiles().empty());
  EXPECT_EQ(endpoints(), row.listRefused ? std::vector<std::string>{"credentials/list"}
                                         : std::vector<std::string>{});
  EXPECT_TRUE(stored()._certs.certs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Launch, SignalledAlertTest,
    ::testing::Values(AlertCase{"SigtermAtTheRefusedListsAlert", true, SIGTERM},
                      AlertCase{"SighupAtTheRefusedListsAlert", true, SIGHUP},
                      AlertCase{"SigtermAtTheLoginItemsAlert", false, SIGTERM}),
    [](const ::testing::TestParamInfo<AlertCase>& info) { return info.param.what; });

// --- The configuration file's lock held by a process that never lets go ---

// The launch's save waits for the lock at most the bound, then goes on without it: the session's
// certificates are stored and the token registered, after one log line.
TEST_F(QuitTest, TheLaunchGoesOnWithoutALockHeldForGood) {
  storeSession(0, false);
  qelt_test::ConfigLockHolder holder(configFilePath(), kHolderLetsGoAfter);
  ASSERT_TRUE(holder.held());
  foundation::LogCapture log;
  AlertAnswers alerts;  // none expected

  const auto start = Clock::now();
  delegate().applicationDidFinishLaunching();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  printFigure("the launch with a lock held for good", took);
  EXPECT_GE(took.count(), kConfigLockBound.count());
  EXPECT_LT(took, kHolderLetsGoAfter) << "the holder let go first";
  const auto items = registeredItems();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u * demo::kCredentialCount);
  EXPECT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
  EXPECT_TRUE(delegate().logined());
  size_t lockLines = 0;
  for (const std::string& line : log.lines())
    if (line.find("{configLock}") != std::string::npos) ++lockLines;
  EXPECT_EQ(lockLines, 1u);
  EXPECT_TRUE(alerts.shown().empty());
}

// A signal while the launch waits for the lock ends the program: the wait does not outlast the
// quit, nothing is stored or registered. (That the wait ends at once, not at its bound, is timed
// without a program's end in core.ConfigFile.AQuitEndsTheWaitForTheLockAndNothingIsWritten.)
TEST_F(QuitTest, ASignalDuringTheWaitForTheLockEndsTheProgram) {
  storeSession(0, false);
  const ServiceInfo before = stored();
  qelt_test::ConfigLockHolder holder(configFilePath(), kHolderLetsGoAfter);
  ASSERT_TRUE(holder.held());

  ManagerProgram manager;
  // Every certificate fetched: the list's save waits for the lock next.
  ASSERT_TRUE(processEventsUntil(
      [this] {
        return requestsTo("credentials/info").size() == static_cast<size_t>(demo::kCredentialCount);
      },
      std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  manager.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(manager.endsSoon(&status)) << "still running 20 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  holder.release();
  EXPECT_TRUE(tokenFiles().empty());
  const ServiceInfo after = stored();
  EXPECT_TRUE(after._certs.certs.empty()) << "no certificate stored";
  EXPECT_EQ(after._rest.accessToken, before._rest.accessToken);
}

// --- The delegate, asked to end while a login the user started waits ---

// How the end comes while the password login waits: the delegate's termination (what a signal, the
// end of the session and the Quit item lead to), or the application's own exit (what the language
// switch's relaunch does once the new instance is scheduled).
TEST_F(QuitTest, AnEndDuringAPasswordLoginAbandonsIt) {
  struct Row {
    const char* what;
    std::function<void()> end;
  };
  const std::vector<Row> rows{
      {"termination", [this] { delegate().terminate(); }},
      {"relaunch", [] { QCoreApplication::exit(0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    resetApplicationQuit();
    AlertAnswers alerts;  // none expected
    sim->clearLog();
    slowDown("auth/login");
    const auto took = runAndQuit(
        "auth/login", [&] { loginDemo(); }, row.end);
    restoreTheEventLoop();

    ASSERT_TRUE(took) << "the flow ended before the quit";
    EXPECT_LT(*took, kQuitBound);
    EXPECT_FALSE(registeredItems());
    ServiceInfo saved;
    loadConfig(saved);  // no file at all, or one without a session
    EXPECT_TRUE(saved._rest.accessToken.empty()) << "no session saved";
    EXPECT_EQ(endpoints(), std::vector<std::string>{"auth/login"});
    EXPECT_FALSE(dlgDashboard);
    EXPECT_TRUE(alerts.shown().empty());
  }
  endAbandonedRequests();
}

TEST_F(QuitTest, TerminationDuringAMobileAppWaitAbandonsIt) {
  AlertAnswers alerts;  // none expected
  NotifyLog posted;
  // The phone never answers; should the wait outlast the bound, the request is declined then.
  QTimer phone;
  phone.setSingleShot(true);
  QObject::connect(&phone, &QTimer::timeout, [this] { sim->declineMobile(1000); });
  phone.start(kSlowAnswerMs);
  const auto took = runAndQuit(
      "auth/login", [&] { delegate().process_LoginWithZEQ(0, demo::kUser); },
      [&] { delegate().terminate(); });

  ASSERT_TRUE(took) << "the flow ended before the quit";
  EXPECT_LT(*took, kQuitBound);
  EXPECT_FALSE(registeredItems());
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_FALSE(dlgLoginv2) << "no new login window";
  // The waiting message, and nothing after it (a marker posted now arrives next).
  foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                              "marker");
  const auto objects = posted.waitFor(2);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NE(objects[0].value_or("").find('\n'), std::string::npos) << "the waiting message";
  EXPECT_EQ(objects[1], std::optional<std::string>("marker"));
  endAbandonedRequests();
}

TEST_F(QuitTest, QuitFromTheTrayMenuDuringTheCertificateFetchAbandonsIt) {
  delegate().applicationDidFinishLaunching();
  processEventsUntil([] { return dlgLoginv2 && dlgLoginv2->isWindowVisible(); });
  AlertAnswers alerts;
  alerts.answer(appkit::kAlertFirstButtonReturn + 1);  // the quit confirmed with OK
  slowDown("credentials/info");
  const auto took = runAndQuit(
      "credentials/info", [&] { loginDemo(); }, [&] { quitItem()->trigger(); });

  ASSERT_TRUE(took) << "the flow ended before the quit";
  EXPECT_LT(*took, kQuitBound);
  EXPECT_FALSE(registeredItems());
  EXPECT_TRUE(stored()._certs.certs.empty()) << "no certificate stored";
  EXPECT_EQ(requestsTo("credentials/info").size(), 1u);
  EXPECT_FALSE(dlgDashboard);
  ASSERT_EQ(alerts.shown().size(), 1u) << "only the quit's confirmation";
  EXPECT_EQ(alerts.shown()[0].messageText, L("_QELT_QUIT_"));
  endAbandonedRequests();
}

// --- A token left by a manager that did not shut down ---

TEST_F(QuitTest, ALeftoverTokenIsRemovedAtStartWhenTheSessionAsksForALogin) {
  storeSession(0, true);
  ASSERT_EQ(token_registration::registerTokenConfiguration({}, nullptr),
            token_registration::RegistrationResult::registered);

  ManagerProgram manager;
  EXPECT_TRUE(processEventsUntil([] { return tokenFiles().empty(); }, std::chrono::seconds(20)));
  const qelt_test::CommandResult listing = qelt_test::runClientProgram(
      "pkcs11-tool --module " + foundation::bundleDirectory() + "/QeltToken.so --list-token-slots",
      env.root() + "/pkcs11-tool.out");
  EXPECT_NE(listing.output.find("No slots."), std::string::npos) << listing.output;

  manager.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(manager.endsSoon(&status));
}

TEST_F(QuitTest, ALeftoverTokenIsRegisteredAgainWhenTheStoredSessionHolds) {
  storeSession(0, false);
  ASSERT_EQ(token_registration::registerTokenConfiguration({}, nullptr),
            token_registration::RegistrationResult::registered);

  ManagerProgram manager;
  // The launch's own registration: the demo account's certificates and keys.
  EXPECT_TRUE(processEventsUntil(
      [] {
        const auto items = registeredTokenItems();
        return items && items->size() == 2u * demo::kCredentialCount;
      },
      std::chrono::seconds(30)));

  manager.signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(manager.endsSoon(&status));
  EXPECT_TRUE(tokenFiles().empty());
}

}  // namespace
}  // namespace flows_test
