// The dashboard's operations on one credential against the simulated service, driven through
// their dialogs: the passphrase change and reset, and the changes of the authorisation e-mail
// and phone. Each test logs the demo account in, so the configuration holds a real session.
#include <sys/stat.h>

#include <QDialog>
#include <QLineEdit>
#include <QTableView>
#include <functional>

#include "Utils/config_file.h"
#include "dashboard/Dashboarddlg.h"
#include "manager/flows_fixture.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "tests/support/client_program.h"

namespace {

namespace demo = qelt::testing::demo;
using manager_test::AlertRecord;
using web::json::value;

// Alert buttons are numbered from kAlertFirstButtonReturn in the order they are added. With Cancel
// added first, OK is the next value. An alert with a single button returns the first value, so
// kCancel also dismisses one-button sheets.
constexpr int kCancel = appkit::kAlertFirstButtonReturn;  // Cancel, or the only OK
constexpr int kOK = kCancel + 1;                          // OK after Cancel

// Formats the localized text of `key` with the number as its only argument. For example,
// F("_TEMP_BLOCK_", 300) is the lockout text with 300 filled in.
std::string F(const char* key, int value) {
  return foundation::formatLocalized(flows_test::L(key), {std::to_string(value)});
}

// The next call of `endpoint` answers result `error` with the extra answer fields.
qelt::testing::InjectedFailure answerWith(const std::string& endpoint, int error,
                                          const std::string& fields = "{}") {
  qelt::testing::InjectedFailure failure;
  failure.endpoint = endpoint;
  failure.error = error;
  // The default "{}" adds no extra fields to the answer, so only the error code differs from a
  // normal answer.
  failure.fieldsJson = fields;
  return failure;
}

// The next call of `endpoint` gets an HTTP error status: no answer for the client.
qelt::testing::InjectedFailure noAnswer(const std::string& endpoint) {
  qelt::testing::InjectedFailure failure;
  failure.endpoint = endpoint;
  // With status 500, the client gets no answer body to read.
  failure.httpStatus = 500;
  return failure;
}

// Types `texts` into the alert's fields (in order) before it is answered; an empty entry
// leaves that field as it is.
std::function<void(appkit::Alert&)> typeInto(std::vector<std::string> texts) {
  // `texts` is captured by value, so the returned function stays valid after the caller's list is
  // gone. The size ASSERT turns a mismatch between the dialog's fields and the given texts into a
  // test failure instead of an out-of-range index.
  return [texts](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
      if (!texts[i].empty()) alert.accessoryFields()[i]->setText(QString::fromStdString(texts[i]));
  };
}

// SetUp logs the demo account in and checks that every demo credential was stored. It then opens
// an English dashboard and clears the simulator's log, so each test's request counts start from
// zero.
class CredentialOperationsTest : public flows_test::FlowsTest {
 protected:
  void SetUp() override {
    loginDemo();
    ASSERT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
    useLanguage(1033);
    sim->clearLog();
  }

  // Stores the language (1033 English, 1066 Vietnamese), sets the interface language from the
  // file as the manager's launch does, and opens a dashboard on it.
  void useLanguage(int language) {
    // The language is written to the configuration file and read back through loadConfig, which is
    // the same path a launch takes. The dashboard therefore opens on the language as stored.
    // openDashboard replaces any dashboard already open.
    ServiceInfo info = stored();
    info._lang.language = language;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
    ASSERT_TRUE(loadConfig(info));
    openDashboard();
  }

  void openDashboard() {
    // Replacing the unique_ptr destroys the previous dashboard. processPendingEvents lets the new
    // window show before rows are selected.
    dashboard = std::make_unique<Dashboarddlg>();
    dashboard->makeKeyAndOrderFront();
    manager_test::processPendingEvents();
  }

  // Selects the list row of the credential and returns its index.
  int select(const std::string& credentialID) {
    // Rows follow the order of the dashboard's configuration list, so the row index equals the
    // position in that list. The selection is cleared first so that exactly one row stays
    // selected. If no credential matches, a failure is recorded and -1 is returned.
    const auto& certs = dashboard->configuration()._certs.certs;
    for (size_t row = 0; row < certs.size(); ++row) {
      if (certs[row].agreementUUID != credentialID) continue;
      dashboard->listCertView->clearSelection();
      dashboard->listCertView->selectRow(static_cast<int>(row));
      return static_cast<int>(row);
    }
    ADD_FAILURE() << "no row of " << credentialID;
    return -1;
  }

  // Runs the operation, then lets the closing sheet (shown after the operation returned) be
  // answered.
  void run(void (Dashboarddlg::*operation)(QObject*)) {
    ((*dashboard).*operation)(nullptr);
    // Events are processed until every queued answer has been used. The extra processPendingEvents
    // then runs whatever the last answer queued.
    manager_test::processEventsUntil([this] { return alerts.pending() == 0; });
    manager_test::processPendingEvents();
  }

  std::vector<value> bodiesTo(const std::string& endpoint) {
    std::vector<value> bodies;
    // Bodies come back in request order, so index 0 is the first call to the endpoint.
    for (const auto& request : requestsTo(endpoint)) bodies.push_back(bodyOf(request));
    return bodies;
  }

