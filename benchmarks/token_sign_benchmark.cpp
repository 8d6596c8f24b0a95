// One PIN-mode signature through the token module (C_SignInit + C_Sign, the PIN from a pinentry)
// beside an independent client making the same two service requests (credentials/authorize +
// signatures/signHash), against the simulated service on loopback.
//
// BM_PinSignatureBesideReference runs, in each round, one signature through the module, the PIN
// prompt alone (a new prompt object running the same fixed pinentry, as the module does for each
// signature) and the reference (qelt_bench::ReferenceHttpsClient: plain OpenSSL on one kept-alive
// connection, the module's request bodies and headers, each answer read and parsed). Its figures
// are the medians of the rounds; CPU is the whole process's (the REST library's threads included,
// the pinentry child not):
// - sig_wall_ms, sig_cpu_ms: the module's signature without the prompt (module minus prompt of
//   the same round); module_* and prompt_* are the two parts;
// - ref_wall_ms, ref_cpu_ms: the reference; wall_ratio and cpu_ratio: sig / ref.
// The remaining benchmarks time parts of the module's path alone.

// clang-format off
// GoogleTest (through the test world) before cpprest, whose U() macro would break it.
#include "token_environment.h"
#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
// clang-format on

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/deployment.h"
#include "platform/pkcs11/pin_prompt.h"
#include "reference_client.h"
#include "repetition_statistics.h"
#include "session/token_registration.h"
#include "token/TokenDriver.h"

namespace {

std::unique_ptr<token_test::TokenEnvironment>& worldHolder() {
  static std::unique_ptr<token_test::TokenEnvironment> instance;
  return instance;
}

token_test::TokenEnvironment& world() {
  if (!worldHolder()) {
    worldHolder() = std::make_unique<token_test::TokenEnvironment>();
    worldHolder()->useFixedPinentry("111111");
    worldHolder()->startNotificationApplication();
  }
  return *worldHolder();
}

struct Module {
  CK_FUNCTION_LIST_PTR p11 = nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE key = 0;

