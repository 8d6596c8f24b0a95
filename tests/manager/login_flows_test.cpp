// The user logins against the simulated service: what goes on the wire, what is stored and
// registered, the mobile-app confirmation with its waiting message, and the answer table.
#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
#include <cstdio>
#include <future>
#include <mutex>

#include "Utils/code_tables.h"
#include "Utils/data_helpers.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "dashboard/Dashboarddlg.h"
#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "manager/notify_log.h"
#include "platform/foundation/distributed_notifications.h"

namespace flows_test {
namespace {

using manager_test::AlertAnswers;
using manager_test::NotifyLog;
using manager_test::PostedNotifications;
using manager_test::processPendingEvents;
using web::json::value;

// Splits at each '\n' and keeps empty pieces, so text with k newlines gives k+1 lines. For
// example, "a\nb\n" gives {"a", "b", ""}, and "" gives {""}.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  // The piece after the last newline is always added, even when it is empty.
  lines.push_back(text.substr(start));
  return lines;
}

class LoginFlowsTest : public FlowsTest {};

TEST_F(LoginFlowsTest, PasswordLoginStoresTheSessionRegistersTheTokenAndOpensTheDashboard) {
  // Saved before the login so that the login reads it. With caching off, requireLogin would not be
  // checked the same way.
  cfgInfo._cache.owner_timeCache = 15;  // caching on: the login clears requireLogin
  ASSERT_TRUE(saveConfig(serviceInfoToJson(cfgInfo).serialize()));
  AlertAnswers alerts;  // none expected
  PostedNotifications posted("QeltTokenNotify");

  // The wall-clock seconds before and after the call bound the stored login stamp; the timer only
  // feeds the printed figure.
  QElapsedTimer timer;
  const time_t before = std::time(nullptr);
  timer.start();
  loginDemo();
  // Nanoseconds divided by 1e6 give milliseconds. The figure is printed and never asserted.
  const double elapsedMs = timer.nsecsElapsed() / 1e6;
  const time_t after = std::time(nullptr);
  std::printf("[ figures ] password login, call to dashboard: %.1f ms, %zu requests\n", elapsedMs,
              sim->requestLog().size());

  // The window did the pre-login; the manager sends the login, one list and one info each.
  std::vector<std::string> expected{"auth/login", "credentials/list"};
  // Adds one "credentials/info" per credential after the list. With three credentials the expected
  // log is login, list, info, info, info.
  expected.insert(expected.end(), demo::kCredentialCount, "credentials/info");
  EXPECT_EQ(endpoints(), expected);

  // Wire: one Authorization header "SSL2 …, Basic …"; the password login's body.
  const auto login = requestsTo("auth/login").at(0);
  const auto authorization = headerValues(login, "Authorization");
  ASSERT_EQ(authorization.size(), 1u);
  EXPECT_EQ(authorization[0].rfind("SSL2 ", 0), 0u);
  // The Basic part decodes to "USERNAME:<user>:<password>".
  EXPECT_EQ(basicTextOf(login), "USERNAME:demo:Demo#2026");
  EXPECT_EQ(headerValues(login, "User-Agent").size(), 1u);
  const value body = bodyOf(login);
  EXPECT_FALSE(body.has_field("zeqNotification"));
  // Checks the serialised text itself, so "clientInfo" with "macAddr" must come first in the body.
  EXPECT_EQ(login.body.rfind(R"({"clientInfo":{"macAddr":")", 0), 0u) << login.body;
  // The default stored language is sent as "VN".
  EXPECT_EQ(body.at("lang").as_string(), "VN");

  // Stored: the session, owner data and every credential.
  const ServiceInfo info = stored();
  EXPECT_FALSE(info._rest.accessToken.empty());
  EXPECT_FALSE(info._rest.refreshToken.empty());
  EXPECT_EQ(info._rest.tokenType, "Bearer");
  EXPECT_EQ(info._rest.lifeTime, demo::kExpiresIn);
  // Stamped during the call, in local time (to the second).
  EXPECT_GE(std::difftime(string2Time(info._rest.loginedTime), before), 0.0);
  EXPECT_LE(std::difftime(string2Time(info._rest.loginedTime), after), 0.0);
  EXPECT_EQ(info._rest.owner_fullname, demo::kOwnerName);
  EXPECT_EQ(info._rest.owner_email, "an.nguyen@example.test");
  EXPECT_EQ(info._rest.owner_phoneNo, "+84900000001");
  EXPECT_FALSE(info._rest.ssoEnabled);
  EXPECT_FALSE(info._cache.requireLogin);
  // Each list request carries only the new access token as a Bearer header, with no SSL2 or Basic
  // part.
  for (const auto& list : requestsTo("credentials/list"))
    EXPECT_EQ(headerValues(list, "Authorization"),
              std::vector<std::string>{"Bearer " + info._rest.accessToken});

  ASSERT_EQ(info._certs.certs.size(), static_cast<size_t>(demo::kCredentialCount));
  const auto infos = requestsTo("credentials/info");
  // Credentials are stored in the order of the info requests: the i-th stored credential has the
  // i-th request's credentialID.
  for (size_t i = 0; i < info._certs.certs.size(); ++i) {
    const CertInfo& cert = info._certs.certs[i];
    SCOPED_TRACE(cert.agreementUUID);
    EXPECT_EQ(cert.agreementUUID, bodyOf(infos[i]).at("credentialID").as_string());
    // The container is 32 lowercase hexadecimal characters.
    EXPECT_EQ(cert.container.size(), 32u);
    EXPECT_EQ(cert.container.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string der = base64_decode(cert.derEncode);
    // The thumbprint is the hex SHA-1 of the DER bytes decoded from derEncode.
    EXPECT_EQ(cert.thumbprint, hexString(sha1(std::vector<uint8_t>(der.begin(), der.end()))));
    EXPECT_FALSE(cert.authMode.empty());
    EXPECT_FALSE(cert.subjectDN.empty());
  }

  // Registered: a certificate and a key item per credential; the key labels are thumbprints.
  const auto items = registeredItems();
  ASSERT_TRUE(items);
  // The items come in pairs: the certificate at index 2i and the key at 2i+1. For example, the
  // second credential has its certificate at 2 and its key at 3.
  ASSERT_EQ(items->size(), 2 * info._certs.certs.size());
  for (size_t i = 0; i < info._certs.certs.size(); ++i) {
    EXPECT_TRUE(dynamic_cast<TKTokenKeychainCertificate*>((*items)[2 * i].get()));
    EXPECT_NE((*items)[2 * i]->label().find(demo::kOwnerName), std::string::npos);
    EXPECT_EQ((*items)[2 * i + 1]->label(), info._certs.certs[i].thumbprint);
  }

  EXPECT_TRUE(delegate().logined());
  // A notification with no object was posted.
  EXPECT_TRUE(posted.received(std::nullopt));
  processPendingEvents();
  ASSERT_TRUE(dlgDashboard);
  EXPECT_TRUE(dlgDashboard->isWindowVisible());
  manager_test::saveScreenshot(dlgDashboard->window(), "flows_dashboard_after_login");
}

TEST_F(LoginFlowsTest, MobileAppLoginsShowTheirOwnCodeWhileWaitingAndCloseItAfterTheAnswer) {
  AlertAnswers alerts;
  NotifyLog notified;

  // First login confirmed on the phone.
  auto confirm = std::async(std::launch::async, [this] { return sim->confirmMobile(10000); });
  delegate().process_LoginWithZEQ(0, demo::kUser);
  EXPECT_TRUE(confirm.get());
  EXPECT_TRUE(delegate().logined());
  EXPECT_TRUE(alerts.shown().empty());

  // Second login declined: the service's text in an alert and a new login window.
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& alert) {
    manager_test::saveScreenshot(alert.window(), "flows_mobile_login_declined");
  });
  // A declined request makes the service answer with the refusal text checked below.
  auto decline = std::async(std::launch::async, [this] { return sim->declineMobile(10000); });
  delegate().process_LoginWithZEQ(0, demo::kUser);
  EXPECT_TRUE(decline.get());
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, "The request was declined");
  processPendingEvents();
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());

  const auto logins = requestsTo("auth/login");
  ASSERT_EQ(logins.size(), 2u);
  std::vector<std::string> codes;
  for (const auto& login : logins) {
    // Both mobile logins send an empty password in the Basic part.
    EXPECT_EQ(basicTextOf(login), "USERNAME:demo:");  // no password: the phone confirms
    const value zeq = bodyOf(login).at("zeqNotification");
    ASSERT_TRUE(zeq.at("hashes").is_string());
    EXPECT_EQ(zeq.at("hashAlgorithmOID").as_string(), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(zeq.at("scaIdentity").as_string(), getInfoApplication());
    EXPECT_EQ(zeq.at("message").as_string(), L("_ZEQ_MSG_"));
    EXPECT_EQ(zeq.at("validityPeriod").as_integer(), 300);
    const std::string digest = base64_decode(zeq.at("hashes").as_string());
    ASSERT_EQ(digest.size(), 32u);
    // The code shown in the waiting message is derived from the 32-byte digest sent in "hashes";
    // it is compared with the message below.
    codes.push_back(genDTBS_R(reinterpret_cast<const unsigned char*>(digest.data()), 32));
  }
  // Each login sends a fresh digest, so the two codes differ.
  EXPECT_NE(bodyOf(logins[0]).at("zeqNotification").at("hashes").as_string(),
            bodyOf(logins[1]).at("zeqNotification").at("hashes").as_string());

  // Posted in order: waiting message, nil (the list's own nil follows a success), per login.
  const auto objects = notified.waitFor(5);
  ASSERT_EQ(objects.size(), 5u);
  const size_t waiting[] = {0, 3};
  for (size_t n = 0; n < 2; ++n) {
    ASSERT_TRUE(objects[waiting[n]]);
    const auto lines = splitLines(*objects[waiting[n]]);
    ASSERT_EQ(lines.size(), 6u) << *objects[waiting[n]];
    EXPECT_EQ(lines[1], getInfoApplication());
    EXPECT_EQ(lines[3], codes[n]);
    EXPECT_FALSE(objects[waiting[n] + 1]) << "closed once the answer is in";
  }
  EXPECT_FALSE(objects[2]);  // the credential list's nil after the first login
}

