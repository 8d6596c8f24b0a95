// The dashboard's opening with 100 and 1000 stored credentials, in the manager's own code: from
// AppDelegate::dashboardQelt (the status menu's Dashboard item) until the window's first paint
// was delivered. The window reads the configuration file and shows every certificate in its list.
//
// The certificates are made here, all different (RSA-2048 and EC P-256 keys in turn, their own
// subject and serial number, issued by one test CA), and stored in the configuration file of an
// isolated session (own XDG directories, private session bus, default deployment settings).
// Figures of each repetition: manual time (call to painted), and `rows`, the list's rows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "dashboard/Dashboarddlg.h"
#include "isolated_session.h"
#include "repetition_statistics.h"
#include "session/AppDelegate.h"

namespace {

double nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using CertPtr = std::unique_ptr<X509, CertFree>;

void addName(X509_NAME* name, const char* field, const std::string& value) {
  X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

// `count` certificates, base64 DER, each with its own subject and serial number.
std::vector<std::string> makeCertificates(int count) {
  KeyPtr caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  KeyPtr keys[] = {KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})),
                   KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"))};
  if (!caKey || !keys[0] || !keys[1]) throw std::runtime_error("key generation failed");
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 100000 + i);
    addName(X509_get_subject_name(cert.get()), "C", "VN");
    addName(X509_get_subject_name(cert.get()), "O", "Qeltkit Benchmark");
    addName(X509_get_subject_name(cert.get()), "CN",
            "Nguy\xe1\xbb\x85n V\xc4\x83n " + std::to_string(i));
    addName(X509_get_issuer_name(cert.get()), "C", "VN");
    addName(X509_get_issuer_name(cert.get()), "CN", "Qeltkit Benchmark CA");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L * (i % 300));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * (365 + i % 300));
    X509_set_pubkey(cert.get(), keys[i % 2].get());
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0)
      throw std::runtime_error("certificate signing failed");
    const int length = i2d_X509(cert.get(), nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(cert.get(), &cursor);
    out.push_back(base64_encode(der.data(), static_cast<unsigned int>(der.size())));
  }
  return out;
}

// A record of `count` credentials.
ServiceInfo credentialsRecord(int count) {
  ServiceInfo info;
  info._rest.owner_fullname = "Nguy\xe1\xbb\x85n V\xc4\x83n A";
  int i = 0;
  for (std::string& der : makeCertificates(count)) {
    CertInfo cert;
    cert.container = "credential-" + std::to_string(i);
    cert.derEncode = std::move(der);
    cert.authMode = i % 3 == 0 ? "PIN" : i % 3 == 1 ? "OTP-SMS" : "OTP-EMAIL";
    cert.serialNumber = std::to_string(100000 + i);
    cert.certProfile = "PERS.1D";
    cert.certProfileDesc = "Personal signing, one day";
    cert.purpose = "Signing";
    cert.authorizationEmail = "an.nguyen@example.org";
    cert.authorizationPhone = "+84901234567";
    info._certs.certs.push_back(std::move(cert));
    ++i;
  }
  return info;
}

// Stores `count` credentials in the configuration file, their certificates made only when the
// count changes. Each store holds another access token (which the dashboard does not read): the
// window then reads a file this process has not parsed yet, as after the token module rewrote it
// (the last parse of an unchanged file is kept and would be reused).
void storeCredentials(int count) {
  static int made = -1;
  static ServiceInfo info;
  static int stores = 0;
  if (count != made) {
    info = credentialsRecord(count);
    made = count;
  }
  info._rest.accessToken = "access-token-" + std::to_string(++stores);
  if (!saveConfig(serviceInfoToJson(info).serialize()))
    throw std::runtime_error("cannot write the configuration file");
}

// Notes when the dashboard's window has had its first paint delivered.
class PaintWatch : public QObject {
 public:
  void arm() { paintedNs = 0, seen_ = false; }
  double paintedNs = 0;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || seen_ || !dlgDashboard ||
        !dlgDashboard->isWindowLoaded() || watched != dlgDashboard->window())
      return false;
    seen_ = true;
    QTimer::singleShot(0, [this] { paintedNs = nowNs(); });
    return false;
  }

 private:
  bool seen_ = false;
};

void BM_DashboardOpenToPainted(benchmark::State& state) {
  const int credentials = static_cast<int>(state.range(0));
  storeCredentials(credentials);
  AppDelegate delegate;
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  int rows = 0;
  for (auto _ : state) {
    watch.arm();
    const double start = nowNs();
    delegate.dashboardQelt(nullptr);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watch.paintedNs == 0 && std::chrono::steady_clock::now() < limit)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (watch.paintedNs == 0) {
      state.SkipWithError("the dashboard was not painted within 10 s");
      break;
    }
    state.SetIterationTime((watch.paintedNs - start) / 1e9);
    rows = dlgDashboard->listCertView->model()->rowCount();
    dlgDashboard->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  qApp->removeEventFilter(&watch);
  state.counters["rows"] = rows;
  if (rows != credentials) state.SkipWithError("the list does not show every credential");
}
BENCHMARK(BM_DashboardOpenToPainted)->Arg(100)->Arg(1000)->Apply(qelt_bench::manualRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qelt_bench::IsolatedSession session("{}");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