  // The texts of the alerts shown from `first` on: message text, or the sheet's informative
  // text.
  std::vector<std::string> textsShown(size_t first = 0) {
    // Starting at `first` skips alerts that came before the step under test. For example,
    // textsShown(before + 1) skips the confirmation of the current run.
    std::vector<std::string> texts;
    for (size_t i = first; i < alerts.shown().size(); ++i) {
      const AlertRecord& shown = alerts.shown()[i];
      texts.push_back(shown.informativeText.empty() ? shown.messageText : shown.informativeText);
    }
    return texts;
  }

  std::unique_ptr<Dashboarddlg> dashboard;
  // Queued answers are used in order, one by each alert the dashboard shows.
  manager_test::AlertAnswers alerts;
};

// --- Passphrase change ---------------------------------------------------------------------

TEST_F(CredentialOperationsTest, ChangePassphraseChecksInputRetriesAWrongOneAndChangesIt) {
  // select runs twice. The second call returns the row whose subject appears in the confirmation
  // text.
  select(demo::kRsaPin);
  const std::string subject = dashboard->certs()[select(demo::kRsaPin)]->issuedto;
  alerts.answer(kOK);  // the confirmation
  alerts.answer(kOK);  // all fields empty
  // Each OK with incomplete input is followed by a Cancel. It dismisses the message naming the
  // missing field, after which the dialog comes back. For example, typing only the old passphrase
  // leads to "_CHANGEPP_ENTER_NEWPP_".
  alerts.answer(kCancel);
  alerts.answer(kOK, typeInto({"111111", "", ""}));
  alerts.answer(kCancel);
  alerts.answer(kOK, typeInto({"111111", "654321", ""}));
  alerts.answer(kCancel);
  alerts.answer(kOK, typeInto({"111111", "654321", "654320"}));
  alerts.answer(kCancel);
  alerts.answer(kOK, typeInto({"999999", "654321", "654321"}));  // wrong old passphrase
  alerts.answer(kCancel);
  alerts.answer(kOK, [](appkit::Alert& alert) {
    // Each pass builds a fresh dialog with empty fields.
    for (QLineEdit* field : alert.accessoryFields()) EXPECT_TRUE(field->text().isEmpty());
    typeInto({"111111", "654321", "654321"})(alert);
  });
  alerts.answer(kCancel);  // the closing sheet
  run(&Dashboarddlg::changePP);
  EXPECT_EQ(alerts.pending(), 0u);

  using flows_test::L;
  const std::vector<std::string> expected = {
      foundation::formatLocalized(L("_CERT_CONF_CHANGEPP_"), {subject}),
      L("_CERT_CHANGEPP_"),
      L("_CHANGEPP_ENTER_OLDPP_"),
      L("_CERT_CHANGEPP_"),
      L("_CHANGEPP_ENTER_NEWPP_"),
      L("_CERT_CHANGEPP_"),
      L("_CHANGEPP_ENTER_CONF_NEWPP_"),
      L("_CERT_CHANGEPP_"),
      L("_CHANGEPP_PP_NOTMATCH_"),
      L("_CERT_CHANGEPP_"),
      F("_CHANGEPP_INVALIDPP_", 2),
      L("_CERT_CHANGEPP_"),
      L("_CHANGEPP_OK_")};
  // The dialog's own text "_CERT_CHANGEPP_" appears between the messages because the dialog is
  // shown again after each one. The wrong old passphrase leaves 2 attempts.
  EXPECT_EQ(textsShown(), expected);
  // The confirmation and the dialog both have Cancel and OK. The message alerts have only OK.
  EXPECT_EQ(alerts.shown()[0].buttons,
            (std::vector<std::string>{L("_BTN_CANCEL_"), L("_BTN_OK_")}));
  EXPECT_EQ(alerts.shown()[1].windowTitle, L("_CERT_CHANGEPP_"));
  EXPECT_EQ(alerts.shown()[1].buttons,
            (std::vector<std::string>{L("_BTN_CANCEL_"), L("_BTN_OK_")}));
  EXPECT_EQ(alerts.shown()[2].buttons, (std::vector<std::string>{L("_BTN_OK_")}));

  // Only the two complete, matching passes reached the service, with the Bearer session.
  const auto requests = requestsTo("credentials/changePassphrase");
  // requests[1] is the accepted pass. Its body must have exactly five keys, and lang is "EN"
  // because the fixture stored language 1033.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(headerValues(requests[1], "Authorization"),
            (std::vector<std::string>{"Bearer " + stored()._rest.accessToken}));
  const value body = bodyOf(requests[1]);
  EXPECT_EQ(body.size(), 5u) << body.serialize();
  EXPECT_EQ(body.at("lang").as_string(), "EN");
  EXPECT_EQ(body.at("credentialID").as_string(), demo::kRsaPin);
  EXPECT_EQ(body.at("oldPassphrase").as_string(), "111111");
  EXPECT_EQ(body.at("newPassphrase").as_string(), "654321");
  EXPECT_EQ(body.at("profile").as_string(), "rssp-119.432-v2.0");
  // Nothing is stored by a passphrase change.
  EXPECT_EQ(stored()._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
}

// Cancelling the confirmation ends each passphrase operation after a single alert. With no row
// selected, all four operations return without showing any alert or sending any request.
TEST_F(CredentialOperationsTest, PassphraseOperationsEndAtACancelledConfirmationOrNoSelection) {
  select(demo::kRsaPin);
  alerts.answer(kCancel);
  run(&Dashboarddlg::changePP);
  alerts.answer(kCancel);
  run(&Dashboarddlg::forgotPP);
  EXPECT_EQ(alerts.shown().size(), 2u);

  dashboard->listCertView->clearSelection();
  for (auto operation : {&Dashboarddlg::changePP, &Dashboarddlg::forgotPP,
                         &Dashboarddlg::changeCertEmail, &Dashboarddlg::changeCertPhone})
    run(operation);
  EXPECT_EQ(alerts.shown().size(), 2u);  // the alert responder fails on any further alert
  EXPECT_TRUE(sim->requestLog().empty());
}

// The expected texts are the confirmation followed by dialog/message pairs. The first two wrong
// passes report 2 and then 1 attempts left. The third pass shows the lockout with 300, so there
// are seven alerts in all.
TEST_F(CredentialOperationsTest, ThreeWrongPassphrasesBlockTheCredential) {
  select(demo::kRsaPin);
  alerts.answer(kOK);
  for (int pass = 0; pass < 3; ++pass) {
    alerts.answer(kOK, typeInto({"000000", "654321", "654321"}));
    if (pass < 2) alerts.answer(kCancel);  // the message with the attempts left
  }
  alerts.answer(kCancel);  // the lockout sheet
  run(&Dashboarddlg::changePP);
  EXPECT_EQ(alerts.pending(), 0u);
  const auto texts = textsShown();
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[2], F("_CHANGEPP_INVALIDPP_", 2));
  EXPECT_EQ(texts[4], F("_CHANGEPP_INVALIDPP_", 1));
  EXPECT_EQ(texts[6], F("_TEMP_BLOCK_", 300));
}