TEST_F(LoginFlowsTest, TwoFactorLoginSendsThePasswordAndWaitsForThePhone) {
  AlertAnswers alerts;  // none expected
  auto confirm = std::async(std::launch::async, [this] { return sim->confirmMobile(10000); });
  // demo2's login sends the typed password and also waits for the phone, so the confirmation is
  // started first.
  delegate().process_LoginTwoFactorWithZEQ(0, "demo2", "Demo2#2026");
  EXPECT_TRUE(confirm.get());

  const auto logins = requestsTo("auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(basicTextOf(logins[0]), "USERNAME:demo2:Demo2#2026");
  EXPECT_TRUE(bodyOf(logins[0]).at("zeqNotification").is_object());
  EXPECT_TRUE(delegate().logined());
  EXPECT_EQ(stored()._rest.owner_fullname, "Tran Thi Binh");
}

// What a refused or missing login answer leads to, for the password login.
TEST_F(LoginFlowsTest, LoginAnswerTable) {
  // alert as nullopt means that no alert may appear; loginWindow is whether a new login window
  // must exist afterwards.
  struct Row {
    const char* what;
    qelt::testing::InjectedFailure failure;
    std::optional<std::string> alert;  // nullopt: no alert
    bool loginWindow;
  };
  // Builds a 200 answer to auth/login with the given code and extra fields.
  auto error = [](int code, const std::string& fields) {
    qelt::testing::InjectedFailure f;
    f.endpoint = "auth/login";
    f.error = code;
    f.fieldsJson = fields;
    return f;
  };
  qelt::testing::InjectedFailure status500;
  status500.endpoint = "auth/login";
  status500.httpStatus = 500;
  qelt::testing::InjectedFailure notJson;
  notJson.endpoint = "auth/login";
  notJson.malformedBody = true;

  cfgInfo = ServiceInfo();
  loadConfig(cfgInfo);  // the interface language of the stored (default) configuration
  const auto format = [](const char* key, int n) {
    return foundation::formatLocalized(L(key), {std::to_string(n)});
  };
  // Code 3000 shows the remaining count and opens the window again. The lockout codes 1005, 3002
  // and 3011 show the duration and open no window. Other codes show the service's description, and
  // a null description shows "_UNKNOW_". A 500 status shows nothing and opens nothing.
  const std::vector<Row> rows{
      {"wrong password", error(3000, R"({"remainingCounter": 2})"), format("_INVALID_USER_PW_", 2),
       true},
      {"credential blocked", error(1005, R"({"tempLockoutDuration": 300})"),
       format("_TEMPORARILY_BLOCKED_", 300), false},
      {"account locked", error(3002, R"({"tempLockoutDuration": 120})"),
       format("_TEMPORARILY_BLOCKED_", 120), false},
      {"3011", error(3011, R"({"tempLockoutDuration": 60})"), format("_TEMPORARILY_BLOCKED_", 60),
       false},
      {"1004", error(1004, R"({"errorDescription": "Wrong OTP"})"), "Wrong OTP", true},
      {"3001", error(3001, R"({"errorDescription": "Other refusal"})"), "Other refusal", true},
      {"no description", error(3001, R"({"errorDescription": null})"), L("_UNKNOW_"), true},
      {"HTTP 500: no answer", status500, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without this, a window left from an earlier row would satisfy loginWindow.
    delete dlgLoginv2.data();
    AlertAnswers alerts;
    // An answer is queued only when an alert is expected.
    if (row.alert) alerts.answer(appkit::kAlertFirstButtonReturn);
    sim->injectFailure(row.failure);
    loginDemo();
    processPendingEvents();
    if (row.alert) {
      ASSERT_EQ(alerts.shown().size(), 1u);
      EXPECT_EQ(alerts.shown()[0].messageText, *row.alert);
    } else {
      EXPECT_TRUE(alerts.shown().empty());
    }
    EXPECT_EQ(static_cast<bool>(dlgLoginv2), row.loginWindow);
    EXPECT_FALSE(delegate().logined());
    // The service log is not cleared between rows, so this also shows that no earlier row reached
    // the credential list.
    EXPECT_TRUE(requestsTo("credentials/list").empty());
  }
  ASSERT_FALSE(L("_INVALID_USER_PW_").empty());

  // A 200 answer that is not JSON: the exception's text in an alert; the password login opens
  // no window.
  delete dlgLoginv2.data();
  AlertAnswers alerts;
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& alert) {
    manager_test::saveScreenshot(alert.window(), "flows_login_exception");
  });
  sim->injectFailure(notJson);
  loginDemo();
  processPendingEvents();
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_FALSE(alerts.shown()[0].messageText.empty());
  // A password login's exception opens no window, unlike the mobile login's exception below.
  EXPECT_FALSE(dlgLoginv2);
}

