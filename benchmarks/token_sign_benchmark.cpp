// One PIN-mode signature through the token module (C_SignInit + C_Sign, the PIN from a pinentry)
// next to the same two service requests made directly (credentials/authorize +
// signatures/signHash), against the simulated service on loopback; both travel on the process's
// kept-alive connection. Their CPU column is the whole process's (the REST library's worker
// threads included). The difference is what the module adds per signature. The module figure
// includes work the direct one does not have: the spawned fake pinentry (a shell script), the
// configuration loads and the notification posted on the bus. The remaining benchmarks time those
// parts alone, so that the difference can be read.

// clang-format off
// GoogleTest (through the test world) before cpprest, whose U() macro would break it.
#include "token_environment.h"
#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
// clang-format on

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <stdexcept>

#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/deployment.h"
#include "platform/pkcs11/pin_prompt.h"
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

void BM_SignatureThroughModule(benchmark::State& state) {
  static Module module;
  CK_BYTE data[] = "a document to sign";
  CK_BYTE signature[512];
  for (auto _ : state) {
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_ULONG length = sizeof signature;
    if (module.p11->C_SignInit(module.session, &mechanism, module.key) != CKR_OK ||
        module.p11->C_Sign(module.session, data, sizeof data - 1, signature, &length) != CKR_OK) {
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
