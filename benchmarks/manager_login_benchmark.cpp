// A password login against the simulated service, in the manager's own code, beside an
// independent client making the same requests. The login window's pre-login
// (Loginv2dlg::process_preLogin, its password sheet answered Cancel by appkit's alert responder)
// comes first; then, measured, AppDelegate::process_LoginWithUserPW(0, user, password) from the
// call until the token configuration is registered (login, credential list, the information of
// every credential, the configuration file and the registration).
//
// The argument is the number of credentials: 10 is the demo account of the built-in fixture; the
// others are one account of a generated fixture with that many P-256 credentials.
//
// Figures of each repetition (quote the medians):
// - manual time / reg_wall_ms: wall time from the call to the token configuration's file being
//   renamed into place with all its items (seen by an inotify watch on its directory);
// - reg_cpu_ms: the process's CPU time over the same span (the REST library's threads included);
//   main_cpu_ms: the main thread's part of it;
// - ref_wall_ms, ref_cpu_ms: the reference (qelt_bench::ReferenceHttpsClient, plain OpenSSL on one
//   kept-alive connection, opened before its timing as the manager's is by the pre-login) sending
//   the same requests with the same bodies and headers, reading and parsing every answer: the
//   login with a fresh relying-party credential, the list, then one information request per
//   credential of the list. It runs right after the manager's login of the same repetition;
// - wall_ratio, cpu_ratio: manager / reference of the same repetition;
// - reg_us_per_cred, ref_us_per_cred: the wall times divided by the number of credentials;
// - requests: requests the service logged for the measured login (list + infos + login);
//   connections: the TLS connections they came on.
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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Utils/config_file.h"
#include "credential_fixture.h"
#include "isolated_session.h"
#include "login/Loginv2dlg.h"
#include "platform/appkit/alert.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/workspace.h"
#include "reference_client.h"
#include "repetition_statistics.h"
#include "session/AppDelegate.h"
#include "session/token_registration.h"
#include "simulated_service.h"

