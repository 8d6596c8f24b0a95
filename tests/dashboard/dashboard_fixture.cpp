/*
 * Supplies the dashboard tests' fixture and demo records. demoRecord turns a simulator credential
 * PEM into a CertInfo, converting it to DER through the OpenSSL library and reading the serial
 * through the openssl command-line tool. Each test runs with TZ forced to UTC, and the previous
 * value is put back when the fixture is destroyed. writeConfiguration saves a file and loads it
 * back the way a launch would, so tests call it before openDashboard, which shows the window and
 * flushes pending events.
 */
#include "dashboard/dashboard_fixture.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "Utils/config_file.h"
#include "Utils/encoding.h"

namespace dashboard_test {

std::string credentialPem(const std::string& credentialID) {
  return std::string(QELTKIT_RSSP_SIM_TEMPLATE_DIR) + "/credentials/" + credentialID + ".pem";
}

std::vector<uint8_t> certificateDer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Paths ending in ".der" are returned as read. Anything else is parsed as PEM and its first
  // certificate is re-encoded. An unreadable or missing file gives an empty vector.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".der") == 0) return bytes;
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::vector<uint8_t> der;
  if (cert == nullptr) return der;
  // Called with a null output, i2d_X509 returns only the needed length; the second call writes the
  // bytes and advances the cursor.
  const int length = i2d_X509(cert, nullptr);
  der.resize(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509(cert, &cursor);
  X509_free(cert);
  return der;
}

std::string openssl(const std::string& file, const std::string& args) {
  const bool der = file.size() > 4 && file.compare(file.size() - 4, 4, ".der") == 0;
  // The path is wrapped in single quotes and stderr is discarded. The output is empty if popen
  // fails.
  const std::string command = "openssl x509 " + std::string(der ? "-inform der " : "") + "-in '" +
                              file + "' -noout " + args + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

std::string afterTag(const std::string& text, const std::string& tag) {
  const size_t at = text.find(tag);
  if (at == std::string::npos) return std::string();
  const size_t start = at + tag.size();
  // If no comma or newline follows, npos - start makes substr take the rest. For example,
  // "serial=0A0B\n" with tag "serial=" gives "0A0B", and a missing tag gives an empty string.
  return text.substr(start, text.find_first_of(",\n", start) - start);
}

CertInfo demoRecord(const std::string& credentialID, const std::string& authMode) {
  const std::vector<uint8_t> der = certificateDer(credentialPem(credentialID));
  CertInfo info;
  info.container = credentialID;
  info.derEncode = base64_encode(der.data(), static_cast<unsigned int>(der.size()));
  info.authMode = authMode;
  info.serialNumber = afterTag(openssl(credentialPem(credentialID), "-serial"), "serial=");
  info.certProfile = "PERS.1D";
  info.certProfileDesc = "Personal signing, one day";
  info.purpose = "Signing";
  info.authorizationEmail = "an.nguyen@example.org";
  info.authorizationPhone = "+84901234567";
  return info;
}

DashboardTest::DashboardTest() {
  // Dates show in local time; the expected values are in UTC.
  if (const char* tz = std::getenv("TZ")) savedTimeZone_ = tz;
  setenv("TZ", "UTC", 1);
  // tzset makes the C library reread TZ now rather than at its next lazy check.
  tzset();
}

DashboardTest::~DashboardTest() {
  if (savedTimeZone_.empty())
    unsetenv("TZ");
  else
    setenv("TZ", savedTimeZone_.c_str(), 1);
  tzset();
}

void DashboardTest::writeConfiguration(const std::vector<CertInfo>& certs, int language) {
  ServiceInfo info;
  info._rest.owner_fullname = "Nguyen Van An";
  info._rest.accessToken = "access-token";
  info._lang.language = language;
  info._cache.requireLogin = false;
  info._certs.certs = certs;
  // A failed ASSERT here returns only from this helper, not from the calling test.
  ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  // The manager's launch loads the file first, which sets the interface language.
  ServiceInfo launched;
  ASSERT_TRUE(loadConfig(launched));
}

ServiceInfo DashboardTest::readConfiguration() {
  ServiceInfo info;
  EXPECT_TRUE(loadConfig(info));
  return info;
}

std::unique_ptr<Dashboarddlg> DashboardTest::openDashboard() {
  auto dashboard = std::make_unique<Dashboarddlg>();
  dashboard->makeKeyAndOrderFront();
  // Flushing events lets the window finish its initial load and selection before the test inspects
  // it.
  manager_test::processPendingEvents();
  return dashboard;
}

QRect DashboardTest::frameInWindow(const QWidget* widget) {
  // Gives the widget's rectangle in the coordinates of its top-level window.
  return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

}  // namespace dashboard_test
