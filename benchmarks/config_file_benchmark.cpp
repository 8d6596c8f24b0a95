// Cost of reading and writing the configuration file with few and many certificates.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/data_helpers.h"

namespace {

// Private XDG directories so the benchmark never touches the real home.
class ScratchEnvironment {
 public:
  // Makes a unique directory under /tmp and points the four XDG variables and the deployment
  // setting at paths inside it; it creates none of those paths, so whatever writes there must make
  // them itself.
  ScratchEnvironment() {
    char templ[] = "/tmp/qeltkit-bench-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"})
      setenv(name, (root_ + "/" + name).c_str(), 1);
    setenv("QELTKIT_DEPLOYMENT", (root_ + "/deployment.json").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~ScratchEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
};

// An unreadable file also gives an empty vector here, so a missing file and an empty file both
// throw.
std::vector<uint8_t> sampleCertificate() {
  std::ifstream in(QELT_TEST_DATA_DIR "/signing_cert.der", std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) throw std::runtime_error("sample certificate missing");
  return der;
}

// Every entry carries the same certificate; only agreementUUID differs, so the text grows linearly
// with `count`.
ServiceInfo recordWithCertificates(int count) {
  const std::vector<uint8_t> der = sampleCertificate();
  ServiceInfo info;
  info._rest.username = "nguyen.van.a";
  info._rest.accessToken = std::string(900, 'a');
  info._rest.refreshToken = std::string(900, 'r');
  info._rest.loginedTime = "20240102030405";
  info._rest.lifeTime = 3600;
  for (int i = 0; i < count; ++i) {
    CertInfo cert;
    cert.container = "0123456789abcdef0123456789abcdef";
    cert.derEncode = base64_encode(der.data(), static_cast<unsigned int>(der.size()));
    // For example, i = 0 gives the suffix 100000000000; the suffix keeps twelve digits while i
    // stays below 900000000000.
    cert.agreementUUID = "5d3c1f0e-1a2b-4c3d-8e9f-" + std::to_string(100000000000 + i);
    cert.authMode = "EXPLICIT/OTP-SMS";
    cert.MaxAllow = cert.NumSig = 1;
    cert.certProfile = "PERS.1D";
    cert.certProfileDesc = "Personal signing certificate, one year";
    cert.validFrom = "20240101000000Z";
    cert.validTo = "20260101000000Z";
    cert.serialNumber = "54010203040506070809";
    cert.purpose = "signing";
    cert.authorizationEmail = "nguyen.van.a@example.org";
    cert.authorizationPhone = "+84900000000";
    cert.subjectDN = "C=VN, ST=Ha Noi, L=Ha Noi, O=Qeltkit Test Signing Authority, CN=Nguyen Van A";
    cert.thumbprint = hexString(sha1(der));
    info._certs.certs.push_back(cert);
  }
  return info;
}

// The JSON text is built once before the loop, so each iteration times only saveConfig writing it.
void BM_saveConfig(benchmark::State& state) {
  ScratchEnvironment scratch;
  const std::string jsonText =
      serviceInfoToJson(recordWithCertificates(static_cast<int>(state.range(0)))).serialize();
  for (auto _ : state) {
    if (!saveConfig(jsonText)) state.SkipWithError("saveConfig failed");
  }
  // Reports the size of the written text, so runs with different counts can be compared per byte.
  state.counters["json_bytes"] = static_cast<double>(jsonText.size());
}
BENCHMARK(BM_saveConfig)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

// The file is written once, and each iteration then parses it into a fresh record, so no earlier
// load's state carries over.
void BM_loadConfig(benchmark::State& state) {
  ScratchEnvironment scratch;
  const ServiceInfo info = recordWithCertificates(static_cast<int>(state.range(0)));
  if (!saveConfig(serviceInfoToJson(info).serialize())) state.SkipWithError("saveConfig failed");
  for (auto _ : state) {
    ServiceInfo loaded;
    if (!loadConfig(loaded)) state.SkipWithError("loadConfig failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_loadConfig)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

// The writer's share before saveConfig: the record to its compact JSON text.
void BM_serviceInfoToJsonText(benchmark::State& state) {
  // The record is built outside the loop, so only the conversion and serialization are timed.
  const ServiceInfo info = recordWithCertificates(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text = serviceInfoToJson(info).serialize();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_serviceInfoToJsonText)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
