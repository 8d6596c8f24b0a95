// The manager's main road with the real programs around it: the user logs in from the login
// window, the token appears to pkcs11-tool, which signs through the simulated service, and
// openssl verifies the signature with the token's certificate; logout and quit take the token
// away again, a quit answered Cancel leaves it. The notification application is the real one,
// started by the manager; the PIN prompt is a scripted pinentry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "Utils/config_file.h"
#include "dashboard/Dashboarddlg.h"
#include "login/Loginv2dlg.h"
#include "manager/manager_test_support.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/workspace.h"
#include "simulated_service.h"
#include "tests/support/client_program.h"

namespace {

namespace demo = qelt::testing::demo;
using manager_test::processEventsUntil;

using qelt_test::CommandResult;

template <typename Widget>
Widget* outlet(QWidget* window, const char* name) {
  auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) ADD_FAILURE() << "no control " << name;
  return widget;
}

class MainRoadTest : public manager_test::ManagerTest {
 protected:
  MainRoadTest() {
    // Every PIN prompt of the token is answered with the demo RSA credential's PIN.
    const std::string pinentry = env.root() + "/pinentry";
    {
      std::ofstream script(pinentry);
      script << "#!/bin/sh\n"
                "echo 'OK ready'\n"
                "while IFS= read -r line; do\n"
                "  case \"$line\" in\n"
                "    GETPIN*) echo 'D 111111'; echo OK;;\n"
                "    BYE*) echo OK; exit 0;;\n"
                "    *) echo OK;;\n"
                "  esac\n"
                "done\n";
    }
    ::chmod(pinentry.c_str(), 0700);
    auto deployment =
        web::json::value::parse(qelt_test::IsolatedEnvironment::readFile(sim.deploymentFile()));
    deployment["pinentry"] = web::json::value::string(pinentry);
    env.writeDeployment(deployment.serialize());
    cfgInfo = ServiceInfo();
  }

  ~MainRoadTest() override {
    if (foundation::workspace::isApplicationRunning(kNotifyBundleID))
      manager_test::stopNotificationApplication();
  }

  // Types the user name into the login window on show, presses Login and answers the password
  // sheet with OK and the password; returns once the dashboard of the new session is up.
  void logInFromTheLoginWindow() {
    ASSERT_TRUE(processEventsUntil([] { return dlgLoginv2 && dlgLoginv2->isWindowVisible(); }));
    QWidget* window = dlgLoginv2->window();
    QTest::keyClicks(outlet<QLineEdit>(window, "userName"), demo::kUser);
    answers.answer(1000, [](appkit::Alert& sheet) {
      ASSERT_EQ(sheet.accessoryFields().size(), 1u);
      sheet.accessoryFields()[0]->setText(QString::fromUtf8(demo::kPassword));
    });
    const QPointer<Dashboarddlg> before = dlgDashboard;
    QTest::mouseClick(outlet<QPushButton>(window, "btnLogin"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return dlgDashboard && dlgDashboard != before && dlgDashboard->isWindowVisible(); },
        std::chrono::seconds(30)));
    EXPECT_TRUE(delegate().logined());
  }

  // A client program with this test's environment (the module is sanitized, the client not).
  CommandResult run(const std::string& commandLine) {
    return qelt_test::runClientProgram(commandLine, env.root() + "/command.out");
  }
  CommandResult pkcs11Tool(const std::string& arguments) {
    return run("pkcs11-tool --module " + foundation::bundleDirectory() + "/QeltToken.so " +
               arguments);
  }
  bool tokenPresent() {
    // Without a token the tool says so and fails.
    const CommandResult listing = pkcs11Tool("--list-token-slots");
    if (listing.status != 0) {
      EXPECT_NE(listing.output.find("No slots."), std::string::npos) << listing.output;
      return false;
    }
    return listing.output.find("token label        : Qeltkit") != std::string::npos;
  }

  static std::string thumbprintOf(const std::string& credentialID) {
    ServiceInfo stored;
    EXPECT_TRUE(loadConfig(stored));
    for (const CertInfo& cert : stored._certs.certs)
      if (cert.agreementUUID == credentialID) return cert.thumbprint;
    ADD_FAILURE() << "no stored certificate of " << credentialID;
    return {};
  }

  // pkcs11-tool signs a document with the credential's key; openssl verifies the signature with
  // the certificate read back from the token.
  void signThroughTheTokenAndVerify(const std::string& credentialID) {
    const std::string dir = env.root();
    qelt_test::IsolatedEnvironment::writeFile(dir + "/document.txt", "Hợp đồng số 42\n");
    const std::string id = thumbprintOf(credentialID);
    const CommandResult signature =
        pkcs11Tool("--sign --mechanism SHA256-RSA-PKCS --id " + id + " --input-file " + dir +
                   "/document.txt --output-file " + dir + "/document.sig");
    ASSERT_EQ(signature.status, 0) << signature.output;
    const CommandResult certificate =
        pkcs11Tool("--read-object --type cert --id " + id + " --output-file " + dir + "/cert.der");
    ASSERT_EQ(certificate.status, 0) << certificate.output;
    const CommandResult verified =
        run("openssl x509 -inform DER -in " + dir + "/cert.der -pubkey -noout -out " + dir +
            "/pub.pem && openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir +
            "/document.sig " + dir + "/document.txt");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
  }

  std::vector<std::string> endpoints() {
    std::vector<std::string> paths;
    for (const auto& request : sim.requestLog()) paths.push_back(request.path);
    return paths;
  }

  qelt::testing::SimulatedService sim;
  manager_test::AlertAnswers answers;
};

TEST_F(MainRoadTest, LoginRegistersTheTokenThatSignsAndLogoutAndQuitRemoveIt) {
  delegate().applicationDidFinishLaunching();
  logInFromTheLoginWindow();
  ASSERT_FALSE(HasFatalFailure());
  manager_test::saveScreenshot(dlgDashboard->window(), "main_road_dashboard");

  // The requests of a login: pre-login, login, the list and one info per credential.
  std::vector<std::string> expected{"/rssp/v2/auth/preLogin", "/rssp/v2/auth/login",
                                    "/rssp/v2/credentials/list"};
  expected.insert(expected.end(), demo::kCredentialCount, "/rssp/v2/credentials/info");
  EXPECT_EQ(endpoints(), expected);
  EXPECT_TRUE(foundation::workspace::isApplicationRunning(kNotifyBundleID));

  ASSERT_TRUE(tokenPresent());
  signThroughTheTokenAndVerify(demo::kRsaPin);

  // Logout from the dashboard, confirmed: the token is gone and the login window is back.
  answers.answer(1001);
  QTest::mouseClick(outlet<QPushButton>(dlgDashboard->window(), "btnLogout"), Qt::LeftButton);
  EXPECT_FALSE(delegate().logined());
  EXPECT_FALSE(tokenPresent());

  // A new login; quit answered Cancel keeps the token, OK removes it.
  logInFromTheLoginWindow();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(tokenPresent());
  answers.answer(1000);
  delegate().quitQelt();
  EXPECT_TRUE(tokenPresent());
  answers.answer(1001);
  delegate().quitQelt();
  EXPECT_FALSE(tokenPresent());
  EXPECT_EQ(answers.pending(), 0u);
}

}  // namespace
