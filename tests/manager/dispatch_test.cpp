// The pre-login dispatch against the simulated service: which login follows which two-factor
// method (with and without a password), the two-factor-method question when the pre-login names
// none, the result codes of both answers, a missing answer and an exception.
#include <future>

#include "flows_fixture.h"
#include "login/Loginv2dlg.h"
#include "manager/notify_log.h"
#include "platform/foundation/log.h"

namespace flows_test {
namespace {

using manager_test::AlertAnswers;
using manager_test::processPendingEvents;
using qelt::testing::InjectedFailure;

// The next answer of `endpoint`: HTTP 200 with `error` and the given fields.
InjectedFailure answer(const std::string& endpoint, int error, const std::string& fields = "{}") {
  // Only the endpoint, the error code and the extra fields are set; every other member of
  // InjectedFailure keeps its default, so the answer differs from a normal one only in these.
  InjectedFailure failure;
  failure.endpoint = endpoint;
  failure.error = error;
  failure.fieldsJson = fields;
  return failure;
}

// Chooses the delegate call that starts a dispatch: PreLogin runs process_preLogin and Login runs
// processLogin. In the refused-answer test it also chooses the endpoint that is given the failure:
// auth/preLogin or auth/getTwoFactorMethod.
enum class Entry { PreLogin, Login };

// One dispatch: the method the service names, what the user typed, and what must follow.
struct DispatchRow {
  // Becomes the test name through the generator at the end of the instantiation, so each row's
  // name must be unique and a valid identifier.
  const char* name;
  Entry entry;
  const char* user;
  const char* password;
  // The method the service answers in the pre-login / the two-factor-method question;
  // nullptr: the account's own (demo "NONE", demo2 "ZEQ").
  const char* preLoginMethod;
  // Unlike nullptr, an empty string is passed on as a method. For example,
  // "PreLoginWithoutMethodAsksForIt" gives the pre-login an empty method and then answers the
  // question with "NONE".
  const char* askedMethod;
  // The endpoints actually sent are cut to this length before the comparison. Any list and info
  // requests after a successful login therefore do not count.
  std::vector<std::string> endpoints;  // up to and with the login, when there is one
  const char* basicText;               // of the login; nullptr: no login
  // When true, a mobile confirmation is started before the dispatch, and the login body must carry
  // "zeqNotification".
  bool phone;                          // the login waits for the mobile app
  const char* alertKey;                // nullptr: no alert
  // Whether dlgLoginv2 exists once the pending events have run.
  bool loginWindow;
};

// Lets gtest name a failing row by its name instead of printing the struct's bytes.
void PrintTo(const DispatchRow& row, std::ostream* out) { *out << row.name; }

// Also serves as the fixture for the plain TEST_F cases below.
class DispatchTest : public FlowsTest, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTest, RunsTheLoginOfTheMethod) {
  const DispatchRow& row = GetParam();
  // Reads the stored configuration into cfgInfo; the result is not checked.
  loadConfig(cfgInfo);
  // Maps nullptr to nullopt, which gives the account's own method. Any other text is kept as it
  // is, so "" becomes an empty method rather than none.
  const auto method = [](const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
  };
  // Must be set before the dispatch, because the simulated service answers from these values.
  sim->setAnsweredMethods(row.user, method(row.preLoginMethod), method(row.askedMethod));
  AlertAnswers alerts;
  // An answer is queued only for rows that expect an alert. The count of shown alerts is checked
  // below either way.
  if (row.alertKey)
    alerts.answer(appkit::kAlertFirstButtonReturn, [&row](appkit::Alert& alert) {
      manager_test::saveScreenshot(alert.window(), QString("dispatch_%1").arg(row.name));
    });
  // Started before the dispatch so that the "OTP: UNDEFINED" line, if written, is captured.
  foundation::LogCapture log;
  std::future<bool> confirm;
  // Started on another thread before the dispatch, so that a login waiting for the mobile app can
  // be confirmed while the delegate call is still running.
  if (row.phone)
    confirm = std::async(std::launch::async, [this] { return sim->confirmMobile(10000); });

  if (row.entry == Entry::PreLogin)
    delegate().process_preLogin(0, row.user, row.password);
  else
    delegate().processLogin(0, row.user, row.password);
  // A true result means the service had a pending mobile request and confirmed it.
  if (row.phone) {
    EXPECT_TRUE(confirm.get());
  }
  // Runs queued events, so that a login window opened after the call exists before it is checked.
  processPendingEvents();

