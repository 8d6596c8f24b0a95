// The login window's forgot-password flow against the simulated service: from the password
// sheet's button through the relying-party login and both reset steps, what goes on the wire,
// the answers of each step, the checks of the reset dialog and Cancel at each question.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "login/Loginv2dlg.h"
#include "login_test_support.h"
#include "manager/flows_fixture.h"
#include "manager/manager_test_support.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"
#include "sim_test_support.h"

namespace {

using login_test::outlet;
using login_test::saveAlertScreenshot;
using manager_test::AlertAnswers;
using manager_test::L;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;
using qelt::testing::InjectedFailure;
using qelt::testing::simtest::loginAs;
using qelt::testing::simtest::resultCode;
namespace demo = qelt::testing::demo;

constexpr int kFirst = appkit::kAlertFirstButtonReturn;
constexpr int kOk = kFirst + 1;  // the second button of the confirmation and of the dialog
constexpr const char* kReset = "owner/resetPassword";
constexpr const char* kUserToken = "the-users-own-session-token";

std::string formatted(const char* key, int number) {
  return foundation::formatLocalized(L(key), {std::to_string(number)});
}

// A simulated service, and the notification application's name held by the test process, so
// that nothing the flow might post starts the real one.
class ForgotPasswordTest : public flows_test::FlowsTest {
 protected:
  ForgotPasswordTest() { storeConfiguration(1033, "en"); }

  // A stored configuration with a session of the user's own, which the reset must not touch.
  void storeConfiguration(int32_t language, const std::string& interfaceLanguage) {
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", {interfaceLanguage});
    ServiceInfo info;
    info._lang.language = language;
    info._rest.accessToken = kUserToken;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  }

