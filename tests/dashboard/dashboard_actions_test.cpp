// The dashboard's actions: certificate viewer, security level, logout, and a window without
// (readable) certificates.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>

#include <openssl/x509.h>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/x509_fields.h"
#include "dashboard/dashboard_fixture.h"
#include "platform/appkit/modal.h"
#include "session/AppDelegate.h"
#include "support/odd_certificates.h"

using dashboard_test::DashboardTest;
using dashboard_test::demoRecord;

namespace {

// The tests use kFirst as Cancel and kFirst + 1 as OK, because the dashboard's two-button alerts
// list their buttons as Cancel, then OK.
constexpr int kFirst = appkit::kAlertFirstButtonReturn;

// Fails the test when any dialog is shown.
void refuseDialogs() {
  // The responder records a failure naming the dialog but returns 0 so the code under test can go
  // on. It stays installed until it is replaced or cleared with nullptr.
  appkit::setDialogResponder([](QDialog& dialog) {
    ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
    return 0;
  });
}

// Types `text` into the security-level alert's field before it is answered.
std::function<void(appkit::Alert&)> typeLevel(const std::string& text) {
  // The callback captures the text by value because it runs later, when the queued alert appears.
  // A failed ASSERT_EQ only returns from this lambda, so the text is then never typed.
  return [text](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), 1u);
    alert.accessoryFields()[0]->setText(QString::fromStdString(text));
  };
}

// Base64 DER of one of the tests' odd certificates.
std::string certificateBase64(const char* name) {
  // The size cast matches the unsigned int length that base64_encode takes.
  const std::vector<uint8_t> der = qelt_test::oddCertificateDer(QELTKIT_TEST_DATA_DIR, name);
  return base64_encode(der.data(), static_cast<unsigned int>(der.size()));
}

}  // namespace