// --- Passphrase reset ----------------------------------------------------------------------

TEST_F(CredentialOperationsTest, ResetPassphraseSendsACodeRetriesAWrongOneWithTheSameRequest) {
  select(demo::kRsaPin);
  std::string otp;
  alerts.answer(kOK);      // the confirmation
  alerts.answer(kCancel);  // "_SENDOTP_OK_"
  // The code is read from the simulator inside the dialog's answer because it exists only once
  // step 1 has run. This first pass leaves the code field empty.
  alerts.answer(kOK, [&](appkit::Alert& alert) {
    const auto sent = sim->passphraseResetOtp(demo::kRsaPin);
    ASSERT_TRUE(sent.has_value());
    otp = *sent;
    typeInto({"", "777777", "777777"})(alert);  // no code
  });
  alerts.answer(kCancel);
  alerts.answer(kOK, [&](appkit::Alert& alert) {
    // Picks a code that differs from the real one: "654321" if the real code happens to be
    // "123456", otherwise "123456".
    typeInto({otp == "123456" ? "654321" : "123456", "777777", "777777"})(alert);  // wrong code
  });
  alerts.answer(kCancel);
  alerts.answer(kOK, [&](appkit::Alert& alert) { typeInto({otp, "777777", "777777"})(alert); });
  alerts.answer(kCancel);  // the closing sheet
  run(&Dashboarddlg::forgotPP);
  EXPECT_EQ(alerts.pending(), 0u);

  using flows_test::L;
  const std::vector<std::string> expected = {
      foundation::formatLocalized(L("_CERT_CONF_RESETPP_"),
                                  {dashboard->certs()[select(demo::kRsaPin)]->issuedto}),
      L("_SENDOTP_OK_"),
      L("_RESETPP_TITTLE_"),
      L("_ENTER_OTPCODE_"),
      L("_RESETPP_TITTLE_"),
      F("_INVALID_OTPCODE_", 2),
      L("_RESETPP_TITTLE_"),
      L("_RESETPP_OK_")};
  EXPECT_EQ(textsShown(), expected);
  EXPECT_EQ(alerts.shown()[2].windowTitle, L("_RESETPP_TITTLE_"));

  // The pass with an empty code sends nothing. That leaves three requests: step 1, then the wrong
  // confirm and the right confirm, both reusing step 1's requestID.
  const auto bodies = bodiesTo("credentials/resetPassphrase");
  ASSERT_EQ(bodies.size(), 3u);
  // Step 1 carries no notification texts.
  EXPECT_EQ(
      bodies[0].serialize(),
      value::parse(R"({"credentialID":"demo-rsa-pin","lang":"EN","profile":"rssp-119.432-v2.0",
                             "requestType":"request"})")
          .serialize());
  EXPECT_EQ(bodies[1].at("requestID").as_string(), bodies[2].at("requestID").as_string());
  EXPECT_FALSE(bodies[2].at("requestID").as_string().empty());
  EXPECT_EQ(bodies[2].at("authorizeCode").as_string(), otp);
  EXPECT_EQ(bodies[2].at("newPassphrase").as_string(), "777777");
  EXPECT_EQ(bodies[2].at("requestType").as_string(), "confirm");
  // The confirm body must have exactly seven keys.
  EXPECT_EQ(bodies[2].size(), 7u);
}