  static QByteArray configurationFile() {
    QFile file(QString::fromStdString(configFilePath()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  Loginv2dlg& window() {
    if (!dlg) {
      dlg = std::make_unique<Loginv2dlg>();
      dlg->makeKeyAndOrderFront();
    }
    return *dlg;
  }

  void typeUserName(const std::string& user) {
    outlet<QLineEdit>(window().window(), "userName")->setText(QString::fromStdString(user));
  }

  // Runs the flow from the window's action; waits until every queued answer was used (a sheet
  // is answered on a later turn of the event loop).
  void forgot(const std::string& user) {
    typeUserName(user);
    window().forgotPw();
    EXPECT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
    processPendingEvents();
  }

  // The code the service sent for the newest reset of the demo account.
  std::string sentCode() {
    auto otp = sim->sentOtp({"", demo::kUser, kReset, ""});
    EXPECT_TRUE(otp.has_value());
    return otp ? otp->otp : std::string();
  }
  std::string wrongCode() { return sentCode() == "000000" ? "111111" : "000000"; }

  void inject(const std::string& endpoint, int error, const std::string& fields) {
    InjectedFailure failure;
    failure.endpoint = endpoint;
    failure.error = error;
    failure.fieldsJson = fields;
    sim->injectFailure(failure);
  }

  // The texts of the alerts shown, from the `from`th on (message, or the informative text of a
  // message sheet).
  std::vector<std::string> textsShown(size_t from = 0) const {
    std::vector<std::string> texts;
    for (size_t i = from; i < alerts.shown().size(); ++i) {
      const auto& a = alerts.shown()[i];
      texts.push_back(a.informativeText.empty() ? a.messageText : a.informativeText);
    }
    return texts;
  }

  AlertAnswers alerts;
  std::unique_ptr<Loginv2dlg> dlg;
};

// Fills the reset dialog after checking that it opened empty; `code` is asked for when the
// dialog opens (the code has been sent by then).
std::function<void(appkit::Alert&)> fill(std::function<std::string()> code, std::string newPw,
                                         std::string confirmation, const char* picture = nullptr) {
  return [=](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), 3u);
    for (QLineEdit* field : alert.accessoryFields()) EXPECT_TRUE(field->text().isEmpty());
    if (picture) saveAlertScreenshot(alert, picture);
    alert.accessoryFields()[0]->setText(QString::fromStdString(code()));
    alert.accessoryFields()[1]->setText(QString::fromStdString(newPw));
    alert.accessoryFields()[2]->setText(QString::fromStdString(confirmation));
  };
}

std::function<void(appkit::Alert&)> picture(const char* name) {
  return [name](appkit::Alert& alert) { saveAlertScreenshot(alert, name); };
}

std::function<std::string()> fixed(const std::string& code) {
  return [code] { return code; };
}

TEST_F(ForgotPasswordTest, ResetFromThePasswordSheetAfterAWrongCodeThenLogsIn) {
  const QByteArray configurationBefore = configurationFile();
  typeUserName(demo::kUser);
  alerts.answer(kFirst + 2);  // the password sheet: OK, use the app, forgot, Cancel
  alerts.answer(kOk, picture("forgot_confirm_en"));
  alerts.answer(kFirst);  // the code was sent
  alerts.answer(kOk,
                fill([&] { return wrongCode(); }, "Fresh#pw1", "Fresh#pw1", "forgot_dialog_en"));
  alerts.answer(kFirst);  // wrong code
  alerts.answer(kOk, fill([&] { return sentCode(); }, "Fresh#pw1", "Fresh#pw1"));
  alerts.answer(kFirst, picture("forgot_done_en"));
  outlet<QPushButton>(window().window(), "btnLogin")->click();
  EXPECT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
  processPendingEvents();

  EXPECT_EQ(textsShown(1),
            (std::vector<std::string>{L("_FORGOTPW_MSG_"), L("_SENDOTP_OK_"), L("_RESETPW_TITTLE_"),
                                      formatted("_INVALID_OTPCODE_", 2), L("_RESETPW_TITTLE_"),
                                      L("_RESETPP_OK_")}));
  const std::vector<std::string> cancelOk{L("_BTN_CANCEL_"), L("_BTN_OK_")};
  EXPECT_EQ(alerts.shown()[1].buttons, cancelOk);  // the confirmation
  EXPECT_EQ(alerts.shown()[3].buttons, cancelOk);  // the reset dialog

  // The new password logs in, the old one no longer; the stored configuration is as it was.
  EXPECT_EQ(resultCode(loginAs(*sim, demo::kUser, "Fresh#pw1")), 0);
  EXPECT_EQ(resultCode(loginAs(*sim, demo::kUser, demo::kPassword)), 3000);
  EXPECT_EQ(configurationFile(), configurationBefore);
  EXPECT_TRUE(window().isWindowVisible());
}

TEST_F(ForgotPasswordTest, RelyingPartyLogsInAloneAndBothStepsCarryItsToken) {
  alerts.answer(kOk);
  alerts.answer(kFirst);
  alerts.answer(kOk, fill([&] { return wrongCode(); }, "Fresh#pw1", "Fresh#pw1"));
  alerts.answer(kFirst);
  alerts.answer(kOk, fill([&] { return sentCode(); }, "Fresh#pw1", "Fresh#pw1"));
  alerts.answer(kFirst);
  forgot(demo::kUser);
  ASSERT_EQ(textsShown().back(), L("_RESETPP_OK_"));

  // One login, with the relying party's "SSL2" value as its only Authorization.
  const auto logins = requestsTo("auth/login");
  ASSERT_EQ(logins.size(), 1u);
  const auto loginAuthorization = headerValues(logins[0], "Authorization");
  ASSERT_EQ(loginAuthorization.size(), 1u);
  EXPECT_EQ(loginAuthorization[0].rfind("SSL2 ", 0), 0u);
  EXPECT_EQ(loginAuthorization[0].find("Basic"), std::string::npos);

  // Step 1, then two confirmations: each with "Bearer " and the one relying-party token (the
  // service refuses any other token), never the user's own.
  const auto resets = requestsTo(kReset);
  ASSERT_EQ(resets.size(), 3u);
  const auto bearer = headerValues(resets[0], "Authorization");
  ASSERT_EQ(bearer.size(), 1u);
  EXPECT_EQ(bearer[0].rfind("Bearer ", 0), 0u);
  EXPECT_NE(bearer[0], std::string("Bearer ") + kUserToken);
  for (const auto& reset : resets) EXPECT_EQ(headerValues(reset, "Authorization"), bearer);

  using web::json::value;
  const value step1 = value::parse(resets[0].body);
  EXPECT_EQ(step1.at("requestType").as_string(), "request");
  EXPECT_EQ(step1.at("user").as_string(), demo::kUser);
  EXPECT_EQ(step1.size(), 5u);  // lang, profile, requestType, user, userType: no notification texts
  const value first = value::parse(resets[1].body);
  const value second = value::parse(resets[2].body);
  EXPECT_EQ(first.at("requestID").as_string(), second.at("requestID").as_string());
  EXPECT_NE(first.at("authorizeCode").as_string(), second.at("authorizeCode").as_string());
  EXPECT_EQ(second.at("authorizeCode").as_string(), sentCode());
  EXPECT_EQ(second.at("newPassword").as_string(), "Fresh#pw1");
  EXPECT_EQ(second.at("requestType").as_string(), "confirm");
  EXPECT_EQ(second.size(), 8u);  // the confirmation field is not sent
}

TEST_F(ForgotPasswordTest, EmptyUserNameOrCancelSendNothing) {
  alerts.answer(kFirst, picture("forgot_enter_user_name_en"));
  forgot("");
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, L("_ENTER_USERNAME_"));

