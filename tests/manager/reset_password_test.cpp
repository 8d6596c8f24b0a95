// The reset-password dialog on its own (fields, checks, modal result) and the delegate's password
// reset against the simulated service: both steps, a wrong code and a block, the errors of each
// step, Cancel, and every message as a notification of the notification application.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

#include "flows_fixture.h"
#include "login/ChangePWdlg.h"
#include "login/Loginv2dlg.h"
#include "platform/appkit/modal.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"
#include "session/password_reset_requests.h"
#include "sim_test_support.h"

namespace flows_test {
namespace {

using manager_test::AlertAnswers;
using manager_test::PostedNotifications;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;
using qelt::testing::InjectedFailure;

constexpr const char* kReset = "owner/resetPassword";
constexpr int kOkSheet = appkit::kAlertFirstButtonReturn;

// Fills the one placeholder of a localized message with a number; formatted("_INVALID_OTPCODE_",
// 2) gives that message with 2 in its place, the same text the delegate is expected to post.
std::string formatted(const char* key, int number) {
  return foundation::formatLocalized(L(key), {std::to_string(number)});
}

// Finds a child by object name; a miss records a non-fatal test failure and returns nullptr rather
// than stopping the test.
QLineEdit* field(QWidget* dialog, const char* name) {
  auto* found = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
  if (found == nullptr) ADD_FAILURE() << "no field " << name;
  return found;
}
QPushButton* button(QWidget* dialog, const char* name) {
  auto* found = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  if (found == nullptr) ADD_FAILURE() << "no button " << name;
  return found;
}

// Sets the three fields with setText rather than typed keys, in the order code, new password,
// confirmation, so each test chooses exactly what the dialog holds when a button is pressed.
void type(QWidget* dialog, const std::string& code, const std::string& newPw,
          const std::string& confirmation) {
  field(dialog, "tfOTPCode")->setText(QString::fromStdString(code));
  field(dialog, "tfNewPw")->setText(QString::fromStdString(newPw));
  field(dialog, "tfConfirmNewPw")->setText(QString::fromStdString(confirmation));
}

// A picture of the dialog as it is shown.
void picture(QWidget* dialog, const char* name) {
  // The window is shown and pending events are processed before the capture, so the saved picture
  // is of the laid-out, painted dialog.
  dialog->show();
  processPendingEvents();
  manager_test::saveScreenshot(dialog, QString::fromLatin1(name));
}

// The text of the exception that reading the service's cut-off answer raises.
std::string parseErrorOfCutOffBody() {
  // A truncated JSON text; NoAnswerEndsInALoginWindowAndAnExceptionEndsThere expects the posted
  // notification to equal this parser's own exception text.
  try {
    web::json::value::parse(R"({"error": 0, "errorDescription": )");
  } catch (const std::exception& e) {
    return e.what();
  }
  // Reached only if the parse did not throw.
  ADD_FAILURE() << "the cut-off body parsed";
  return {};
}

class ChangePWdlgTest : public manager_test::ManagerTest {
 protected:
  // Clears the dialog responder so no later test's modal runs are answered through it.
  ~ChangePWdlgTest() override { appkit::setDialogResponder(nullptr); }
  AlertAnswers alerts;
  ChangePWdlg dlg;
};

TEST_F(ChangePWdlgTest, OutletsTextsAndFields) {
  // A new dialog is built after each language is set, so its texts are read for that language.
  for (const char* language : {"en", "vi"}) {
    SCOPED_TRACE(language);
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", {language});
    ChangePWdlg dialog;
    QWidget* window = dialog.window();
    // Each key is looked up in the given language explicitly, so the expected text does not depend
    // on the language that is current.
    auto tr = [&](const char* key) {
      return QString::fromStdString(foundation::localizedString(key, language));
    };
    EXPECT_EQ(window->windowTitle(), tr("_RESETPW_TITTLE_"));
    EXPECT_EQ(dialog.txtOTPCode()->text(), tr("_RESETPW_OTPCODE_"));
    EXPECT_EQ(dialog.txtNewPw()->text(), tr("_PW_NEWPW_"));
    EXPECT_EQ(dialog.txtConfirmNewPw()->text(), tr("_PW_CONF_NEWPW_"));
    EXPECT_EQ(dialog.btnOK()->text(), tr("_BTN_OK_"));
    EXPECT_EQ(dialog.btnCancel()->text(), tr("_BTN_CANCEL_"));
    // The outlet and the object-name lookup must give the same widget, since the helpers above
    // find fields by name.
    EXPECT_EQ(dialog.tfOTPCode(), field(window, "tfOTPCode"));
    EXPECT_EQ(dialog.tfNewPw()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.tfConfirmNewPw()->echoMode(), QLineEdit::Password);
    picture(window, language == std::string("en") ? "change_pw_dialog_en" : "change_pw_dialog_vi");

    // The code takes digits only: a letter typed is refused and the field stays as it was.
    QApplication::setActiveWindow(window);
    // The window must be active and the field focused for keyClicks to reach it.
    dialog.tfOTPCode()->setFocus();
    // "40a2" with the letter refused leaves "402".
    QTest::keyClicks(dialog.tfOTPCode(), "40a2");
    EXPECT_EQ(dialog.tfOTPCode()->text(), "402");
    window->hide();
  }
}

TEST_F(ChangePWdlgTest, OkChecksTheFieldsInOrderAndKeepsTheRunGoing) {
  // The cases are in checking order: an empty code is reported first even with matching passwords,
  // and the comparison is case-sensitive ("Secret#1" against "secret#1").
  const struct {
    std::string code, newPw, confirmation;
    const char* message;
  } cases[] = {
      {"", "", "", "_ENTER_OTPCODE_"},
      {"", "a", "a", "_ENTER_OTPCODE_"},
      {"12", "", "a", "_ENTER_NEWPW_"},
      {"12", "a", "", "_ENTER_CONF_NEWPW_"},
      {"12", "Secret#1", "secret#1", "_PW_NOTMATCH_"},
      {"12", "a", "b", "_PW_NOTMATCH_"},
  };
  QWidget* window = dlg.window();
  auto* dialog = static_cast<QDialog*>(window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Counting before the click shows that each case raises exactly one alert.
    const size_t before = alerts.shown().size();
    // Resetting the result to 0 means a result of 0 afterwards proves OK did not end the run.
    dialog->setResult(0);
    type(window, c.code, c.newPw, c.confirmation);
    // The answer is queued before the click so the alert sheet it raises can close.
    alerts.answer(kOkSheet);
    button(window, "btnOK")->click();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
    ASSERT_EQ(alerts.shown().size(), before + 1);
    EXPECT_EQ(alerts.shown().back().informativeText, L(c.message));
    EXPECT_EQ(dialog->result(), 0);  // the run goes on
  }
}

TEST_F(ChangePWdlgTest, ButtonsEndTheModalRunWithOneOrZero) {
  // The real modal run: a person's clicks arrive while it waits.
  QWidget* window = dlg.window();
  // runModal blocks, so the clicks are queued with a zero timer and run inside its event loop.
  QTimer::singleShot(0, [&] {
    type(window, "123456", "Fresh#pw1", "Fresh#pw1");
    button(window, "btnOK")->click();
  });
  // OK with a code and two equal passwords ends the run with 1.
  EXPECT_EQ(dlg.runModal(), 1);
  EXPECT_FALSE(dlg.isWindowVisible());

  // Cancel with every field filled; Escape before it does not end the run.
  QTimer::singleShot(0, [&] {
    type(window, "123456", "Fresh#pw1", "Fresh#pw1");
    // Escape would normally reject a QDialog; here the window stays visible until Cancel.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    button(window, "btnCancel")->click();
  });
  EXPECT_EQ(dlg.runModal(), 0);
  EXPECT_FALSE(dlg.isWindowVisible());
  // Neither the valid OK nor Cancel raised an alert.
  EXPECT_TRUE(alerts.shown().empty());
}

// The delegate's reset against the service. Each run of the dialog is answered by the next
// scripted attempt, as a person would: type, press a button, and the run's result goes back.
class ResetPasswordTest : public FlowsTest {
 protected:
  // A stored configuration with the user's own token lets the tests show that the reset sends a
  // different token and leaves both the file and the in-memory token unchanged.
  ResetPasswordTest() {
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", {"en"});
    ServiceInfo info;
    info._lang.language = 1033;
    info._rest.accessToken = "the-users-own-session-token";
    EXPECT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
    // The responder stands in for the modal run: it pops the next scripted attempt, runs it, waits
    // for any alert it raised to be answered and returns the dialog's result; with no attempt left
    // it records a failure and returns 0, as Cancel would.
    appkit::setDialogResponder([this](QDialog& dialog) {
      EXPECT_EQ(dialog.objectName(), "ChangePWdlg");
      EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
      ++runs;
      if (attempts.empty()) {
        ADD_FAILURE() << "unexpected run of the reset dialog";
        return 0;
      }
      auto attempt = std::move(attempts.front());
      attempts.pop_front();
      attempt(dialog);
      processEventsUntil([&] { return alerts.pending() == 0; });
      return dialog.result();
    });
  }
  ~ResetPasswordTest() override { appkit::setDialogResponder(nullptr); }