TEST_F(CredentialOperationsTest, ResetPassphraseStepOneAnswers) {
  struct Case {
    const char* name;
    qelt::testing::InjectedFailure failure;
    std::vector<std::string> shown;  // after the confirmation
  };
  using flows_test::L;
  // For each case, step 1 fails. A 1004 error here shows the service's description, not the
  // wrong-code message. The blocked case shows the lockout with the given duration. No answer
  // shows nothing.
  const Case cases[] = {
      {"wrong code is just an error here",
       answerWith("credentials/resetPassphrase", 1004,
                  R"({"errorDescription":"Sai ma","remainingCounter":2})"),
       {"Sai ma"}},
      {"blocked",
       answerWith("credentials/resetPassphrase", 3011, R"({"tempLockoutDuration":45})"),
       {F("_TEMP_BLOCK_", 45)}},
      {"no answer", noAnswer("credentials/resetPassphrase"), {}},
  };
  select(demo::kRsaPin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = alerts.shown().size();
    sim->injectFailure(c.failure);
    alerts.answer(kOK);
    // One Cancel is queued per expected message, so a case that shows nothing leaves no unused
    // answer.
    for (size_t i = 0; i < c.shown.size(); ++i) alerts.answer(kCancel);
    run(&Dashboarddlg::forgotPP);
    EXPECT_EQ(alerts.pending(), 0u);
    const auto texts = textsShown(before + 1);
    EXPECT_EQ(texts, c.shown);
  }
  // Each of the three cases made exactly one call.
  EXPECT_EQ(requestsTo("credentials/resetPassphrase").size(), 3u);  // step 2 never opened
}

// --- Final answers of every operation --------------------------------------------------------

struct Operation {
  // One operation with the keys that the outcome checks use. `wrongCodeKey` is the message shown
  // for a 1004 answer to the final step.
  const char* name;
  void (Dashboarddlg::*action)(QObject*);
  std::string endpoint;
  const char* wrongCodeKey;
  const char* finalDialogKey;  // message text of the dialog that sends the final step
};

// Runs each outcome on the final step of each operation: 4 × 8 runs on the same selected
// credential.
TEST_F(CredentialOperationsTest, FinalStepAnswersOfEveryOperation) {
  using flows_test::L;
  const Operation operations[] = {
      {"change passphrase", &Dashboarddlg::changePP, "credentials/changePassphrase",
       "_CHANGEPP_INVALIDPP_", "_CERT_CHANGEPP_"},
      {"reset passphrase", &Dashboarddlg::forgotPP, "credentials/resetPassphrase",
       "_INVALID_OTPCODE_", "_RESETPP_TITTLE_"},
      {"change e-mail", &Dashboarddlg::changeCertEmail, "credentials/changeEmail",
       "_INVALID_OTPCODE_", "_EMAIL_BOX_VERIFICATION_"},
      {"change phone", &Dashboarddlg::changeCertPhone, "credentials/changePhone",
       "_INVALID_SMSOTP_", "_EMAIL_BOX_VERIFICATION_"},
  };
  struct Outcome {
    const char* name;
    std::optional<int> error;  // nullopt: HTTP 500, no answer
    std::string fields;
    std::string shown;  // empty: nothing shown
    bool again;         // the dialog comes again (answered Cancel)
  };
  const Outcome outcomes[] = {
      {"wrong", 1004, R"({"remainingCounter":2})", "", true},
      {"blocked 1005", 1005, R"({"tempLockoutDuration":60})", F("_TEMP_BLOCK_", 60), false},
      {"blocked 3002", 3002, R"({"tempLockoutDuration":61})", F("_TEMP_BLOCK_", 61), false},
      {"blocked 3011", 3011, R"({"tempLockoutDuration":62})", F("_TEMP_BLOCK_", 62), false},
      {"wrong password", 3000, R"({"errorDescription":"Mật khẩu sai"})", "Mật khẩu sai", false},
      {"other", 4012, R"({"errorDescription":"Credential suspended"})", "Credential suspended",
       false},
      {"no description", 4013, R"({"errorDescription":null})", L("_UNKNOW_"), false},
      {"no answer", std::nullopt, "", "", false},
  };

  foundation::LogCapture log;
  select(demo::kRsaPin);
  for (const Operation& op : operations) {
    for (const Outcome& outcome : outcomes) {
      SCOPED_TRACE(std::string(op.name) + ": " + outcome.name);
      const qelt::testing::InjectedFailure failure =
          outcome.error ? answerWith(op.endpoint, *outcome.error, outcome.fields)
                        : noAnswer(op.endpoint);
      // The failure is set when the final dialog is filled in, after any first step.
      const auto fill = [&](std::vector<std::string> texts) {
        // The failure and the texts are copied into the answer. It runs during run(), when the
        // final dialog is filled in, so any step 1 call before it still succeeds.
        return [this, failure, texts](appkit::Alert& alert) {
          sim->injectFailure(failure);
          typeInto(texts)(alert);
        };
      };
      const bool passphrase =
          op.action == &Dashboarddlg::changePP || op.action == &Dashboarddlg::forgotPP;
      if (passphrase) alerts.answer(kOK);  // the confirmation
      if (op.action == &Dashboarddlg::changePP) {
        alerts.answer(kOK, fill({"111111", "654321", "654321"}));
      } else if (op.action == &Dashboarddlg::forgotPP) {
        alerts.answer(kCancel);  // code sent
        alerts.answer(kOK, fill({"135790", "654321", "654321"}));
      } else {
        // Both contact changes get the same new value. The first field is left as it is.
        alerts.answer(kOK, typeInto({"", "new-contact@example.org"}));
        alerts.answer(kCancel);  // codes sent
        alerts.answer(kOK, fill({"111", "222"}));
      }
      std::string shown = outcome.shown;
      // For 1004, the message is the operation's own wrong-code text with 2 remaining; for the
      // phone change, that is "_INVALID_SMSOTP_".
      if (outcome.error == 1004) shown = F(op.wrongCodeKey, 2);
      // A shown message takes one Cancel. The dialog shown again takes a second one.
      if (!shown.empty()) alerts.answer(kCancel);
      if (outcome.again) alerts.answer(kCancel);  // the dialog again, cancelled

      const size_t before = alerts.shown().size();
      const size_t requests = requestsTo(op.endpoint).size();
      run(op.action);
      EXPECT_EQ(alerts.pending(), 0u);
      // This is the number of alerts before the outcome. Change passphrase has the confirmation
      // and the dialog (2). Reset has the confirmation, the code-sent notice and the dialog (3).
      // The contact changes have the new-value dialog, the codes-sent notice and the code dialog
      // (3).
      const size_t dialogs = passphrase ? (op.action == &Dashboarddlg::forgotPP ? 3 : 2) : 3;
      const auto texts = textsShown(before + dialogs);
      std::vector<std::string> wanted;
      if (!shown.empty()) wanted.push_back(shown);
      if (outcome.again) wanted.push_back(L(op.finalDialogKey));
      EXPECT_EQ(texts, wanted);
      // changePP makes one request per run. The other operations send step 1 and step 2, so two.
      EXPECT_EQ(requestsTo(op.endpoint).size(),
                requests + (op.action == &Dashboarddlg::changePP ? 1 : 2));
    }
  }
  // The log names each refused answer's step and the service's descriptions, and never holds a
  // passphrase typed.
  for (const char* tag :
       {"RESPONSE {changePP}", "RESPONSE {resetPP_Step2}",
        "RESPONSE {genChangeAuthEmail_Step2_Body}", "RESPONSE {genChangeAuthPhone_Step2_Body}"})
    EXPECT_TRUE(log.contains(tag)) << tag;
  // The refused answers' descriptions must reach the log together with the marker "Error Message".
  EXPECT_TRUE(log.contains("Error Message"));
  EXPECT_TRUE(log.contains("Credential suspended"));
  // None of the passphrases typed in the dialogs may appear anywhere in the log.
  for (const char* secret : {"111111", "654321", "135790"}) EXPECT_FALSE(log.contains(secret));
  // Nothing of it reached the configuration file.
  const ServiceInfo after = stored();
  // Every run failed at the final step, so each credential must still hold the demo e-mail and
  // phone.
  for (const CertInfo& cert : after._certs.certs) {
    EXPECT_EQ(cert.authorizationEmail, demo::kEmail);
    EXPECT_EQ(cert.authorizationPhone, demo::kPhone);
  }
}