  Module() {
    void* handle = dlopen(world().modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (getList(&p11) != CKR_OK || p11->C_Initialize(&args) != CKR_OK)
      throw std::runtime_error("module did not initialise");
    CK_SLOT_ID slot = 0;
    CK_ULONG slots = 1;
    p11->C_GetSlotList(CK_TRUE, &slot, &slots);
    p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    const std::string& thumbprint = world().cert("demo-rsa-pin").thumbprint;
    std::vector<CK_BYTE> id;
    for (size_t i = 0; i + 1 < thumbprint.size(); i += 2)
      id.push_back(static_cast<CK_BYTE>(std::stoi(thumbprint.substr(i, 2), nullptr, 16)));
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                            {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
    CK_ULONG count = 0;
    p11->C_FindObjectsInit(session, templ, 2);
    p11->C_FindObjects(session, &key, 1, &count);
    p11->C_FindObjectsFinal(session);
    if (count != 1) throw std::runtime_error("key not found");
  }
};

double nowMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Span {
  double wall = 0, cpu = 0;
};

template <typename Work>
Span timed(Work&& work) {
  const double wall0 = nowMs(CLOCK_MONOTONIC), cpu0 = nowMs(CLOCK_PROCESS_CPUTIME_ID);
  work();
  return {nowMs(CLOCK_MONOTONIC) - wall0, nowMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0};
}

bool signThroughModule(Module& module) {
  CK_BYTE data[] = "a document to sign";
  CK_BYTE signature[512];
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CK_ULONG length = sizeof signature;
  return module.p11->C_SignInit(module.session, &mechanism, module.key) == CKR_OK &&
         module.p11->C_Sign(module.session, data, sizeof data - 1, signature, &length) == CKR_OK;
}

bool promptAlone() {
  qelt::pkcs11::PinentryPrompt prompt(foundation::deploymentSettings().pinentry);
  qelt::pkcs11::PinRequest request;
  request.title = "Qeltkit";
  request.description = "Enter the code.";
  request.prompt = "Code:";
  return prompt.askForPin(request) == std::optional<std::string>("111111");
}

std::string headerOf(const qelt::testing::LoggedRequest& request, const std::string& name) {
  for (const auto& header : request.headers)
    if (header.first == name) return header.second;
  return "";
}

// The module's two requests as the service logged them; the signHash body is split around its
// SAD, which changes with every authorisation.
struct LoggedSignature {
  std::string authorizeBody, signHashBefore, signHashAfter, userAgent;
};

std::optional<LoggedSignature> readLoggedSignature() {
  const qelt::testing::LoggedRequest *authorize = nullptr, *signHash = nullptr;
  const auto log = world().sim->requestLog();
  for (const auto& request : log) {
    if (request.path.find("credentials/authorize") != std::string::npos) authorize = &request;
    if (request.path.find("signatures/signHash") != std::string::npos) signHash = &request;
  }
  if (!authorize || !signHash) return std::nullopt;
  LoggedSignature logged;
  logged.authorizeBody = authorize->body;
  logged.userAgent = headerOf(*authorize, "User-Agent");
  const std::string sad =
      "\"" + web::json::value::parse(signHash->body).at("SAD").as_string() + "\"";
  const size_t at = signHash->body.find(sad);
  if (at == std::string::npos) return std::nullopt;
  logged.signHashBefore = signHash->body.substr(0, at + 1);
  logged.signHashAfter = signHash->body.substr(at + sad.size() - 1);
  return logged;
}

// The reference signature: the PIN authorisation, then the signature with its SAD and the
// entity name of its answer.
bool referenceSignature(qelt_bench::ReferenceHttpsClient& client, const LoggedSignature& logged,
                        const std::string& bearer) {
  using web::json::value;
  const auto authorised = client.post("credentials/authorize",
                                      {{"Authorization", bearer}, {"User-Agent", logged.userAgent}},
                                      logged.authorizeBody);
  const value authorisation = value::parse(authorised.body);
  const auto signedHash = client.post(
      "signatures/signHash",
      {{"Authorization", bearer},
       {"rssp-entity-name", authorised.header("rssp-entity-name")},
       {"User-Agent", logged.userAgent}},
      logged.signHashBefore + authorisation.at("SAD").as_string() + logged.signHashAfter);
  const value signature = value::parse(signedHash.body);
  return signature.at("error").as_integer() == 0 &&
         !signature.at("signatures").at(0).as_string().empty();
}

Module& sharedModule() {
  static Module module;
  return module;
}

void BM_PinSignatureBesideReference(benchmark::State& state) {
  Module& module = sharedModule();
  constexpr int kRounds = 40;
  world().sim->clearLog();
  if (!signThroughModule(module)) {
    state.SkipWithError("signature failed");
    return;
  }
  const std::optional<LoggedSignature> logged = readLoggedSignature();
  if (!logged) {
    state.SkipWithError("the service's log lacks the signature's requests");
    return;
  }
  ServiceInfo stored;
  loadConfig(stored);
  const std::string bearer = stored._rest.tokenType + " " + stored._rest.accessToken;
  qelt_bench::ReferenceHttpsClient client(world().sim->url(), world().sim->caFile());
  std::map<std::string, std::vector<double>> samples;  // each counter's samples, by its name
  const auto add = [&samples](const char* counter, double value) {
    samples[counter].push_back(value);
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      bool ok = true;
      const Span viaModule = timed([&] { ok = signThroughModule(module) && ok; });
      const Span prompt = timed([&] { ok = promptAlone() && ok; });
      const Span reference = timed([&] { ok = referenceSignature(client, *logged, bearer) && ok; });
      if (!ok) {
        state.SkipWithError("a signature failed");
        return;
      }
      const double sigWall = viaModule.wall - prompt.wall, sigCpu = viaModule.cpu - prompt.cpu;
      add("module_wall_ms", viaModule.wall);
      add("module_cpu_ms", viaModule.cpu);
      add("prompt_wall_ms", prompt.wall);
      add("prompt_cpu_ms", prompt.cpu);
      add("sig_wall_ms", sigWall);
      add("sig_cpu_ms", sigCpu);
      add("ref_wall_ms", reference.wall);
      add("ref_cpu_ms", reference.cpu);
      add("wall_ratio", sigWall / reference.wall);
      add("cpu_ratio", sigCpu / reference.cpu);
    }
  }
  for (const auto& [counter, values] : samples)
    state.counters[counter] = qelt_bench::median(values);
}
BENCHMARK(BM_PinSignatureBesideReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SignatureThroughModule(benchmark::State& state) {
  Module& module = sharedModule();
  for (auto _ : state) {
    if (!signThroughModule(module)) {
      state.SkipWithError("signature failed");
      break;
    }
  }
}
BENCHMARK(BM_SignatureThroughModule)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_AuthorizeAndSignHashDirectly(benchmark::State& state) {
  const std::string thumbprint = world().cert("demo-rsa-pin").thumbprint;
  const HashBytes digest(32, 0x5A);
  for (auto _ : state) {
    const RsspResponse authorised = authOpt(std::string("111111"), thumbprint);
    const RsspResponse signedHash = signOpt(authorised.SAD, thumbprint, digest);
    if (authorised.error != 0 || signedHash.error != 0 || signedHash.signatures.empty()) {
      state.SkipWithError("direct requests failed");
      break;
    }
  }
}
BENCHMARK(BM_AuthorizeAndSignHashDirectly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The fake pinentry the module path spawns: one start of the shell script and its conversation.
void BM_FixedPinentryAlone(benchmark::State& state) {
  world();
  qelt::pkcs11::PinentryPrompt prompt(foundation::deploymentSettings().pinentry);
  qelt::pkcs11::PinRequest request;
  request.title = "Qeltkit";
  request.description = "Enter the code.";
  request.prompt = "Code:";
  for (auto _ : state) {
    if (prompt.askForPin(request) != std::optional<std::string>("111111")) {
      state.SkipWithError("pinentry failed");
      break;
    }
  }
}
BENCHMARK(BM_FixedPinentryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// One load of the configuration file (the module loads it before each service operation).
void BM_ConfigurationLoad(benchmark::State& state) {
  world();
  for (auto _ : state) {
    ServiceInfo info;
    if (!loadConfig(info) || info._certs.certs.empty()) {
      state.SkipWithError("configuration not loaded");
      break;
    }
  }
}
BENCHMARK(BM_ConfigurationLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One read of the token configuration (the PKCS#11 front reads it at C_SignInit and C_Sign).
void BM_TokenConfigurationRead(benchmark::State& state) {
  world();
  const TKTokenDriverConfiguration driver(token_registration::kDriverClassID);
  for (auto _ : state) {
    if (driver.tokenConfigurations().empty()) {
      state.SkipWithError("no token configuration");
      break;
    }
  }
}
BENCHMARK(BM_TokenConfigurationRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One notification with the notification application running (name listing and post).
void BM_NotificationPost(benchmark::State& state) {
  world();
  for (auto _ : state) TokenDriver::showNotification(std::string("benchmark"));
}
BENCHMARK(BM_NotificationPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stops the simulated service, the recorder and the bus of the world.
  worldHolder().reset();
  return 0;
}