  alerts.answer(kFirst);  // Cancel in the confirmation
  forgot(demo::kUser);
  ASSERT_EQ(alerts.shown().size(), 2u);
  EXPECT_EQ(alerts.shown().back().messageText, L("_FORGOTPW_MSG_"));

  alerts.answer(kOk);
  alerts.answer(kFirst);
  alerts.answer(kFirst);  // Cancel in the reset dialog
  forgot(demo::kUser);
  EXPECT_EQ(alerts.shown().back().messageText, L("_RESETPW_TITTLE_"));
  EXPECT_EQ(requestsTo("auth/login").size(), 1u);
  EXPECT_EQ(requestsTo(kReset).size(), 1u);  // step 1 only: no confirmation was sent
}

TEST_F(ForgotPasswordTest, DialogChecksGiveAFreshDialogBeforeAnythingIsSent) {
  alerts.answer(kOk);
  alerts.answer(kFirst);
  const struct {
    std::string code, newPw, confirmation;
    const char* refusal;
  } cases[] = {
      {"", "", "", "_ENTER_OTPCODE_"},
      {"", "a", "a", "_ENTER_OTPCODE_"},
      {"123456", "", "a", "_ENTER_NEWPW_"},
      {"123456", "a", "", "_ENTER_CONF_NEWPW_"},
      {"123456", "Secret#1", "secret#1", "_PW_NOTMATCH_"},  // letter case counts
      {"123456", "a", "b", "_PW_NOTMATCH_"},
  };
  for (const auto& c : cases) {
    alerts.answer(kOk, fill(fixed(c.code), c.newPw, c.confirmation));
    alerts.answer(kFirst);
  }
  alerts.answer(kFirst);  // Cancel
  forgot(demo::kUser);

  const auto texts = textsShown();
  ASSERT_EQ(texts.size(), 3 + 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].refusal);
    EXPECT_EQ(texts[2 + 2 * i], L("_RESETPW_TITTLE_"));
    EXPECT_EQ(texts[3 + 2 * i], L(cases[i].refusal));
  }
  EXPECT_EQ(requestsTo(kReset).size(), 1u);
}

TEST_F(ForgotPasswordTest, ResetDialogTakesDigitsOnlyAndTabsRoundItsFields) {
  alerts.answer(kOk);
  alerts.answer(kFirst);
  alerts.answer(kFirst, [](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), 3u);
    QLineEdit* code = alert.accessoryFields()[0];
    QDialog* dialog = alert.window();
    dialog->show();
    processPendingEvents();
    EXPECT_EQ(dialog->focusWidget(), code);
    QApplication::setActiveWindow(dialog);
    code->setFocus();
    QTest::keyClicks(code, "12a3");
    EXPECT_EQ(code->text(), "123");
    EXPECT_EQ(alert.accessoryFields()[1]->echoMode(), QLineEdit::Password);
    EXPECT_EQ(alert.accessoryFields()[2]->echoMode(), QLineEdit::Password);
    // Tab: code, new password, confirmation, and round to the code again.
    std::vector<QWidget*> visited;
    for (int i = 0; i < 3; ++i) {
      visited.push_back(QApplication::focusWidget());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{code, alert.accessoryFields()[1],
                                              alert.accessoryFields()[2]}));
    EXPECT_EQ(QApplication::focusWidget(), code);
    dialog->hide();
  });
  forgot(demo::kUser);
  EXPECT_EQ(alerts.shown().size(), 3u);
}

TEST_F(ForgotPasswordTest, WrongCodesUntilTheServiceBlocks) {
  alerts.answer(kOk);
  alerts.answer(kFirst);
  for (int i = 0; i < 3; ++i) {
    alerts.answer(kOk, fill([&] { return wrongCode(); }, "x", "x"));
    alerts.answer(kFirst);
  }
  forgot(demo::kUser);
  const auto texts = textsShown();
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[3], formatted("_INVALID_OTPCODE_", 2));
  EXPECT_EQ(texts[5], formatted("_INVALID_OTPCODE_", 1));
  EXPECT_EQ(texts[7].substr(0, L("_TEMP_BLOCK_").find('%')),
            L("_TEMP_BLOCK_").substr(0, L("_TEMP_BLOCK_").find('%')));
  EXPECT_EQ(requestsTo(kReset).size(), 4u);
  EXPECT_EQ(resultCode(loginAs(*sim, demo::kUser, demo::kPassword)),
            0);  // the login is not blocked
}

