// Listing the token's objects next to SoftHSM holding the same objects: the demo account's ten
// credentials (certificate, private and public key each, the same keys, identifiers and labels).
// `pkcs11-tool -O` is timed as a whole process for both modules, in turn (ours, SoftHSM, ours,
// …), with each run's peak resident size; C_GetSlotList and one session's object listing are
// timed in this process. SoftHSM shows its private keys only after a login, so its listing is
// timed without (public objects) and with a login (all objects).

// clang-format off
// GoogleTest (through the test world) before cpprest, whose U() macro would break it.
#include "token_environment.h"
// clang-format on

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "repetition_statistics.h"

extern char** environ;

namespace {

constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kPeerPin = "1234";
constexpr const char* kCredentials[] = {
    "demo-rsa-pin",      "demo-rsa-otp-sms",    "demo-rsa-zeq",  "demo-rsa-carvex",
    "demo-p256-pin",     "demo-p256-otp-email", "demo-p256-bip", "demo-p384-pin",
    "demo-p384-otp-sms", "demo-p384-zeq"};

struct World {
  token_test::TokenEnvironment token;
  std::string softHsmConf;

  World() {
    // SoftHSM's token directory and configuration inside the world's temporary directory.
    const std::string dir = token.tempDir() + "/softhsm";
    ::mkdir(dir.c_str(), 0700);
    ::mkdir((dir + "/tokens").c_str(), 0700);
    softHsmConf = dir + "/softhsm2.conf";
    std::ofstream(softHsmConf) << "directories.tokendir = " << dir << "/tokens\n"
                               << "objectstore.backend = file\nlog.level = ERROR\n";
    token.env.set("SOFTHSM2_CONF", softHsmConf);
    mustRun("softhsm2-util --init-token --free --label Peer --pin " + std::string(kPeerPin) +
            " --so-pin 5678");
    const std::string keys = token.sim->stateDir() + "/credentials/";
    for (const char* id : kCredentials) {
      const CertInfo& cert = token.cert(id);
      const std::string files = token.tempDir() + "/" + id;
      mustRun("openssl x509 -in " + keys + id + ".pem -outform DER -out " + files + ".der");
      mustRun("softhsm2-util --import " + keys + id + "-key.pem --token Peer --pin " + kPeerPin +
              " --id " + cert.thumbprint + " --label " + cert.thumbprint);
      mustRun(peerTool("--login --pin " + std::string(kPeerPin) + " --write-object " + files +
                       ".der --type cert --id " + cert.thumbprint + " --label " + id));
    }
  }

  std::string peerTool(const std::string& arguments) const {
    return std::string("pkcs11-tool --module ") + kSoftHsmModule + " " + arguments;
  }
  void mustRun(const std::string& line) const {
    const auto result = token.run(line);
    if (result.status != 0) throw std::runtime_error(line + ": " + result.output);
  }
};

std::unique_ptr<World>& worldHolder() {
  static std::unique_ptr<World> instance;
  return instance;
}

World& world() {
  if (!worldHolder()) worldHolder() = std::make_unique<World>();
  return *worldHolder();
}

void runListing(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    const auto result = world().token.run(line);
    if (result.status != 0) {
      state.SkipWithError(result.output.c_str());
      break;
    }
  }
}

// One run of pkcs11-tool (output thrown away): wall seconds, and with `peakFile` its peak
// resident KiB as GNU time reports it (a process spawned from this one would count this
// process's size as its own until it replaces its image); status -1 when it could not run.
struct ToolRun {
  int status = -1;
  double seconds = 0;
  long peakKiB = 0;
};

ToolRun runTool(const std::string& module, const std::vector<std::string>& arguments,
                const std::string& peakFile = {}) {
  std::vector<std::string> words;
  if (!peakFile.empty()) words = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  for (const std::string& word :
       {std::string("/usr/bin/pkcs11-tool"), std::string("--module"), module})
    words.push_back(word);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ToolRun run;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  if (!peakFile.empty()) std::ifstream(peakFile) >> run.peakKiB;
  return run;
}