  static QByteArray configurationFile() {
    QFile file(QString::fromStdString(configFilePath()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  // The code the simulator sent the demo user for the reset endpoint; empty, after a recorded
  // failure, when none was sent.
  std::string sentCode() {
    auto otp = sim->sentOtp({"", demo::kUser, kReset, ""});
    EXPECT_TRUE(otp.has_value());
    return otp ? otp->otp : std::string();
  }
  // Any code other than the sent one: "000000" unless that was sent, then "111111".
  std::string wrongCode() { return sentCode() == "000000" ? "111111" : "000000"; }

  // An attempt that checks the fields are empty, types and presses OK.
  std::function<void(QDialog&)> submit(std::function<std::string()> code, std::string newPw,
                                       const char* pictureName = nullptr) {
    // The code comes from a function called during the run, after step one has sent it; the
    // empty-field check shows that each run of the dialog starts cleared.
    return [=](QDialog& dialog) {
      for (const char* name : {"tfOTPCode", "tfNewPw", "tfConfirmNewPw"})
        EXPECT_TRUE(field(&dialog, name)->text().isEmpty()) << name;
      type(&dialog, code(), newPw, newPw);
      if (pictureName) picture(&dialog, pictureName);
      button(&dialog, "btnOK")->click();
    };
  }
  static void cancel(QDialog& dialog) { button(&dialog, "btnCancel")->click(); }

  // Pending events are processed before the login window is checked.
  void expectNewLoginWindow() {
    processPendingEvents();
    ASSERT_TRUE(dlgLoginv2);
    EXPECT_TRUE(dlgLoginv2->isWindowVisible());
  }

  void inject(const std::string& endpoint, int error, const std::string& fields) {
    InjectedFailure failure;
    failure.endpoint = endpoint;
    failure.error = error;
    failure.fieldsJson = fields;
    sim->injectFailure(failure);
  }

  // Only the dialog's own alert sheets are expected here.
  AlertAnswers alerts;  // none expected but the dialog's own sheets
  std::deque<std::function<void(QDialog&)>> attempts;
  // Counts every run of the dialog, including unexpected ones.
  int runs = 0;
};

TEST_F(ResetPasswordTest, WrongCodeThenTheRightOneResetsThePassword) {
  PostedNotifications posted("QeltTokenNotify");
  const QByteArray configurationBefore = configurationFile();
  // The same new password for both attempts, so only the code differs.
  attempts.push_back(submit([&] { return wrongCode(); }, "Fresh#pw1"));
  attempts.push_back(submit([&] { return sentCode(); }, "Fresh#pw1"));

  delegate().resetPW(0, demo::kUser);

  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(posted.received(L("_SENDOTP_OK_")));
  EXPECT_TRUE(posted.received(formatted("_INVALID_OTPCODE_", 2)));
  EXPECT_TRUE(posted.received(L("_CHANGEPW_OK_")));
  EXPECT_TRUE(alerts.shown().empty());

  // Both confirmations: the same request, the typed code as "authorizeCode", with the relying
  // party's token (the service refuses the user's), which is stored nowhere.
  const auto resets = requestsTo(kReset);
  // One step-one request and one confirmation for each of the two attempts.
  ASSERT_EQ(resets.size(), 3u);
  const auto bearer = headerValues(resets[0], "Authorization");
  ASSERT_EQ(bearer.size(), 1u);
  EXPECT_EQ(bearer[0].rfind("Bearer ", 0), 0u);
  EXPECT_EQ(bearer[0].find("the-users-own-session-token"), std::string::npos);
  EXPECT_EQ(headerValues(resets[2], "Authorization"), bearer);
  // Both confirmations carry the same requestID.
  EXPECT_EQ(bodyOf(resets[1]).at("requestID"), bodyOf(resets[2]).at("requestID"));
  EXPECT_EQ(bodyOf(resets[2]).at("authorizeCode").as_string(), sentCode());
  // The token comes from one auth/login with an SSL2 authorization and no Basic credentials.
  const auto login = requestsTo("auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(headerValues(login[0], "Authorization").size(), 1u);
  EXPECT_EQ(headerValues(login[0], "Authorization")[0].rfind("SSL2 ", 0), 0u);
  EXPECT_EQ(basicTextOf(login[0]), "(no Basic)");

  // A real login with the new password gives result 0.
  EXPECT_EQ(qelt::testing::simtest::resultCode(
                qelt::testing::simtest::loginAs(*sim, demo::kUser, "Fresh#pw1")),
            0);
  // Byte-for-byte the same file, so the token used for the reset was never saved.
  EXPECT_EQ(configurationFile(), configurationBefore);
  EXPECT_EQ(cfgInfo._rest.accessToken, "the-users-own-session-token");
  expectNewLoginWindow();
}

TEST_F(ResetPasswordTest, DialogChecksComeBeforeAnyConfirmation) {
  attempts.push_back([&](QDialog& dialog) {
    type(&dialog, sentCode(), "Fresh#pw1", "fresh#pw1");
    alerts.answer(kOkSheet);
    button(&dialog, "btnOK")->click();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
    EXPECT_EQ(alerts.shown().back().informativeText, L("_PW_NOTMATCH_"));
    // Only step one's request exists, since the mismatch is caught in the dialog.
    EXPECT_TRUE(requestsTo(kReset).size() == 1u);  // nothing sent while the run goes on
    cancel(dialog);
  });
  delegate().resetPW(0, demo::kUser);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(requestsTo(kReset).size(), 1u);
  expectNewLoginWindow();
}

TEST_F(ResetPasswordTest, WrongCodesUntilTheServiceBlocks) {
  PostedNotifications posted("QeltTokenNotify");
  // Three wrong codes: the attempt count reaches 1 and the service then blocks; a fourth run would
  // count as unexpected, so the block ends the flow.
  for (int i = 0; i < 3; ++i) attempts.push_back(submit([&] { return wrongCode(); }, "x"));
  delegate().resetPW(0, demo::kUser);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(posted.received(formatted("_INVALID_OTPCODE_", 1)));
  const std::string block = L("_TEMP_BLOCK_");
  EXPECT_TRUE(posted.received(
      foundation::formatLocalized(block, {std::to_string(300)})));  // the service's lockout
  // Step one plus three confirmations.
  EXPECT_EQ(requestsTo(kReset).size(), 4u);
  expectNewLoginWindow();
}

TEST_F(ResetPasswordTest, StepTwoErrorsOpenTheDialogAgain) {
  PostedNotifications posted("QeltTokenNotify");
  auto failing = [&](int error, std::string fields) {
    auto typed = submit([] { return std::string("123456"); }, "a");
    return [=](QDialog& dialog) {
      // Injected inside the attempt, after step one has already succeeded, so the failure hits the
      // confirmation.
      inject(kReset, error, fields);
      typed(dialog);
    };
  };
  // Error 3000 with a counter of 4 is expected as _INVALID_OLDPW_ with 4.
  attempts.push_back(failing(3000, R"({"remainingCounter": 4})"));
  // The description's line break is expected to come out as one line, "Odd answer".
  attempts.push_back(failing(1018, R"({"errorDescription": "Odd\nanswer"})"));
  // The third run cancels, which ends the flow: three runs and three reset requests (step one and
  // two confirmations).
  attempts.push_back(cancel);
  delegate().resetPW(0, demo::kUser);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(posted.received(formatted("_INVALID_OLDPW_", 4)));
  EXPECT_TRUE(posted.received(std::string("Odd answer")));  // one line
  EXPECT_EQ(requestsTo(kReset).size(), 3u);
  expectNewLoginWindow();
}

TEST_F(ResetPasswordTest, LoginAndStepOneErrorsEndWithTheirMessageAndALoginWindow) {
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
      {"step 1 blocked", kReset, 1005, R"({"tempLockoutDuration": 120})",
       formatted("_TEMP_BLOCK_", 120)},
      {"step 1 3000 is the server's text", kReset, 3000,
       R"({"errorDescription": "No such user", "remainingCounter": 2})", "No such user"},
      {"step 1 1004 is the server's text", kReset, 1004,
       R"({"errorDescription": "Bad code", "remainingCounter": 2})", "Bad code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostedNotifications posted("QeltTokenNotify");
    // The previous case's login window is closed so each case must open a visible one again.
    if (dlgLoginv2) dlgLoginv2->close();
    inject(c.endpoint, c.error, c.fields);
    delegate().resetPW(0, demo::kUser);
    EXPECT_TRUE(posted.received(c.expected));
    expectNewLoginWindow();
  }
  // None of these errors reaches the dialog.
  EXPECT_EQ(runs, 0);
}

TEST_F(ResetPasswordTest, NoAnswerEndsInALoginWindowAndAnExceptionEndsThere) {
  InjectedFailure unavailable;
  unavailable.endpoint = kReset;
  // A 503 on step one: no dialog runs, yet a login window still opens.
  unavailable.httpStatus = 503;
  sim->injectFailure(unavailable);
  delegate().resetPW(0, demo::kUser);
  EXPECT_EQ(runs, 0);
  expectNewLoginWindow();
  // Closed so the second part can show that no login window is opened again.
  dlgLoginv2->close();

  // A confirmation answered with a body that is not JSON: its text as a notification, no dialog
  // again and no new login window.
  PostedNotifications posted("QeltTokenNotify");
  attempts.push_back([&](QDialog& dialog) {
    InjectedFailure notJson;
    notJson.endpoint = kReset;
    notJson.malformedBody = true;
    sim->injectFailure(notJson);
    submit([] { return std::string("123456"); }, "a")(dialog);
  });
  // Kept to show afterwards that the login window is the same object and still hidden.
  QPointer<Loginv2dlg> before = dlgLoginv2;
  delegate().resetPW(0, demo::kUser);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(posted.received(L("_SENDOTP_OK_")));
  EXPECT_TRUE(posted.received(parseErrorOfCutOffBody()));
  processPendingEvents();
  EXPECT_EQ(dlgLoginv2, before);
  EXPECT_FALSE(dlgLoginv2->isWindowVisible());
}

// What both reset flows tell the user of a refused step: the block with its length, the counted
// attempts of step 2, and the service's own text (logged) for everything else.
class ResetRefusalTextTest : public manager_test::ManagerTest {
 protected:
  ResetRefusalTextTest() {
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", {"en"});
  }
};

TEST_F(ResetRefusalTextTest, BlocksCountedAttemptsAndTheServicesOwnText) {
  const std::string blocked = "Temporarily locked. Please try again in 90 seconds.";
  struct Case {
    const char* name;
    int error;
    bool stepTwo;
    std::string expected;
    bool logged;
  };
  const std::vector<Case> cases{
      {"step 1 1005", 1005, false, blocked, false},
      {"step 1 3002", 3002, false, blocked, false},
      {"step 1 3011", 3011, false, blocked, false},
      {"step 1 3000", 3000, false, "Service text", true},
      {"step 1 1004", 1004, false, "Service text", true},
      {"step 2 3002", 3002, true, blocked, false},
      {"step 2 3000", 3000, true, "The current password is not correct. Attempts left: 2.", false},
      {"step 2 1004", 1004, true, "The verification code is not correct. Attempts left: 2.", false},
      {"step 2 other", 1001, true, "Service text", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same response: a 90-second lockout, 2 attempts left and "Service text",
    // so only the error code and the step choose the message.
    RsspResponse response;
    response.error = c.error;
    response.tempLockoutDuration = 90;
    response.remainingCounter = 2;
    response.errorDescription = "Service text";
    // Captures what is logged while this case runs, to check that only the service-text cases log
    // it.
    foundation::LogCapture log;
    EXPECT_EQ(c.stepTwo ? confirmRefusalText(response) : resetRefusalText(response), c.expected);
    EXPECT_EQ(log.contains("Error Message: Service text"), c.logged);
  }
}

}  // namespace
}  // namespace flows_test