  std::vector<std::string> sent = endpoints();
  // A shorter log is left as it is and fails the comparison.
  if (sent.size() > row.endpoints.size()) sent.resize(row.endpoints.size());  // list and infos
  EXPECT_EQ(sent, row.endpoints);
  // A row with login text expects exactly one auth/login request and a logged-in delegate; a row
  // without one expects neither.
  const bool login = row.basicText != nullptr;
  EXPECT_EQ(delegate().logined(), login);
  if (login) {
    const auto logins = requestsTo("auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(basicTextOf(logins[0]), row.basicText);
    // The login body carries "zeqNotification" exactly in the rows that wait for the phone.
    EXPECT_EQ(bodyOf(logins[0]).has_field("zeqNotification"), row.phone);
    EXPECT_FALSE(stored()._rest.ssoEnabled);
  }
  // The dispatch's own requests carry the relying party's value only.
  for (const char* own : {"auth/preLogin", "auth/getTwoFactorMethod"})
    for (const auto& request : requestsTo(own)) {
      const auto authorization = headerValues(request, "Authorization");
      ASSERT_EQ(authorization.size(), 1u);
      EXPECT_EQ(authorization[0].rfind("SSL2 ", 0), 0u);
      EXPECT_EQ(authorization[0].find("Basic"), std::string::npos);
    }

  if (row.alertKey) {
    ASSERT_EQ(alerts.shown().size(), 1u);
    // The second check stops an empty localised text from passing merely because both sides are
    // empty.
    EXPECT_EQ(alerts.shown()[0].messageText, L(row.alertKey));
    EXPECT_FALSE(L(row.alertKey).empty());
  } else {
    EXPECT_TRUE(alerts.shown().empty());
  }
  // The window exists only in the rows that ask for a password, "_ENTER_USERPW_".
  EXPECT_EQ(static_cast<bool>(dlgLoginv2), row.loginWindow);
  // Compares text, not pointers. For example, "PreLoginWithoutMethodTwiceIsUnsupported" must log
  // "OTP: UNDEFINED", while "LoginLowerCaseNoneIsUnsupported" also has this key and must log it
  // too.
  const bool unsupported =
      row.alertKey != nullptr && row.alertKey == std::string("_UNSUPPORT_OTP_");
  EXPECT_EQ(log.contains("OTP: UNDEFINED"), unsupported);
}

// Expected prefixes of the request log. A row stops at auth/login when a login follows, and before
// it when none does.
const std::vector<std::string> kPreLogin{"auth/preLogin"};
const std::vector<std::string> kPreLoginAndLogin{"auth/preLogin", "auth/login"};
const std::vector<std::string> kAsked{"auth/getTwoFactorMethod"};
const std::vector<std::string> kAskedAndLogin{"auth/getTwoFactorMethod", "auth/login"};

// The method text is matched case by case. A lowercase "none" in the pre-login ends silently with
// no alert and no window, but as the question's answer it gives "_UNSUPPORT_OTP_". demo2 without a
// password gets "_ENTER_USERPW_" and a login window instead of a login.
INSTANTIATE_TEST_SUITE_P(
    Methods, DispatchTest,
    ::testing::Values(
        // process_preLogin
        DispatchRow{"PreLoginNoneWithPassword", Entry::PreLogin, "demo", "Demo#2026", nullptr,
                    nullptr, kPreLoginAndLogin, "USERNAME:demo:Demo#2026", false, nullptr, false},
        DispatchRow{"PreLoginNoneWithoutPasswordConfirmsOnThePhone", Entry::PreLogin, "demo", "",
                    nullptr, nullptr, kPreLoginAndLogin, "USERNAME:demo:", true, nullptr, false},
        DispatchRow{"PreLoginZeqWithPassword", Entry::PreLogin, "demo2", "Demo2#2026", nullptr,
                    nullptr, kPreLoginAndLogin, "USERNAME:demo2:Demo2#2026", true, nullptr, false},
        DispatchRow{"PreLoginZeqWithoutPasswordAsksForIt", Entry::PreLogin, "demo2", "", nullptr,
                    nullptr, kPreLogin, nullptr, false, "_ENTER_USERPW_", true},
        DispatchRow{"PreLoginLowerCaseNoneEndsSilently", Entry::PreLogin, "demo", "Demo#2026",
                    "none", nullptr, kPreLogin, nullptr, false, nullptr, false},
        DispatchRow{"PreLoginUnknownMethodEndsSilently", Entry::PreLogin, "demo", "Demo#2026",
                    "OTP-SMS", nullptr, kPreLogin, nullptr, false, nullptr, false},
        DispatchRow{"PreLoginWithoutMethodAsksForIt",
                    Entry::PreLogin,
                    "demo",
                    "Demo#2026",
                    "",
                    "NONE",
                    {"auth/preLogin", "auth/getTwoFactorMethod", "auth/login"},
                    "USERNAME:demo:Demo#2026",
                    false,
                    nullptr,
                    false},
        DispatchRow{"PreLoginWithoutMethodTwiceIsUnsupported",
                    Entry::PreLogin,
                    "demo",
                    "Demo#2026",
                    "",
                    "",
                    {"auth/preLogin", "auth/getTwoFactorMethod"},
                    nullptr,
                    false,
                    "_UNSUPPORT_OTP_",
                    false},
        // processLogin
        DispatchRow{"LoginNoneWithPassword", Entry::Login, "demo", "Demo#2026", nullptr, "NONE",
                    kAskedAndLogin, "USERNAME:demo:Demo#2026", false, nullptr, false},
        DispatchRow{"LoginNoneWithoutPasswordConfirmsOnThePhone", Entry::Login, "demo", "", nullptr,
                    "NONE", kAskedAndLogin, "USERNAME:demo:", true, nullptr, false},
        DispatchRow{"LoginZeqWithPassword", Entry::Login, "demo2", "Demo2#2026", nullptr, "ZEQ",
                    kAskedAndLogin, "USERNAME:demo2:Demo2#2026", true, nullptr, false},
        DispatchRow{"LoginZeqWithoutPasswordAsksForIt", Entry::Login, "demo2", "", nullptr, "ZEQ",
                    kAsked, nullptr, false, "_ENTER_USERPW_", true},
        DispatchRow{"LoginLowerCaseNoneIsUnsupported", Entry::Login, "demo", "Demo#2026", nullptr,
                    "none", kAsked, nullptr, false, "_UNSUPPORT_OTP_", false},
        DispatchRow{"LoginUnknownMethodIsUnsupported", Entry::Login, "demo", "Demo#2026", nullptr,
                    "OTP-SMS", kAsked, nullptr, false, "_UNSUPPORT_OTP_", false}),
    [](const ::testing::TestParamInfo<DispatchRow>& info) { return std::string(info.param.name); });

// The result codes of the pre-login and the two-factor-method answers: an alert, then a new
// login window; nothing is sent after the refused answer.
TEST_F(DispatchTest, RefusedAnswersShowTheirTextAndOpenTheLoginWindow) {
  // alert holds the exact message text expected, already localised or taken from the service.
  struct Row {
    const char* what;
    int error;
    const char* fields;
    std::string alert;
  };
  loadConfig(cfgInfo);
  // Fills the key's placeholder with the number. For example, "_INVALID_USER_PW_" with 2 is built
  // to match remainingCounter 2 from the answer.
  const auto format = [](const char* key, int n) {
    return foundation::formatLocalized(L(key), {std::to_string(n)});
  };
  // Guards against the expected and shown texts both being empty and matching trivially.
  ASSERT_FALSE(L("_INVALID_USER_PW_").empty());
  const std::vector<Row> rows{
      {"wrong password", 3000, R"({"remainingCounter": 2})", format("_INVALID_USER_PW_", 2)},
      {"credential blocked", 1005, R"({"tempLockoutDuration": 300})",
       format("_TEMPORARILY_BLOCKED_", 300)},
      {"account locked", 3002, R"({"tempLockoutDuration": 120})",
       format("_TEMPORARILY_BLOCKED_", 120)},
      {"reset blocked", 3011, R"({"tempLockoutDuration": 60})",
       format("_TEMPORARILY_BLOCKED_", 60)},
      // The service answers in the request's language (Vietnamese here).
      {"other", 1001, R"({"errorDescription": "Yêu cầu không hợp lệ"})", "Yêu cầu không hợp lệ"},
      // No description: the localised text of the record's placeholder, never the key.
      {"no description", 1018, R"({"errorDescription": null})", L("_UNKNOW_")},
  };
  // Each row runs once against the pre-login and once against the question, which gives twelve
  // rounds.
  for (const Entry entry : {Entry::PreLogin, Entry::Login}) {
    const std::string endpoint =
        entry == Entry::PreLogin ? "auth/preLogin" : "auth/getTwoFactorMethod";
    for (const Row& row : rows) {
      SCOPED_TRACE(endpoint + ": " + row.what);
      // Removes any window from the previous round, so the checks below see only a window that
      // this round opens. On the first round the pointer is empty.
      delete dlgLoginv2.data();
      // Clears the log so that the endpoint check below sees only this round's requests.
      sim->clearLog();
      sim->injectFailure(answer(endpoint, row.error, row.fields));
      AlertAnswers alerts;
      alerts.answer(appkit::kAlertFirstButtonReturn, [&](appkit::Alert& alert) {
        manager_test::saveScreenshot(
            alert.window(),
            QString("dispatch_refused_%1_%2").arg(entry == Entry::PreLogin).arg(row.error));
      });
      foundation::LogCapture log;
      if (entry == Entry::PreLogin)
        delegate().process_preLogin(0, demo::kUser, demo::kPassword);
      else
        delegate().processLogin(0, demo::kUser, demo::kPassword);
      processPendingEvents();

      ASSERT_EQ(alerts.shown().size(), 1u);
      EXPECT_EQ(alerts.shown()[0].messageText, row.alert);
      // Only code 1001, whose description is passed through, writes "Error Message: ..." to the
      // log. The null description of 1018 and the lockout and password codes do not.
      EXPECT_EQ(log.contains("Error Message: " + row.alert), row.error == 1001);
      ASSERT_TRUE(dlgLoginv2);
      EXPECT_TRUE(dlgLoginv2->isWindowVisible());
      if (entry == Entry::PreLogin && row.error == 3000)
        manager_test::saveScreenshot(dlgLoginv2->window(), "dispatch_login_window_again");
      // Exactly one request is sent: the refused call, with nothing after it.
      EXPECT_EQ(endpoints(), std::vector<std::string>{endpoint});
      EXPECT_FALSE(delegate().logined());
    }
  }
}

// No answer ends the attempt without a word; an exception shows its text and opens nothing.
TEST_F(DispatchTest, MissingAnswerIsSilentAndAnExceptionIsShown) {
  loadConfig(cfgInfo);
  for (const Entry entry : {Entry::PreLogin, Entry::Login}) {
    const bool pre = entry == Entry::PreLogin;
    const std::string endpoint = pre ? "auth/preLogin" : "auth/getTwoFactorMethod";
    // Captures pre and endpoint by reference, so it always runs the entry of the current outer
    // round.
    const auto run = [&] {
      if (pre)
        delegate().process_preLogin(0, demo::kUser, demo::kPassword);
      else
        delegate().processLogin(0, demo::kUser, demo::kPassword);
      processPendingEvents();
    };
    {
      SCOPED_TRACE(endpoint + ": HTTP 500");
      InjectedFailure status500;
      status500.endpoint = endpoint;
      // A 500 status counts as no answer. It shows no alert and opens no window, but it still logs
      // the response line of the call that received it.
      status500.httpStatus = 500;
      sim->injectFailure(status500);
      AlertAnswers alerts;  // none expected
      foundation::LogCapture log;
      run();
      EXPECT_TRUE(alerts.shown().empty());
      EXPECT_TRUE(
          log.contains(pre ? "RESPONSE {get_preLoginBody}" : "RESPONSE {getTwoFactorMethod}"));
      EXPECT_FALSE(dlgLoginv2);
    }
    {
      SCOPED_TRACE(endpoint + ": not JSON");
      InjectedFailure notJson;
      notJson.endpoint = endpoint;
      // A 200 answer whose body is not JSON raises an exception. Its text must be shown and logged
      // under "exception: ", and no window opens.
      notJson.malformedBody = true;
      sim->injectFailure(notJson);
      AlertAnswers alerts;
      alerts.answer(appkit::kAlertFirstButtonReturn);
      foundation::LogCapture log;
      run();
      ASSERT_EQ(alerts.shown().size(), 1u);
      EXPECT_FALSE(alerts.shown()[0].messageText.empty());
      EXPECT_TRUE(log.contains("exception: " + alerts.shown()[0].messageText));
      EXPECT_FALSE(dlgLoginv2);
    }
  }
  // No case across both entries may log in or reach auth/login.
  EXPECT_FALSE(delegate().logined());
  EXPECT_TRUE(requestsTo("auth/login").empty());
}

TEST_F(DispatchTest, TwoFactorMethodQuestionCarriesTheUserAndTheRelyingParty) {
  loadConfig(cfgInfo);
  // Language 1033 must be sent as "EN", while the default configuration sends "VN". It is saved
  // before the call so that processLogin reads it.
  cfgInfo._lang.language = 1033;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(cfgInfo).serialize()));
  delegate().processLogin(0, demo::kUser, demo::kPassword);
  // The whole dispatch, question and login, completes inside the call without running pending
  // events.
  EXPECT_TRUE(delegate().logined());

  const auto asked = requestsTo("auth/getTwoFactorMethod");
  ASSERT_EQ(asked.size(), 1u);
  const web::json::value body = bodyOf(asked[0]);
  // Exactly the five fields checked below; any extra field fails the test.
  EXPECT_EQ(body.size(), 5u) << asked[0].body;
  EXPECT_EQ(body.at("user").as_string(), demo::kUser);
  EXPECT_EQ(body.at("userType").as_string(), "USERNAME");
  EXPECT_EQ(body.at("lang").as_string(), "EN");
  EXPECT_EQ(body.at("relyingParty").as_string(), stored()._rest.channel_code);
  EXPECT_EQ(body.at("profile").as_string(), "rssp-119.432-v2.0");
}

}  // namespace
}  // namespace flows_test