// --- Authorisation e-mail and phone -------------------------------------------------------------

TEST_F(CredentialOperationsTest, ChangeEmailChecksInputStoresTheNewAddressAndTheDetailsShowIt) {
  // The row is kept so that it can be selected again later to refresh the details.
  const int row = select(demo::kP256OtpEmail);
  using flows_test::L;
  std::optional<qelt::testing::OtpPair> otps;
  // The first field shows the stored address. It is read-only and takes no focus. OK with an empty
  // new address leads to "_ENTER_NEWEMAIL_".
  alerts.answer(kOK, [](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), 2u);
    QLineEdit* current = alert.accessoryFields()[0];
    EXPECT_EQ(current->text().toStdString(), demo::kEmail);
    EXPECT_TRUE(current->isReadOnly());
    EXPECT_EQ(current->focusPolicy(), Qt::NoFocus);
  });  // empty new address
  alerts.answer(kCancel);
  alerts.answer(kOK, typeInto({"", "binh.tran@example.org"}));
  alerts.answer(kCancel);  // "_SENDOTP_OK_"
  // The codes exist only after step 1. This pass gives only the old code, so the missing new code
  // is reported without any request being sent.
  alerts.answer(kOK, [&](appkit::Alert& alert) {
    otps = sim->contactChangeOtps("credentials/changeEmail", demo::kP256OtpEmail);
    ASSERT_TRUE(otps.has_value());
    typeInto({otps->toOld, ""})(alert);
  });
  alerts.answer(kCancel);  // "_ENTER_EMAIL_OTPCODE_"
  alerts.answer(kOK, [&](appkit::Alert& alert) {
    for (QLineEdit* field : alert.accessoryFields()) EXPECT_TRUE(field->text().isEmpty());
    typeInto({otps->toNew, otps->toOld})(alert);  // swapped: wrong
  });
  alerts.answer(kCancel);  // "_INVALID_OTPCODE_"
  alerts.answer(kOK, [&](appkit::Alert& alert) { typeInto({otps->toOld, otps->toNew})(alert); });
  alerts.answer(kCancel);  // the closing sheet
  run(&Dashboarddlg::changeCertEmail);
  EXPECT_EQ(alerts.pending(), 0u);

  // The verification dialog's text appears again after each message because the dialog is shown
  // once more.
  const std::vector<std::string> expected = {
      L("_CERT_CHANGE_EMAIL_"),      L("_ENTER_NEWEMAIL_"),
      L("_CERT_CHANGE_EMAIL_"),      L("_SENDOTP_OK_"),
      L("_EMAIL_BOX_VERIFICATION_"), L("_ENTER_EMAIL_OTPCODE_"),
      L("_EMAIL_BOX_VERIFICATION_"), F("_INVALID_OTPCODE_", 2),
      L("_EMAIL_BOX_VERIFICATION_"), L("_CHANGE_AUTH_EMAIL_OK_")};
  EXPECT_EQ(textsShown(), expected);
  // The code dialog keeps the operation's window title while its message is the verification text.
  EXPECT_EQ(alerts.shown()[4].windowTitle, L("_CERT_CHANGE_EMAIL_"));

  // No information call (an address was stored); both steps with their bodies.
  EXPECT_EQ(endpoints(),
            (std::vector<std::string>{"credentials/changeEmail", "credentials/changeEmail",
                                      "credentials/changeEmail"}));
  const auto bodies = bodiesTo("credentials/changeEmail");
  EXPECT_EQ(bodies[0].serialize(),
            value::parse(R"({"credentialID":"demo-p256-otp-email","lang":"EN",
                             "newEmail":"binh.tran@example.org","profile":"rssp-119.432-v2.0",
                             "requestType":"request"})")
                .serialize());
  // Request 0 is step 1. Requests 1 and 2 are the wrong and right confirms, sharing one requestID
  // and having seven keys each.
  EXPECT_EQ(bodies[2].size(), 7u);
  EXPECT_EQ(bodies[2].at("requestID").as_string(), bodies[1].at("requestID").as_string());
  EXPECT_EQ(bodies[2].at("otpOldEmail").as_string(), otps->toOld);
  EXPECT_EQ(bodies[2].at("otpNewEmail").as_string(), otps->toNew);
  EXPECT_EQ(bodies[2].at("requestType").as_string(), "confirm");

  // The file holds the new address for that credential only, the phone untouched.
  const ServiceInfo after = stored();
  for (const CertInfo& cert : after._certs.certs) {
    EXPECT_EQ(cert.authorizationEmail,
              cert.agreementUUID == demo::kP256OtpEmail ? "binh.tran@example.org" : demo::kEmail);
    EXPECT_EQ(cert.authorizationPhone, demo::kPhone);
  }
  // The details show it once the row is selected again.
  const auto emailRow = [this] { return dashboard->details()[10].at("Value"); };
  EXPECT_EQ(emailRow(), demo::kEmail);
  dashboard->listCertView->selectRow(row == 0 ? 1 : 0);
  dashboard->listCertView->selectRow(row);
  EXPECT_EQ(emailRow(), "binh.tran@example.org");
  EXPECT_EQ(dashboard->details()[10].at("Key"), L("_CERT_AUTH_EMAIL_"));
}