// A refusal whose description repeats the password, as it was typed, percent-encoded or in
// base64, shows it in none of these forms.
TEST_F(LoginFlowsTest, RefusalRepeatingThePasswordShowsNoFormOfIt) {
  // The masking check means something only if the password is the text whose forms appear in the
  // description below.
  ASSERT_STREQ(demo::kPassword, "Demo#2026");
  qelt::testing::InjectedFailure refusal;
  refusal.endpoint = "auth/login";
  refusal.error = 3001;
  refusal.fieldsJson =
      R"({"errorDescription": "Refused Demo#2026, pw=Demo%232026, RGVtbyMyMDI2"})";
  sim->injectFailure(refusal);
  AlertAnswers alerts;
  QStringList labels;  // what the alert's window shows
  // Collects every label's text while the alert is shown, so that the window's text is checked as
  // well as messageText.
  alerts.answer(appkit::kAlertFirstButtonReturn, [&labels](appkit::Alert& alert) {
    for (const QLabel* label : alert.window()->findChildren<QLabel*>()) labels << label->text();
  });
  loginDemo();
  processPendingEvents();
  ASSERT_EQ(alerts.shown().size(), 1u);
  // Each of the three forms is replaced by "***" and the text around it is kept.
  const std::string masked = "Refused ***, pw=***, ***";
  EXPECT_EQ(alerts.shown()[0].messageText, masked);
  EXPECT_TRUE(labels.contains(QString::fromStdString(masked))) << labels.join(" | ").toStdString();
  for (const char* form : {"Demo#2026", "Demo%232026", "RGVtbyMyMDI2"})
    EXPECT_FALSE(labels.join(" ").contains(form)) << form;
  EXPECT_FALSE(delegate().logined());
}

