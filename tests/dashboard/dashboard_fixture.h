#pragma once
// Certificates and configurations for the dashboard tests: the simulated service's demo
// credentials (from the state directory prepared once per build), records built from them and
// written into the test's isolated configuration file, and `openssl x509` as the reference.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "dashboard/Dashboarddlg.h"
#include "manager/manager_test_support.h"

namespace dashboard_test {

// Path of a demo credential's certificate (PEM), e.g. "demo-rsa-pin".
std::string credentialPem(const std::string& credentialID);
// DER bytes of a PEM or DER certificate file.
std::vector<uint8_t> certificateDer(const std::string& path);
// stdout of `openssl x509 -in FILE -noout ARGS` (FILE PEM, or DER when it ends in ".der").
std::string openssl(const std::string& file, const std::string& args);
// The text after "KEY = " in a line of openssl's output ("" when absent).
std::string afterTag(const std::string& text, const std::string& tag);

// A stored certificate record of a demo credential.
CertInfo demoRecord(const std::string& credentialID, const std::string& authMode);

class DashboardTest : public manager_test::ManagerTest {
 protected:
  DashboardTest();
  ~DashboardTest() override;

  // Writes the configuration file: the owner's name, the language (1033 English, 1066
  // Vietnamese) and the stored certificates.
  void writeConfiguration(const std::vector<CertInfo>& certs, int language = 1033);
  ServiceInfo readConfiguration();
  // A dashboard built from the file and shown.
  std::unique_ptr<Dashboarddlg> openDashboard();
  // `widget`'s frame inside its window.
  static QRect frameInWindow(const QWidget* widget);

  manager_test::AlertAnswers alerts;
  std::string savedTimeZone_;
};

}  // namespace dashboard_test