TEST_F(CredentialOperationsTest, ChangePhoneAsksTheServiceWhenNoNumberIsStored) {
  // A stored record without a phone number.
  ServiceInfo info = stored();
  // Clearing every stored phone number makes the change ask credentials/info first.
  for (CertInfo& cert : info._certs.certs) cert.authorizationPhone.clear();
  ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  openDashboard();
  const int row = select(demo::kRsaOtpSms);
  using flows_test::L;
  std::optional<qelt::testing::OtpPair> otps;
  alerts.answer(kOK, [](appkit::Alert& alert) {
    // The current-number field must show the number from the service's answer, since none was
    // stored.
    EXPECT_EQ(alert.accessoryFields()[0]->text().toStdString(), demo::kPhone);
    typeInto({"", "+84911222333"})(alert);
  });
  alerts.answer(kCancel);  // "_SEND_SMSOTP_OK_"
  alerts.answer(kOK, [&](appkit::Alert& alert) {
    otps = sim->contactChangeOtps("credentials/changePhone", demo::kRsaOtpSms);
    ASSERT_TRUE(otps.has_value());
    typeInto({otps->toOld, ""})(alert);
  });
  alerts.answer(kCancel);  // "_ENTER_SMSOTP_"
  alerts.answer(kOK, [&](appkit::Alert& alert) { typeInto({otps->toOld, otps->toNew})(alert); });
  alerts.answer(kCancel);
  run(&Dashboarddlg::changeCertPhone);
  EXPECT_EQ(alerts.pending(), 0u);
  EXPECT_EQ(textsShown(),
            (std::vector<std::string>{L("_CHANGE_AUTH_PHONE_"), L("_SEND_SMSOTP_OK_"),
                                      L("_EMAIL_BOX_VERIFICATION_"), L("_ENTER_SMSOTP_"),
                                      L("_EMAIL_BOX_VERIFICATION_"), L("_CHANGE_AUTH_PHONE_OK_")}));

  EXPECT_EQ(endpoints(), (std::vector<std::string>{"credentials/info", "credentials/changePhone",
                                                   "credentials/changePhone"}));
  // The information call asks for authorisation data without certificates.
  EXPECT_EQ(bodiesTo("credentials/info")[0].serialize(),
            value::parse(R"({"authInfo":true,"certificates":"none",
                             "credentialID":"demo-rsa-otp-sms","lang":"EN",
                             "profile":"rssp-119.432-v2.0"})")
                .serialize());
  const auto bodies = bodiesTo("credentials/changePhone");
  EXPECT_EQ(bodies[0].at("newPhone").as_string(), "+84911222333");
  EXPECT_EQ(bodies[1].at("otpOldPhone").as_string(), otps->toOld);
  EXPECT_EQ(bodies[1].at("otpNewPhone").as_string(), otps->toNew);

  const ServiceInfo after = stored();
  // Only the phone of the changed credential is updated; its e-mail stays the same. Row 11 of the
  // details shows the phone.
  EXPECT_EQ(after._certs.certs[static_cast<size_t>(row)].authorizationPhone, "+84911222333");
  EXPECT_EQ(after._certs.certs[static_cast<size_t>(row)].authorizationEmail, demo::kEmail);
  dashboard->listCertView->selectRow(row == 0 ? 1 : 0);
  dashboard->listCertView->selectRow(row);
  EXPECT_EQ(dashboard->details()[11].at("Value"), "+84911222333");
}