TEST_F(ForgotPasswordTest, ErrorAnswersOfTheLoginAndStepOneStopTheFlow) {
  struct Case {
    const char* name;
    const char* endpoint;
    int error;
    std::string fields;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"relying party refused", "auth/login", 1002, R"({"errorDescription": "RP refused"})",
       "RP refused"},
      {"step 1 blocked", kReset, 3011, R"({"tempLockoutDuration": 120})",
       formatted("_TEMP_BLOCK_", 120)},
      {"step 1 locked", kReset, 3002, R"({"tempLockoutDuration": 45})",
       formatted("_TEMP_BLOCK_", 45)},
      {"step 1 3000 is the server's text", kReset, 3000,
       R"({"errorDescription": "No such user", "remainingCounter": 2})", "No such user"},
      {"step 1 without a description", kReset, 1018, R"({"errorDescription": null})",
       L("_UNKNOW_")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = alerts.shown().size();
    inject(c.endpoint, c.error, c.fields);
    alerts.answer(kOk);
    alerts.answer(kFirst);
    forgot(demo::kUser);
    ASSERT_EQ(alerts.shown().size(), before + 2);  // the confirmation, then the error
    EXPECT_EQ(alerts.shown().back().messageText, c.expected);
  }
}

TEST_F(ForgotPasswordTest, NoAnswerStopsSilentlyAndAnExceptionIsShown) {
  InjectedFailure unavailable;
  unavailable.endpoint = "auth/login";
  unavailable.httpStatus = 503;
  sim->injectFailure(unavailable);
  alerts.answer(kOk);
  forgot(demo::kUser);
  EXPECT_EQ(alerts.shown().size(), 1u);  // the confirmation only

  InjectedFailure notJson;
  notJson.endpoint = kReset;
  notJson.malformedBody = true;
  sim->injectFailure(notJson);
  alerts.answer(kOk);
  alerts.answer(kFirst);
  forgot(demo::kUser);
  ASSERT_EQ(alerts.shown().size(), 3u);
  EXPECT_FALSE(alerts.shown()[2].messageText.empty());
  EXPECT_EQ(requestsTo(kReset).size(), 1u);
}

TEST_F(ForgotPasswordTest, StepTwoErrorsGiveAnotherAttemptAndNoAnswerStops) {
  // Each attempt's failure is set while its dialog is open, so that it hits that confirmation.
  auto attempt = [&](std::function<void()> failure) {
    auto filler = fill(fixed("123456"), "a", "a");
    return [=](appkit::Alert& alert) {
      filler(alert);
      failure();
    };
  };
  alerts.answer(kOk);
  alerts.answer(kFirst);
  alerts.answer(kOk, attempt([&] { inject(kReset, 1018, R"({"errorDescription": "Odd"})"); }));
  alerts.answer(kFirst);
  alerts.answer(kOk, attempt([&] { inject(kReset, 3000, R"({"remainingCounter": 1})"); }));
  alerts.answer(kFirst);
  alerts.answer(kOk, attempt([&] {
                  InjectedFailure failure;
                  failure.endpoint = kReset;
                  failure.httpStatus = 500;
                  sim->injectFailure(failure);
                }));
  forgot(demo::kUser);
  const auto texts = textsShown();
  ASSERT_EQ(texts.size(), 7u);  // nothing after the unanswered confirmation
  EXPECT_EQ(texts[3], "Odd");
  EXPECT_EQ(texts[5], formatted("_INVALID_OLDPW_", 1));
  EXPECT_EQ(requestsTo(kReset).size(), 4u);
  EXPECT_EQ(resultCode(loginAs(*sim, demo::kUser, demo::kPassword)), 0);
}

TEST_F(ForgotPasswordTest, VietnameseTexts) {
  storeConfiguration(1066, "vi");
  alerts.answer(kOk, picture("forgot_confirm_vi"));
  alerts.answer(kFirst);
  alerts.answer(kOk, fill([&] { return sentCode(); }, "Moi#pw1", "Moi#pw1", "forgot_dialog_vi"));
  alerts.answer(kFirst, picture("forgot_done_vi"));
  forgot(demo::kUser);
  EXPECT_EQ(textsShown(),
            (std::vector<std::string>{foundation::localizedString("_FORGOTPW_MSG_", "vi"),
                                      foundation::localizedString("_SENDOTP_OK_", "vi"),
                                      foundation::localizedString("_RESETPW_TITTLE_", "vi"),
                                      foundation::localizedString("_RESETPP_OK_", "vi")}));
  EXPECT_EQ(web::json::value::parse(requestsTo(kReset)[0].body).at("lang").as_string(), "VN");
  EXPECT_EQ(resultCode(loginAs(*sim, demo::kUser, "Moi#pw1")), 0);
}

}  // namespace