// Manual time: our median over 20 pairs; softhsm_ms its median; ratio the median of the pairs'
// ratios; peak_MiB and softhsm_peak_MiB the medians of the peak resident sizes of 20 more runs
// each (under GNU time), memory_ratio theirs.
void BM_ListObjectsWithPkcs11Tool(benchmark::State& state) {
  const std::string ours = world().token.modulePath();
  const std::string peakFile = world().token.tempDir() + "/peak-kib";
  for (auto _ : state) {
    std::vector<double> ourTimes, peerTimes, ratios, ourPeaks, peerPeaks;
    for (int pair = 0; pair < 20; ++pair) {
      const ToolRun a = runTool(ours, {"-O"});
      const ToolRun b = runTool(kSoftHsmModule, {"-O"});
      const ToolRun aMemory = runTool(ours, {"-O"}, peakFile);
      const ToolRun bMemory = runTool(kSoftHsmModule, {"-O"}, peakFile);
      if (a.status != 0 || b.status != 0 || aMemory.status != 0 || bMemory.status != 0) {
        state.SkipWithError("pkcs11-tool -O failed");
        return;
      }
      ourTimes.push_back(a.seconds);
      peerTimes.push_back(b.seconds);
      ratios.push_back(a.seconds / b.seconds);
      ourPeaks.push_back(static_cast<double>(aMemory.peakKiB) / 1024.0);
      peerPeaks.push_back(static_cast<double>(bMemory.peakKiB) / 1024.0);
    }
    state.SetIterationTime(qelt_bench::median(ourTimes));
    state.counters["softhsm_ms"] = qelt_bench::median(peerTimes) * 1e3;
    state.counters["ratio"] = qelt_bench::median(ratios);
    state.counters["peak_MiB"] = qelt_bench::median(ourPeaks);
    state.counters["softhsm_peak_MiB"] = qelt_bench::median(peerPeaks);
    state.counters["memory_ratio"] = qelt_bench::median(ourPeaks) / qelt_bench::median(peerPeaks);
  }
}
BENCHMARK(BM_ListObjectsWithPkcs11Tool)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ListObjectsWithPkcs11Tool_SoftHSMLoggedIn(benchmark::State& state) {
  runListing(state, world().peerTool("-O --login --pin " + std::string(kPeerPin)));
}
BENCHMARK(BM_ListObjectsWithPkcs11Tool_SoftHSMLoggedIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A module loaded into this process and initialised.
CK_FUNCTION_LIST_PTR loadModule(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR p11 = nullptr;
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  if (getList == nullptr || getList(&p11) != CKR_OK || p11->C_Initialize(&args) != CKR_OK)
    throw std::runtime_error(path + " did not initialise");
  return p11;
}

CK_FUNCTION_LIST_PTR ours() {
  static CK_FUNCTION_LIST_PTR p11 = loadModule(world().token.modulePath());
  return p11;
}
CK_FUNCTION_LIST_PTR peer() {
  world();
  static CK_FUNCTION_LIST_PTR p11 = loadModule(kSoftHsmModule);
  return p11;
}

void getSlotList(benchmark::State& state, CK_FUNCTION_LIST_PTR p11) {
  for (auto _ : state) {
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    if (p11->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0) {
      state.SkipWithError("no slot with a token");
      break;
    }
  }
}
void BM_GetSlotList_Qeltkit(benchmark::State& state) { getSlotList(state, ours()); }
BENCHMARK(BM_GetSlotList_Qeltkit)->Unit(benchmark::kMicrosecond);
void BM_GetSlotList_SoftHSM(benchmark::State& state) { getSlotList(state, peer()); }
BENCHMARK(BM_GetSlotList_SoftHSM)->Unit(benchmark::kMicrosecond);

// Open a session, find every object, read each one's class, label and id, close the session.
void listObjects(benchmark::State& state, CK_FUNCTION_LIST_PTR p11) {
  for (auto _ : state) {
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SESSION_HANDLE session = 0;
    if (p11->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0 ||
        p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
      state.SkipWithError("no session");
      break;
    }
    p11->C_FindObjectsInit(session, nullptr, 0);
    CK_OBJECT_HANDLE objects[64];
    CK_ULONG found = 0;
    p11->C_FindObjects(session, objects, 64, &found);
    p11->C_FindObjectsFinal(session);
    for (CK_ULONG i = 0; i < found; ++i) {
      CK_OBJECT_CLASS objectClass = 0;
      CK_BYTE label[256], id[64];
      CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                   {CKA_LABEL, label, sizeof label},
                                   {CKA_ID, id, sizeof id}};
      p11->C_GetAttributeValue(session, objects[i], attributes, 3);
    }
    p11->C_CloseSession(session);
    state.counters["objects"] = static_cast<double>(found);
  }
}
void BM_OpenSessionAndListObjects_Qeltkit(benchmark::State& state) { listObjects(state, ours()); }
BENCHMARK(BM_OpenSessionAndListObjects_Qeltkit)->Unit(benchmark::kMicrosecond);
void BM_OpenSessionAndListObjects_SoftHSM(benchmark::State& state) { listObjects(state, peer()); }
BENCHMARK(BM_OpenSessionAndListObjects_SoftHSM)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  worldHolder().reset();
  return 0;
}