TEST_F(CredentialOperationsTest, ContactChangeFirstCallsAnswers) {
  using flows_test::L;
  // textsShown(1) skips the new-address dialog, so only the description from step 1 is left.
  select(demo::kRsaOtpSms);
  // Step 1 singles out no code: a wrong-code answer is its description.
  sim->injectFailure(answerWith("credentials/changeEmail", 1004,
                                R"({"errorDescription":"OTP sai","remainingCounter":2})"));
  alerts.answer(kOK, typeInto({"", "x@example.org"}));
  alerts.answer(kCancel);
  run(&Dashboarddlg::changeCertEmail);
  EXPECT_EQ(textsShown(1), (std::vector<std::string>{"OTP sai"}));

  // The information call's error ends the change before its dialog; no answer is silent.
  ServiceInfo info = stored();
  // With no stored e-mails, the change must call credentials/info. Its error is shown with one
  // Cancel and no dialog. textsShown(2) skips the two alerts of the first part.
  for (CertInfo& cert : info._certs.certs) cert.authorizationEmail.clear();
  ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  openDashboard();
  select(demo::kRsaOtpSms);
  sim->injectFailure(answerWith("credentials/info", 4010, R"({"errorDescription":"Not yours"})"));
  alerts.answer(kCancel);
  run(&Dashboarddlg::changeCertEmail);
  EXPECT_EQ(textsShown(2), (std::vector<std::string>{"Not yours"}));
  // With no answer to the information call, no alert appears, so the count stays at 3.
  sim->injectFailure(noAnswer("credentials/info"));
  run(&Dashboarddlg::changeCertEmail);
  EXPECT_EQ(alerts.shown().size(), 3u);
}

}  // namespace

