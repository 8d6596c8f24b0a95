// A demo password login against the simulated service, in the manager's own code: the login
// window's pre-login (Loginv2dlg::process_preLogin, its password sheet answered Cancel by appkit's
// alert responder), then, measured, AppDelegate::process_LoginWithUserPW(0, "demo", "Demo#2026")
// from the call until the token configuration is registered (login, credential list, the
// information of every credential, the configuration file and the registration).
//
// Figures of each repetition:
// - manual time / reg_wall_ms: wall time from the call to the token configuration's file being
//   renamed into place (seen by an inotify watch on its directory, on a thread of its own);
// - reg_cpu_ms: the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID of that thread) over the same
//   span: the manager's own work; the network and TLS run on the REST library's threads;
// - call_wall_ms, call_cpu_ms: the same up to the call's return (also building the dashboard);
// - requests: the requests the service logged for the pre-login and the login (the demo account
//   has 10 credentials: pre-login, login, one list and 10 infos = 13).
//
// The session is isolated (own XDG directories, private session bus, the simulated service's
// deployment file); the notification application's bus name is held by this process, so the
// manager posts its messages without starting that program.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Utils/config_file.h"
#include "isolated_session.h"
#include "login/Loginv2dlg.h"
#include "platform/appkit/alert.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/workspace.h"
#include "repetition_statistics.h"
#include "session/AppDelegate.h"
#include "session/token_registration.h"
#include "simulated_service.h"