namespace {

namespace demo = qelt::testing::demo;
using qelt::testing::LoggedRequest;
using qelt::testing::SimulatedService;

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

// The simulated service of one credential count, started on first use; the previous count's
// service is stopped then.
struct ServiceWorld {
  int credentials = 0;
  std::string user, password;
  std::unique_ptr<SimulatedService> sim;
  std::unique_ptr<qelt_bench::ReferenceRelyingParty> relyingParty;
};

ServiceWorld& serviceFor(int credentials) {
  static ServiceWorld world;
  if (world.sim && world.credentials == credentials) return world;
  world.relyingParty.reset();
  world.sim.reset();
  world.credentials = credentials;
  if (credentials == demo::kCredentialCount) {
    world.user = demo::kUser;
    world.password = demo::kPassword;
    world.sim = std::make_unique<SimulatedService>();
  } else {
    world.user = qelt_bench::kManyUser;
    world.password = qelt_bench::kManyPassword;
    const std::string fixture = g_session->root() + "/fixture.json";
    qelt_bench::writeManyCredentialsFixture(fixture, credentials);
    world.sim = std::make_unique<SimulatedService>(fixture);
  }
  ::setenv("QELTKIT_DEPLOYMENT", world.sim->deploymentFile().c_str(), 1);
  world.relyingParty =
      std::make_unique<qelt_bench::ReferenceRelyingParty>(world.sim->deploymentFile());
  return world;
}

// Records the wall time and the CPU times when the token configuration file is renamed into its
// directory; the last rename is the registration. drain() returns once every rename made before
// it has been seen (a marker renamed into the directory comes after them in the event queue).
class RegistrationWatch {
 public:
  RegistrationWatch(const std::string& directory, clockid_t mainThreadClock)
      : directory_(directory), mainThreadClock_(mainThreadClock) {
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
  void arm() {
    renames_ = 0;
    drained_ = false;
  }
  bool drain() {
    const std::string marker = directory_ + "/" + kMarker;
    std::ofstream(marker + ".new") << "\n";
    std::filesystem::rename(marker + ".new", marker);
    for (int i = 0; i < 2000 && !drained_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::remove(marker);
    return drained_;
  }
  int renames() const { return renames_; }
  double wallNs() const { return wallNs_; }
  double cpuNs() const { return cpuNs_; }
  double mainCpuNs() const { return mainCpuNs_; }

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
          cpuNs_ = nowNs(CLOCK_PROCESS_CPUTIME_ID);
          mainCpuNs_ = nowNs(mainThreadClock_);
          ++renames_;
        }
        if ((event->mask & IN_MOVED_TO) && name == kMarker) drained_ = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }
  const std::string kFile = std::string(token_registration::kTokenInstanceID) + ".json";
  const std::string kMarker = "benchmark-marker";
  std::string directory_;
  clockid_t mainThreadClock_;
  int fd_ = -1, watch_ = -1;
  std::atomic<bool> stop_{false}, drained_{false};
  std::atomic<int> renames_{0};
  std::atomic<double> wallNs_{0}, cpuNs_{0}, mainCpuNs_{0};
  std::thread thread_;
};

// Items of the registered token configuration (a certificate and a key per credential).
size_t registeredItemCount() {
  const auto configurations =
      TKTokenDriverConfiguration(token_registration::kDriverClassID).tokenConfigurations();
  const auto found = configurations.find(token_registration::kTokenInstanceID);
  return found == configurations.end() ? 0 : found->second->keychainItems().size();
}

std::string headerOf(const LoggedRequest& request, const std::string& name) {
  for (const auto& header : request.headers)
    if (header.first == name) return header.second;
  return "";
}

// What the reference takes from the manager's logged requests: the same bodies and the same
// header values, but for the parts that change with each login (the relying-party credential,
// the access token, the credential of an information request).
struct LoggedLogin {
  std::string loginBody, basic, listBody, infoBodyBefore, infoBodyAfter, userAgent;
  size_t requests = 0;
};

std::optional<LoggedLogin> readLoggedLogin(const std::vector<LoggedRequest>& log) {
  LoggedLogin logged;
  logged.requests = log.size();
  const LoggedRequest *login = nullptr, *list = nullptr, *info = nullptr;
  for (const auto& request : log) {
    if (request.path.size() >= 10 &&
        request.path.compare(request.path.size() - 10, 10, "auth/login") == 0)
      login = &request;
    if (request.path.find("credentials/list") != std::string::npos) list = &request;
    if (request.path.find("credentials/info") != std::string::npos && !info) info = &request;
  }
  if (!login || !list || !info) return std::nullopt;
  logged.loginBody = login->body;
  const std::string authorization = headerOf(*login, "Authorization");
  const size_t basic = authorization.find("Basic ");
  if (basic == std::string::npos) return std::nullopt;
  logged.basic = authorization.substr(basic);
  logged.userAgent = headerOf(*login, "User-Agent");
  logged.listBody = list->body;
  const web::json::value infoJson = web::json::value::parse(info->body);
  const std::string id = "\"" + infoJson.at("credentialID").as_string() + "\"";
  const size_t at = info->body.find(id);
  if (at == std::string::npos) return std::nullopt;
  logged.infoBodyBefore = info->body.substr(0, at + 1);
  logged.infoBodyAfter = info->body.substr(at + id.size() - 1);
  return logged;
}

// The TLS connections the logged requests came on (a new one costs a handshake and the loading of
// the system's CA store).
size_t connectionCount(SimulatedService& sim) {
  const auto reply = sim.control("GET", "log");
  const web::json::value log = web::json::value::parse(reply.body);
  std::set<int> connections;
  for (const auto& entry : log.at("requests").as_array())
    connections.insert(entry.at("connection").as_integer());
  return connections.size();
}

struct ReferenceFigures {
  double wallMs = 0, cpuMs = 0;
  size_t certificates = 0;
};

// The reference login: connection opened first (not timed), then the requests, each answer read
// and parsed, and every credential's certificate kept.
ReferenceFigures referenceLogin(ServiceWorld& world, const LoggedLogin& logged) {
  using web::json::value;
  qelt_bench::ReferenceHttpsClient client(world.sim->url(), world.sim->caFile());
  ReferenceFigures figures;
  const double wall0 = nowNs(CLOCK_MONOTONIC), cpu0 = nowNs(CLOCK_PROCESS_CPUTIME_ID);
  const auto login = client.post(
      "auth/login",
      {{"Authorization", "SSL2 " + world.relyingParty->credential() + ", " + logged.basic},
       {"User-Agent", logged.userAgent}},
      logged.loginBody);
  const value loginAnswer = value::parse(login.body);
  const std::string bearer = "Bearer " + loginAnswer.at("accessToken").as_string();
  const auto list =
      client.post("credentials/list", {{"Authorization", bearer}, {"User-Agent", logged.userAgent}},
                  logged.listBody);
  const value listAnswer = value::parse(list.body);
  std::vector<std::string> certificates;
  for (const value& credential : listAnswer.at("certs").as_array()) {
    const auto info = client.post(
        "credentials/info", {{"Authorization", bearer}, {"User-Agent", logged.userAgent}},
        logged.infoBodyBefore + credential.at("credentialID").as_string() + logged.infoBodyAfter);
    const value infoAnswer = value::parse(info.body);
    certificates.push_back(infoAnswer.at("cert").at("certificates").at(0).as_string());
  }
  figures.wallMs = (nowNs(CLOCK_MONOTONIC) - wall0) / 1e6;
  figures.cpuMs = (nowNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / 1e6;
  figures.certificates = certificates.size();
  return figures;
}

void BM_LoginToTokenRegistered(benchmark::State& state) {
  const int credentials = static_cast<int>(state.range(0));
  ServiceWorld& world = serviceFor(credentials);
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

  // Every credential's certificate is fetched and stored; the token holds the first ones.
  const size_t expectedItems = 2 * std::min(static_cast<size_t>(credentials),
                                            token_registration::kMaxRegisteredCertificates);
  double regWall = 0, regCpu = 0, mainCpu = 0, refWall = 0, refCpu = 0;
  size_t requests = 0, connections = 0;
  for (auto _ : state) {
    // A first login: no stored session, no registered token, a fresh login window.
    token_registration::removeTokenConfigurations();
    std::filesystem::remove(configFilePath());
    cfgInfo = ServiceInfo();
    delegate.loginQelt();
    processEventsFor(std::chrono::milliseconds(20));
    sheets = 0;
    dlgLoginv2->process_preLogin(0, world.user);
    processEventsFor(std::chrono::milliseconds(20));
    if (sheets != 1) {
      state.SkipWithError("the pre-login did not end in the password sheet");
      break;
    }
    world.sim->clearLog();

    watch.arm();
    const double wall0 = nowNs(CLOCK_MONOTONIC);
    const double cpu0 = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    const double mainCpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID);
    delegate.process_LoginWithUserPW(0, world.user, world.password);
    // The watch thread may see the last rename a moment after the call returned.
    if (!watch.drain() || watch.renames() < 1 || !delegate.logined() ||
        registeredItemCount() != expectedItems) {
      state.SkipWithError("the login did not register the token configuration");
      break;
    }
    regWall = (watch.wallNs() - wall0) / 1e6;
    regCpu = (watch.cpuNs() - cpu0) / 1e6;
    mainCpu = (watch.mainCpuNs() - mainCpu0) / 1e6;
    state.SetIterationTime(regWall / 1e3);

    const auto log = world.sim->requestLog();
    const std::optional<LoggedLogin> logged = readLoggedLogin(log);
    if (!logged) {
      state.SkipWithError("the service's log lacks the login's requests");
      break;
    }
    requests = logged->requests;
    connections = connectionCount(*world.sim);
    const ReferenceFigures reference = referenceLogin(world, *logged);
    if (reference.certificates != static_cast<size_t>(credentials)) {
      state.SkipWithError("the reference did not fetch every certificate");
      break;
    }
    refWall = reference.wallMs;
    refCpu = reference.cpuMs;
    processEventsFor(std::chrono::milliseconds(20));
  }
  appkit::Alert::setResponder(nullptr);
  state.counters["reg_wall_ms"] = regWall;
  state.counters["reg_cpu_ms"] = regCpu;
  state.counters["main_cpu_ms"] = mainCpu;
  state.counters["ref_wall_ms"] = refWall;
  state.counters["ref_cpu_ms"] = refCpu;
  state.counters["wall_ratio"] = refWall > 0 ? regWall / refWall : 0;
  state.counters["cpu_ratio"] = refCpu > 0 ? regCpu / refCpu : 0;
  state.counters["reg_us_per_cred"] = regWall * 1e3 / credentials;
  state.counters["ref_us_per_cred"] = refWall * 1e3 / credentials;
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["connections"] = static_cast<double>(connections);
}
BENCHMARK(BM_LoginToTokenRegistered)
    ->Arg(demo::kCredentialCount)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Apply(qelt_bench::manualRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qelt_bench::IsolatedSession session("{}");
  ::setenv("QELTKIT_BUNDLE_DIR", QELTKIT_BUILD_BUNDLE_DIR, 1);
  g_session = &session;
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