namespace {

// --- Pictures of every dialog, in English and Vietnamese ---------------------------------------

TEST_F(CredentialOperationsTest, DialogsInEnglishAndVietnamese) {
  for (const auto& [language, suffix] : {std::pair{1033, "en"}, std::pair{1066, "vi"}}) {
    SCOPED_TRACE(suffix);
    useLanguage(language);
    ASSERT_EQ(foundation::interfaceLanguage(), suffix);
    select(demo::kRsaPin);
    // Queues an answer that resizes the window, checks the focus, saves a screenshot named after
    // the step and the language, and then runs `then`.
    const auto picture = [&](const std::string& name, int answer,
                             std::function<void(appkit::Alert&)> then = {}) {
      alerts.answer(answer, [name, suffix = std::string(suffix), then](appkit::Alert& alert) {
        QDialog* window = alert.window();
        window->adjustSize();
        if (!alert.accessoryFields().empty()) {
          // The first editable field has the keyboard focus.
          QLineEdit* first = alert.accessoryFields()[0];
          // In the contact dialogs the first field takes no focus, so focus is expected on the
          // second one.
          if (first->focusPolicy() == Qt::NoFocus) first = alert.accessoryFields()[1];
          EXPECT_EQ(window->focusWidget(), first) << name;
        }
        manager_test::saveScreenshot(window,
                                     QString::fromStdString("credops_" + name + "_" + suffix));
        if (then) then(alert);
      });
    };
    // Each operation here stops at its last dialog with Cancel, so no final step is sent.
    picture("changepp_confirm", kOK);
    picture("changepp_dialog", kCancel);
    run(&Dashboarddlg::changePP);
    picture("resetpp_confirm", kOK);
    picture("resetpp_code_sent", kCancel);
    picture("resetpp_dialog", kCancel);
    run(&Dashboarddlg::forgotPP);
    // The requests carry the stored language: "EN" for 1033, "VN" for any other.
    ASSERT_FALSE(bodiesTo("credentials/resetPassphrase").empty());
    EXPECT_EQ(bodiesTo("credentials/resetPassphrase").back().at("lang").as_string(),
              language == 1033 ? "EN" : "VN");
    picture("email_new", kOK, typeInto({"", "mai.le@example.org"}));
    picture("email_codes_sent", kCancel);
    picture("email_codes", kCancel);
    run(&Dashboarddlg::changeCertEmail);
    picture("phone_new", kOK, typeInto({"", "+84977000111"}));
    picture("phone_codes_sent", kCancel);
    picture("phone_codes", kCancel);
    run(&Dashboarddlg::changeCertPhone);
    EXPECT_EQ(alerts.pending(), 0u);
    // Every text of the dialogs is translated.
    for (const AlertRecord& shown : alerts.shown()) {
      EXPECT_FALSE(shown.messageText.empty());
      // rfind("_", 0) == 0 means the text starts with an underscore, which is the form of an
      // untranslated key.
      EXPECT_NE(shown.messageText.rfind("_", 0), 0u) << shown.messageText;  // not a bare key
    }
  }
}

// --- End to end: the changed passphrase is the PIN a signature through the token needs -------

TEST_F(CredentialOperationsTest, ChangedPassphraseIsThePinOfASignatureThroughTheToken) {
  // A scripted pinentry that answers with the PIN in a file the test writes.
  const std::string pinFile = env.root() + "/pin";
  const std::string pinentry = env.root() + "/pinentry";
  // The script answers each GETPIN with the contents of the PIN file, so each signing uses
  // whatever PIN the test writes just before it.
  qelt_test::IsolatedEnvironment::writeFile(pinentry,
                                            "#!/bin/sh\n"
                                            "echo 'OK ready'\n"
                                            "while IFS= read -r line; do\n"
                                            "  case \"$line\" in\n"
                                            "    GETPIN*) echo \"D $(cat '" +
                                                pinFile +
                                                "')\"; echo OK;;\n"
                                                "    BYE*) echo OK; exit 0;;\n"
                                                "    *) echo OK;;\n"
                                                "  esac\n"
                                                "done\n");
  ::chmod(pinentry.c_str(), 0700);
  // The deployment file is given the script as its pinentry, and QELTKIT_DEPLOYMENT points the
  // token at that file.
  value deployment = value::parse(qelt_test::IsolatedEnvironment::readFile(sim->deploymentFile()));
  deployment["pinentry"] = value::string(pinentry);
  env.writeDeployment(deployment.serialize());
  env.set("QELTKIT_DEPLOYMENT", env.deploymentPath());

  std::string thumbprint;
  // The credential's thumbprint is the object id passed to pkcs11-tool.
  for (const CertInfo& cert : stored()._certs.certs)
    if (cert.agreementUUID == demo::kRsaPin) thumbprint = cert.thumbprint;
  ASSERT_FALSE(thumbprint.empty());
  const std::string dir = env.root();
  qelt_test::IsolatedEnvironment::writeFile(dir + "/document.txt", "Hợp đồng số 42\n");
  int runs = 0;
  // Each signing writes its output to a numbered file so that no run overwrites an earlier one.
  const auto sign = [&](const std::string& pin) {
    qelt_test::IsolatedEnvironment::writeFile(pinFile, pin);
    return qelt_test::runClientProgram(
        "pkcs11-tool --module " + foundation::bundleDirectory() +
            "/QeltToken.so --sign --mechanism SHA256-RSA-PKCS --id " + thumbprint +
            " --input-file " + dir + "/document.txt --output-file " + dir + "/document.sig",
        dir + "/sign-" + std::to_string(++runs) + ".out");
  };
  const auto sigRequests = [&] { return requestsTo("signatures/signHash").size(); };

  // The old PIN must work before the change and make exactly one signHash request.
  const auto before = sign("111111");
  ASSERT_EQ(before.status, 0) << before.output;
  ASSERT_EQ(sigRequests(), 1u);

  select(demo::kRsaPin);
  alerts.answer(kOK);
  alerts.answer(kOK, typeInto({"111111", "246810", "246810"}));
  alerts.answer(kCancel);  // "_CHANGEPP_OK_"
  run(&Dashboarddlg::changePP);
  ASSERT_EQ(textsShown().back(), flows_test::L("_CHANGEPP_OK_"));

  const auto withNewPin = sign("246810");
  EXPECT_EQ(withNewPin.status, 0) << withNewPin.output;
  EXPECT_EQ(sigRequests(), 2u);
  // Reads the certificate through the token, extracts its public key and verifies the new
  // signature over the document with openssl.
  const auto verified = qelt_test::runClientProgram(
      "pkcs11-tool --module " + foundation::bundleDirectory() +
          "/QeltToken.so --read-object --type cert --id " + thumbprint + " --output-file " + dir +
          "/cert.der && openssl x509 -inform DER -in " + dir + "/cert.der -pubkey -noout -out " +
          dir + "/pub.pem && openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir +
          "/document.sig " + dir + "/document.txt",
      dir + "/verify.out");
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

  // The old PIN must now fail with a CKR_PIN error, and no further signHash request may be sent.
  const auto withOldPin = sign("111111");
  EXPECT_NE(withOldPin.status, 0) << withOldPin.output;
  EXPECT_NE(withOldPin.output.find("CKR_PIN"), std::string::npos) << withOldPin.output;
  EXPECT_EQ(sigRequests(), 2u);  // no signature with the old PIN
}

}  // namespace