// Runs with an empty certificate list: the list, its selection and the detail table start empty,
// and then viewCert, changeSCAL and every certificate-menu action are fired with no row selected.
// None of them may show an alert or a dialog, and the details must stay empty.
TEST_F(DashboardTest, NoCertificatesLeavesEverythingEmptyAndActionsDoNothing) {
  writeConfiguration({});
  auto dashboard = openDashboard();
  refuseDialogs();  // and the alert responder fails on any alert, as none is queued
  EXPECT_EQ(dashboard->listCertView->model()->rowCount(), 0);
  EXPECT_TRUE(dashboard->listCertView->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(dashboard->detailView->model()->rowCount(), 0);

  dashboard->viewCert();
  dashboard->changeSCAL();
  for (QAction* action : dashboard->certificateMenu()->actions()) action->trigger();
  // Flushes queued events, so any alert that an action defers would be recorded before the checks.
  manager_test::processPendingEvents();
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_TRUE(dashboard->details().empty());
}

TEST_F(DashboardTest, MissingConfigurationGivesAnEmptyWindow) {
  auto dashboard = openDashboard();  // no file written
  // With no configuration the title keeps its "Qeltkit | " prefix with nothing after it.
  EXPECT_EQ(dashboard->window()->windowTitle().toStdString(), "Qeltkit | ");
  EXPECT_EQ(dashboard->listCertView->model()->rowCount(), 0);
}

TEST_F(DashboardTest, UndecodableCertificateKeepsItsRowAndStoredFields) {
  struct Case {
    const char* name;
    std::string derEncode;
  };
  // The length 10 is that of the literal without its terminator, so this is valid base64 whose
  // bytes are not a certificate.
  const std::string notDer =
      base64_encode(reinterpret_cast<const unsigned char*>("not a cert"), 10);
  std::vector<Case> cases = {{"bad base64", "%%%%"}, {"not DER", notDer}};
  // Certificates that OpenSSL refuses are not shown either.
  for (const qelt_test::OddCertificate& odd : qelt_test::kOddCertificates)
    if (!odd.readByOpenSsl) cases.push_back({odd.name, certificateBase64(odd.name)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the DER, serial and MaxAllow are replaced. Fields parsed from the certificate must come
    // out empty, while the stored fields (auth mode, serial, MaxAllow, phone) still show.
    CertInfo broken = demoRecord("demo-rsa-pin", "EXPLICIT/PIN");
    broken.derEncode = c.derEncode;
    broken.serialNumber = "0A0B0C";
    broken.MaxAllow = 3;
    writeConfiguration({broken});
    auto dashboard = openDashboard();
    QTableView* list = dashboard->listCertView;
    ASSERT_EQ(list->model()->rowCount(), 1);
    // Columns 0 to 2 come from the parsed certificate and column 3 from the stored auth mode.
    for (int column : {0, 1, 2}) EXPECT_EQ(list->model()->index(0, column).data().toString(), "");
    EXPECT_EQ(list->model()->index(0, 3).data().toString(), QStringLiteral("EXPLICIT/PIN"));
    ASSERT_EQ(dashboard->details().size(), 12u);
    EXPECT_EQ(dashboard->details()[0].at("Value"), "");  // subject
    EXPECT_EQ(dashboard->details()[1].at("Value"), "0A0B0C");
    EXPECT_EQ(dashboard->details()[5].at("Value"), "3");
    EXPECT_EQ(dashboard->details()[11].at("Value"), "+84901234567");

    // The viewer cannot open it: the "_CERT_SELECT_" message as a sheet instead.
    refuseDialogs();
    // One OK answer is queued for the "cannot be opened" alert, and refuseDialogs makes any
    // attempt to show the viewer dialog fail the test.
    alerts.answer(kFirst);
    dashboard->viewCert();
    manager_test::processPendingEvents();
    ASSERT_FALSE(alerts.shown().empty());
    EXPECT_EQ(alerts.shown().back().informativeText, "The selected certificate cannot be opened.");
    // Clears the responder so the next case does not inherit refuseDialogs.
    appkit::setDialogResponder(nullptr);
  }
}

// A certificate with an indefinite outer length (BER), which OpenSSL reads: the list, the details
// and the viewer show what OpenSSL reads in it.
TEST_F(DashboardTest, CertificateOpenSslReadsWithIndefiniteLengthIsShown) {
  CertInfo record = demoRecord("demo-p256-pin", "EXPLICIT/PIN");
  record.derEncode = certificateBase64("indef_outer");
  writeConfiguration({record});
  const std::vector<uint8_t> der = qelt_test::oddCertificateDer(QELTKIT_TEST_DATA_DIR, "indef_outer");
  const unsigned char* cursor = der.data();
  // d2i_X509 advances the cursor, so a copy of data() is passed. The expected values come from the
  // same helpers applied to OpenSSL's own parse, and the unique_ptr frees it with X509_free.
  std::unique_ptr<X509, decltype(&X509_free)> reference(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  ASSERT_TRUE(reference);
  ASSERT_FALSE(getSubject(reference.get()).empty());

  auto dashboard = openDashboard();
  QTableView* list = dashboard->listCertView;
  ASSERT_EQ(list->model()->rowCount(), 1);
  auto text = [&](int column) { return list->model()->index(0, column).data().toString(); };
  EXPECT_EQ(text(0).toStdString(), getSubject(reference.get()));
  EXPECT_EQ(text(1).toStdString(), getIssued(reference.get()));
  // The literal date holds because the fixture sets TZ to UTC.
  EXPECT_EQ(text(2).toStdString(), "January 14, 2027");
  EXPECT_EQ(getValidTo(reference.get()), "January 14, 2027");
  ASSERT_EQ(dashboard->details().size(), 12u);
  EXPECT_EQ(dashboard->details()[0].at("Value"), getSubject(reference.get()));
  EXPECT_EQ(dashboard->details()[2].at("Value"), getValidForm(reference.get()));
  EXPECT_EQ(dashboard->details()[2].at("Value"), "December 15, 2026");
  EXPECT_EQ(dashboard->details()[3].at("Value"), "January 14, 2027");

  int shown = 0;
  // Counts dialogs and accepts each one; opening the viewer must show exactly one dialog and no
  // alert.
  appkit::setDialogResponder([&](QDialog&) {
    ++shown;
    return static_cast<int>(QDialog::Accepted);
  });
  dashboard->viewCert();
  appkit::setDialogResponder(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(DashboardTest, DoubleClickShowsTheSelectedCertificateInTheViewer) {
  writeConfiguration(
      {demoRecord("demo-rsa-pin", "EXPLICIT/PIN"), demoRecord("demo-p256-pin", "EXPLICIT/PIN")});
  auto dashboard = openDashboard();
  dashboard->listCertView->selectRow(1);
  int shown = 0;
  QString name;
  appkit::setDialogResponder([&](QDialog& dialog) {
    ++shown;
    name = dialog.findChild<QLabel*>(QStringLiteral("certificateName"))->text();
    return static_cast<int>(QDialog::Accepted);
  });
  // Emits the signal directly instead of simulating mouse clicks; the viewer must show the
  // selected second record.
  emit dashboard->listCertView->doubleClicked(dashboard->listCertView->model()->index(1, 0));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(name.toStdString(), "Nguyen Van An (P-256 PIN)");
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(DashboardTest, SecurityLevelAcceptsOnlyOneOrTwoAndSavesTheFile) {
  CertInfo first = demoRecord("demo-rsa-pin", "EXPLICIT/PIN");
  CertInfo second = demoRecord("demo-p256-pin", "EXPLICIT/PIN");
  writeConfiguration({first, second});
  auto dashboard = openDashboard();
  dashboard->listCertView->selectRow(1);

  // "3" and "01" are refused with "_INVALID_SCAL_" and the dialog returns; "2" is saved.
  alerts.answer(kFirst + 1, [](appkit::Alert& alert) {
    // The field is prefilled with the stored level and carries a validator. Text set directly
    // still reaches the dashboard's own 1-or-2 check.
    EXPECT_EQ(alert.accessoryFields()[0]->text(), QStringLiteral("1"));  // the stored level
    EXPECT_NE(alert.accessoryFields()[0]->validator(), nullptr);
    alert.accessoryFields()[0]->setText(QStringLiteral("3"));
    manager_test::saveScreenshot(alert.window(), "dashboard_scal_alert");
  });
  // The queue is used in order: the SCAL alert gets "3" and OK, the error gets OK, the SCAL alert
  // gets "01" and OK, the error gets OK, and the SCAL alert gets "2" and OK. That makes five
  // alerts.
  alerts.answer(kFirst);
  alerts.answer(kFirst + 1, typeLevel("01"));
  alerts.answer(kFirst);
  alerts.answer(kFirst + 1, typeLevel("2"));
  dashboard->changeSCAL();
  // Zero pending answers means the dialog looped until all five queued answers were used.
  EXPECT_EQ(alerts.pending(), 0u);
  ASSERT_EQ(alerts.shown().size(), 5u);
  const manager_test::AlertRecord& scal = alerts.shown()[0];
  EXPECT_EQ(scal.windowTitle, "Change security level");
  EXPECT_EQ(scal.messageText, "Change security level");
  EXPECT_EQ(scal.informativeText, "Security level (SCAL)");
  EXPECT_EQ(scal.buttons, (std::vector<std::string>{"Cancel", "OK"}));
  EXPECT_EQ(alerts.shown()[1].messageText, "The security level must be 1 or 2.");
  EXPECT_EQ(alerts.shown()[1].buttons, (std::vector<std::string>{"OK"}));
  EXPECT_EQ(alerts.shown()[3].messageText, "The security level must be 1 or 2.");

  // Only row 1's level changes; row 0 and the owner name survive the rewrite of the file.
  ServiceInfo saved = readConfiguration();
  ASSERT_EQ(saved._certs.certs.size(), 2u);
  EXPECT_EQ(saved._certs.certs[1].SCAL, 2);
  EXPECT_EQ(saved._certs.certs[0].SCAL, 1);
  EXPECT_EQ(saved._rest.owner_fullname, "Nguyen Van An");
  // The detail table is rebuilt only at the next selection change.
  EXPECT_EQ(dashboard->details()[6].at("Value"), "1");

  // Cancel changes nothing, whatever was typed.
  alerts.answer(kFirst, typeLevel("1"));
  dashboard->changeSCAL();
  EXPECT_EQ(readConfiguration()._certs.certs[1].SCAL, 2);
  EXPECT_EQ(alerts.shown().size(), 6u);
}

TEST_F(DashboardTest, LogoutAsksFirstAndCancelKeepsTheSession) {
  writeConfiguration({demoRecord("demo-rsa-pin", "EXPLICIT/PIN")});
  auto dashboard = openDashboard();

  alerts.answer(kFirst);  // Cancel
  dashboard->btnLogout->click();
  manager_test::processPendingEvents();
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
  EXPECT_EQ(alerts.shown()[0].messageText,
            "Log out of Qeltkit? Applications will no longer see your certificates.");
  EXPECT_TRUE(dashboard->isWindowVisible());
  // writeConfiguration stores requireLogin as false, so it staying false shows the Cancel path did
  // not log out.
  EXPECT_FALSE(readConfiguration()._cache.requireLogin);

  // OK: the delegate logs out (the next launch asks for a login) and the window closes.
  alerts.answer(kFirst + 1);
  dashboard->btnLogout->click();
  manager_test::processPendingEvents();
  EXPECT_TRUE(readConfiguration()._cache.requireLogin);
  EXPECT_FALSE(dashboard->isWindowVisible());
}