TEST_F(LoginFlowsTest, MobileLoginWithoutAnAnswerClosesTheWaitingMessageSilently) {
  AlertAnswers alerts;  // none expected
  NotifyLog notified;
  qelt::testing::InjectedFailure closed;
  closed.endpoint = "auth/login";
  // The connection is closed without any answer to the login.
  closed.closeConnection = true;
  sim->injectFailure(closed);

  delegate().process_LoginWithZEQ(0, demo::kUser);

  // Waiting message, the transport error's text (posted by the call), then nil.
  const auto objects = notified.waitFor(3);
  ASSERT_EQ(objects.size(), 3u);
  ASSERT_TRUE(objects[0]);
  EXPECT_EQ(splitLines(*objects[0]).size(), 6u);
  ASSERT_TRUE(objects[1]);
  EXPECT_EQ(objects[1]->find('\n'), std::string::npos);
  EXPECT_FALSE(objects[2]);
  processPendingEvents();
  // A mobile login with no answer opens no window and shows no alert.
  EXPECT_FALSE(dlgLoginv2);
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(LoginFlowsTest, MobileLoginExceptionShowsItsTextAndOpensTheLoginWindow) {
  AlertAnswers alerts;
  alerts.answer(appkit::kAlertFirstButtonReturn);
  qelt::testing::InjectedFailure notJson;
  notJson.endpoint = "auth/login";
  notJson.malformedBody = true;
  sim->injectFailure(notJson);

  // A 200 answer that is not JSON raises an exception during the mobile login.
  delegate().process_LoginWithZEQ(0, demo::kUser);

  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_FALSE(alerts.shown()[0].messageText.empty());
  processPendingEvents();
  // Unlike the password login's exception, the mobile login's exception opens the login window
  // again.
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());
}

}  // namespace
}  // namespace flows_test