namespace {

namespace demo = qelt::testing::demo;

qelt::testing::SimulatedService* g_sim = nullptr;
qelt_bench::IsolatedSession* g_session = nullptr;

double nowNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void processEventsFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// Records the wall time and the main thread's CPU time when the token configuration file is
// renamed into its directory. A registration writes it twice (the empty configuration, then with
// its items): the last rename is the registration.
class RegistrationWatch {
 public:
  RegistrationWatch(const std::string& directory, clockid_t mainThreadClock)
      : mainThreadClock_(mainThreadClock) {
    fd_ = inotify_init1(IN_CLOEXEC);
    watch_ = inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~RegistrationWatch() {
    stop_ = true;
    inotify_rm_watch(fd_, watch_);  // wakes the read with IN_IGNORED
    thread_.join();
    ::close(fd_);
  }
  bool valid() const { return fd_ >= 0 && watch_ >= 0; }
  void arm() { renames_ = 0; }
  int renames() const { return renames_; }
  double wallNs() const { return wallNs_; }
  double cpuNs() const { return cpuNs_; }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_MOVED_TO) && name == kFile) {
          wallNs_ = nowNs(CLOCK_MONOTONIC);
          cpuNs_ = nowNs(mainThreadClock_);
          ++renames_;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  const std::string kFile = std::string(token_registration::kTokenInstanceID) + ".json";
  clockid_t mainThreadClock_;
  int fd_ = -1, watch_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> renames_{0};
  std::atomic<double> wallNs_{0}, cpuNs_{0};
  std::thread thread_;
};

// Items of the registered token configuration (a certificate and a key per credential).
size_t registeredItemCount() {
  const auto configurations =
      TKTokenDriverConfiguration(token_registration::kDriverClassID).tokenConfigurations();
  const auto found = configurations.find(token_registration::kTokenInstanceID);
  return found == configurations.end() ? 0 : found->second->keychainItems().size();
}

void BM_DemoLoginToTokenRegistered(benchmark::State& state) {
  AppDelegate delegate;
  clockid_t mainThreadClock;
  pthread_getcpuclockid(pthread_self(), &mainThreadClock);
  const std::string registry = g_session->runtimeDir() + "/qeltkit/TokenConfigurations/" +
                               token_registration::kDriverClassID;
  std::filesystem::create_directories(registry);
  std::filesystem::permissions(g_session->runtimeDir() + "/qeltkit",
                               std::filesystem::perms::owner_all);
  std::filesystem::permissions(registry, std::filesystem::perms::owner_all);
  std::filesystem::permissions(g_session->runtimeDir() + "/qeltkit/TokenConfigurations",
                               std::filesystem::perms::owner_all);
  RegistrationWatch watch(registry, mainThreadClock);
  if (!watch.valid()) {
    state.SkipWithError("cannot watch the token configurations");
    return;
  }

  int sheets = 0;
  appkit::Alert::setResponder([&sheets](appkit::Alert& alert) {
    // The password sheet: one password field; its buttons OK, use the app, forgot, Cancel.
    if (alert.accessoryFields().size() == 1 && alert.buttons().size() == 4) ++sheets;
    return appkit::kAlertFirstButtonReturn + static_cast<int>(alert.buttons().size()) - 1;
  });

  double regWall = 0, regCpu = 0, callWall = 0, callCpu = 0;
  size_t requests = 0;
  std::map<std::string, int> byEndpoint;
  for (auto _ : state) {
    // A first login: no stored session, no registered token, a fresh login window.
    token_registration::removeTokenConfigurations();
    std::filesystem::remove(configFilePath());
    cfgInfo = ServiceInfo();
    delegate.loginQelt();
    processEventsFor(std::chrono::milliseconds(20));
    g_sim->clearLog();
    sheets = 0;
    dlgLoginv2->process_preLogin(0, demo::kUser);
    processEventsFor(std::chrono::milliseconds(20));
    if (sheets != 1) {
      state.SkipWithError("the pre-login did not end in the password sheet");
      break;
    }

    watch.arm();
    const double wall0 = nowNs(CLOCK_MONOTONIC);
    const double cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
    delegate.process_LoginWithUserPW(0, demo::kUser, demo::kPassword);
    const double cpu1 = nowNs(CLOCK_THREAD_CPUTIME_ID);
    const double wall1 = nowNs(CLOCK_MONOTONIC);
    // The watch thread may see the renames a moment after the call returned.
    for (int i = 0; i < 1000 && watch.renames() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (watch.renames() != 2 || !delegate.logined() ||
        registeredItemCount() != 2 * demo::kCredentialCount) {
      state.SkipWithError("the login did not register the token configuration");
      break;
    }
    regWall = (watch.wallNs() - wall0) / 1e6;
    regCpu = (watch.cpuNs() - cpu0) / 1e6;
    callWall = (wall1 - wall0) / 1e6;
    callCpu = (cpu1 - cpu0) / 1e6;
    state.SetIterationTime(regWall / 1e3);

    const auto log = g_sim->requestLog();
    requests = log.size();
    byEndpoint.clear();
    for (const auto& request : log) ++byEndpoint[request.path];
    processEventsFor(std::chrono::milliseconds(20));
  }
  appkit::Alert::setResponder(nullptr);
  state.counters["reg_wall_ms"] = regWall;
  state.counters["reg_cpu_ms"] = regCpu;
  state.counters["call_wall_ms"] = callWall;
  state.counters["call_cpu_ms"] = callCpu;
  state.counters["requests"] = static_cast<double>(requests);
  static bool printed = false;
  if (!printed && !byEndpoint.empty()) {
    printed = true;
    std::fprintf(stderr, "requests the service logged for one pre-login and login:\n");
    for (const auto& [path, count] : byEndpoint)
      std::fprintf(stderr, "  %2d  %s\n", count, path.c_str());
  }
}
BENCHMARK(BM_DemoLoginToTokenRegistered)->Apply(qelt_bench::manualRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qelt_bench::IsolatedSession session("{}");
  qelt::testing::SimulatedService sim;
  ::setenv("QELTKIT_DEPLOYMENT", sim.deploymentFile().c_str(), 1);
  ::setenv("QELTKIT_BUNDLE_DIR", QELTKIT_BUILD_BUNDLE_DIR, 1);
  g_session = &session;
  g_sim = &sim;
  // The stand-in notification application: the manager posts to it and never starts one.
  if (!foundation::workspace::claimBusName(kNotifyBundleID)) {
    std::fprintf(stderr, "cannot hold the notification application's bus name\n");
    return 1;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
