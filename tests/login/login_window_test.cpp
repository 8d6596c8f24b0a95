// The login window: its set-up, the login click, the pre-login against the simulated service with
// its answer tables, and the password and two-factor sheets.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "login/Loginv2dlg.h"
#include "login_test_support.h"
#include "manager/manager_test_support.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"
#include "simulated_service.h"

namespace {

using login_test::outlet;
using login_test::saveAlertScreenshot;
using manager_test::AlertAnswers;
using manager_test::AlertRecord;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;
using qelt::testing::InjectedFailure;
using qelt::testing::LoggedRequest;
using qelt::testing::SimulatedService;
namespace demo = qelt::testing::demo;
namespace demo2 = qelt::testing::demo2;

// A sheet's answer is kFirst plus the chosen button's position, so kFirst + 3 picks the fourth
// button.
constexpr int kFirst = appkit::kAlertFirstButtonReturn;

// Gives the localized text of key in the current interface language, so control texts can be
// compared without hard-coded translations.
std::string L(const char* key) { return foundation::localizedString(key); }

void setPreferredLanguages(const std::vector<std::string>& languages) {
  foundation::UserDefaults::standard().setStringArray("AppleLanguages", languages);
}

// Collects the logged requests whose path is the service's base path followed by endpoint, in log
// order. An endpoint that was never called gives an empty vector.
std::vector<LoggedRequest> requestsTo(SimulatedService& sim, const std::string& endpoint) {
  std::vector<LoggedRequest> found;
  for (auto& request : sim.requestLog())
    if (request.path == "/rssp/v2/" + endpoint) found.push_back(request);
  return found;
}

// Header names are compared without regard to case, as in HTTP. Every matching entry is kept, so a
// test can tell a single header from a repeated one.
std::vector<std::string> headerValues(const LoggedRequest& request, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : request.headers)
    if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
      values.push_back(value);
  return values;
}

// A login window of its own in the test's environment; the interface language is chosen before
// the window is first asked for.
class LoginWindowTest : public manager_test::ManagerTest {
 protected:
  // English is preferred before any test body runs, because the window takes its language when it
  // is first built, and window() builds it lazily.
  LoginWindowTest() { setPreferredLanguages({"en"}); }

  Loginv2dlg& window() {
    // The window is built and shown on first use, and the same one is returned until dlg is reset.
    // A test can therefore change settings before its first call.
    if (!dlg) {
      dlg = std::make_unique<Loginv2dlg>();
      dlg->makeKeyAndOrderFront();
    }
    return *dlg;
  }
  template <typename Widget>
  Widget* control(const char* name) {
    return outlet<Widget>(window().window(), name);
  }
  // Selecting the QR tab asks the service for a code: these tests give it one to ask, with a
  // configuration in `language` (each request sets the interface language from it).
  void serveQrCodes(int32_t language) {
    // Each call starts a fresh simulated service and points the deployment variable at its file.
    // It then stores a configuration whose only non-default value is language.
    qrService = std::make_unique<SimulatedService>();
    env.set("QELTKIT_DEPLOYMENT", qrService->deploymentFile());
    ServiceInfo info;
    info._lang.language = language;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  }

  std::unique_ptr<SimulatedService> qrService;
  std::unique_ptr<Loginv2dlg> dlg;
};

TEST_F(LoginWindowTest, SetUpFillsTextsPopupsAndTabs) {
  serveQrCodes(1033);
  Loginv2dlg& dlg = window();
  EXPECT_EQ(dlg.window()->windowTitle(), "Qeltkit");
  const std::vector<std::pair<const char*, const char*>> labels{
      {"txtLoginTitle", "_GBLOGIN_"},   {"txtLanguage", "_TXT_LANG"},
      {"txtUserType", "_TXT_USERTYPE"}, {"txtUserName", "_TXT_USERNAME"},
      {"qrNotice", "_QR_MSG_"},         {"txtReload", "_QR_RELOAD_"}};
  for (const auto& [name, key] : labels) {
    // A key must have non-empty text first, so that a missing translation cannot pass by matching
    // an empty label.
    ASSERT_FALSE(L(key).empty()) << key;
    EXPECT_EQ(control<QLabel>(name)->text().toStdString(), L(key)) << name;
  }
  EXPECT_EQ(control<QLineEdit>("userName")->placeholderText().toStdString(), L("_TXT_USERNAME"));
  EXPECT_TRUE(control<QLineEdit>("userName")->text().isEmpty());
  EXPECT_EQ(control<QPushButton>("btnLogin")->text().toStdString(), L("_BTN_LOGIN_"));
  EXPECT_EQ(control<QPushButton>("btnCancel")->text().toStdString(), L("_BTN_CLOSE_"));
  EXPECT_TRUE(control<QPushButton>("btnReload")->isHidden());
  EXPECT_FALSE(dlg.allowClick());

  auto* tabs = control<QTabWidget>("gbLogin");
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0).toStdString(), L("_USE_USERNAME_"));
  EXPECT_EQ(tabs->tabText(1).toStdString(), L("_SCAN_QRCODE_"));
  EXPECT_EQ(tabs->widget(1)->objectName(), "loginWithQRScanner");

  auto* languages = control<QComboBox>("cbLanguage");
  ASSERT_EQ(languages->count(), 2);
  EXPECT_EQ(languages->itemText(0).toStdString(), L("EN"));
  EXPECT_EQ(languages->itemText(1).toStdString(), L("VI"));

  auto* userTypes = control<QComboBox>("cbUserType");
  const char* const keys[] = {"_USERTYPE_01_", "_USERTYPE_02_", "_USERTYPE_03_",
                              "_USERTYPE_04_", "_USERTYPE_05_", "_USERTYPE_06_"};
  ASSERT_EQ(userTypes->count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(L(keys[i]).empty()) << keys[i];
    EXPECT_EQ(userTypes->itemText(i).toStdString(), L(keys[i]));
  }
  EXPECT_EQ(dlg.idxUserType(), 0);
  manager_test::saveScreenshot(dlg.window(), "login_window_en");

  // The Login button is hidden while the QR tab is selected.
  tabs->setCurrentIndex(1);
  // With the QR tab selected, Login is hidden and qrView is filled with a code picture fetched
  // from the service that serveQrCodes set up.
  EXPECT_TRUE(control<QPushButton>("btnLogin")->isHidden());
  EXPECT_FALSE(control<QLabel>("qrView")->pixmap().isNull());
  // The notice is checked against the English text by name, because serveQrCodes stored 1033 and
  // each request sets the interface language from that file.
  EXPECT_EQ(control<QLabel>("qrNotice")->text().toStdString(),
            foundation::localizedString("_QR_MSG_", "en"));
  manager_test::saveScreenshot(dlg.window(), "login_window_qr_tab_en");
  tabs->setCurrentIndex(0);
  EXPECT_FALSE(control<QPushButton>("btnLogin")->isHidden());
}

TEST_F(LoginWindowTest, VietnameseWindow) {
  serveQrCodes(1066);
  // This is set before the window is first asked for, so the window is built in Vietnamese.
  setPreferredLanguages({"vi"});
  EXPECT_EQ(control<QLabel>("txtLoginTitle")->text().toStdString(),
            foundation::localizedString("_GBLOGIN_", "vi"));
  EXPECT_NE(foundation::localizedString("_GBLOGIN_", "vi"),
            foundation::localizedString("_GBLOGIN_", "en"));
  // With Vietnamese preferred, the popup preselects its second item, VI.
  EXPECT_EQ(control<QComboBox>("cbLanguage")->currentIndex(), 1);
  manager_test::saveScreenshot(window().window(), "login_window_vi");
  control<QTabWidget>("gbLogin")->setCurrentIndex(1);
  EXPECT_FALSE(control<QLabel>("qrView")->pixmap().isNull());
  manager_test::saveScreenshot(window().window(), "login_window_qr_tab_vi");
}

TEST_F(LoginWindowTest, FirstPreferredLocalisationPreselectsTheLanguage) {
  // Each case pairs a preferred list with the popup item it must preselect. Here item 1 follows
  // only from a first entry of vi or vi-VN. vi-US, an English first entry, upper-case VI and an
  // empty list all give item 0.
  const std::vector<std::pair<std::vector<std::string>, int>> cases{
      {{"vi-VN", "en"}, 1}, {{"vi"}, 1}, {{"vi-US"}, 0}, {{"en-VN", "vi"}, 0},
      {{"en", "vi"}, 0},    {{"VI"}, 0}, {{}, 0}};
  for (const auto& [languages, expected] : cases) {
    setPreferredLanguages(languages);
    // Each case builds a local window, so it reads the list that was just set. window() lays it
    // out without showing it.
    Loginv2dlg fresh;
    fresh.window();
    EXPECT_EQ(fresh.idxLang(), expected) << (languages.empty() ? "(none)" : languages.front());
    EXPECT_EQ(outlet<QComboBox>(fresh.window(), "cbLanguage")->currentIndex(), expected);
  }
}

TEST_F(LoginWindowTest, UserTypePopupSetsTheIndex) {
  auto* types = control<QComboBox>("cbUserType");
  types->setCurrentIndex(3);
  // Emitted by hand, as in choose, because setCurrentIndex does not emit the user-choice signal.
  emit types->activated(3);
  EXPECT_EQ(window().idxUserType(), 3);
}

TEST_F(LoginWindowTest, CloseButtonClosesTheWindow) {
  // Nothing is queued, so any alert would be recorded; an empty record shows that Close raised
  // none.
  AlertAnswers alerts;  // none expected
  ASSERT_TRUE(window().isWindowVisible());
  control<QPushButton>("btnCancel")->click();
  EXPECT_FALSE(window().isWindowVisible());
  EXPECT_TRUE(alerts.shown().empty());
}

// --- Against the simulated service ---

class PreLoginTest : public LoginWindowTest {
 protected:
  PreLoginTest() {
    // Pre-login requests go to the simulated service, and the stored configuration starts at 1033,
    // which the wire-format test sees sent as EN.
    env.set("QELTKIT_DEPLOYMENT", sim.deploymentFile());
    storeLanguage(1033);
    // The test stands in for the notification application, so no login launches the real one.
    static const bool claimed = foundation::workspace::claimBusName(kNotifyBundleID);
    EXPECT_TRUE(claimed);
  }

  // Types a user name, chooses a user type and presses Login; then waits until every queued
  // alert answer was used.
  void login(const std::string& user, int userType = 0) {
    auto* types = control<QComboBox>("cbUserType");
    // The index is set and activated emitted, so the window's user-type index changes as if a user
    // had chosen it.
    types->setCurrentIndex(userType);
    emit types->activated(userType);
    control<QLineEdit>("userName")->setText(QString::fromStdString(user));
    control<QPushButton>("btnLogin")->click();
    // If fewer alerts appear than answers were queued, this wait times out and the test fails.
    EXPECT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
    processPendingEvents();
  }

  // A configuration file on the simulated service in `language` (its values decide the
  // interface language again whenever a flow reads the file).
  static void storeLanguage(int32_t language) {
    ServiceInfo info;
    info._lang.language = language;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  }

  // Queues a failure for the simulated service to give at endpoint, carrying error as its code and
  // fields as JSON text.
  void inject(const std::string& endpoint, int error, const std::string& fields) {
    InjectedFailure failure;
    failure.endpoint = endpoint;
    failure.error = error;
    failure.fieldsJson = fields;
    sim.injectFailure(failure);
  }

  SimulatedService sim;
  AlertAnswers alerts;
};

TEST_F(PreLoginTest, EmptyUserNameAsksForOneAndSendsNothing) {
  alerts.answer(kFirst);
  // An empty name stops at one alert, before any request is sent.
  login("");
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, L("_ENTER_USERNAME_"));
  EXPECT_TRUE(sim.requestLog().empty());
  EXPECT_TRUE(window().isWindowVisible());
}

TEST_F(PreLoginTest, PreLoginWireFormAndBlanksSentAsTyped) {
  alerts.answer(kFirst + 3);  // the password sheet, Cancel
  // The two blanks must be sent as typed. User type 5, the sixth popup item, goes on the wire as
  // TAX-CODE.
  login("  ", 5);
  const auto requests = requestsTo(sim, "auth/preLogin");
  ASSERT_EQ(requests.size(), 1u);
  const LoggedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");

  const auto authorization = headerValues(request, "Authorization");
  ASSERT_EQ(authorization.size(), 1u);
  // At pre-login, Authorization must begin with the SSL2 scheme and hold no comma. The login
  // request adds a ", Basic " part, which loginRequest decodes.
  EXPECT_EQ(authorization[0].rfind("SSL2 ", 0), 0u) << authorization[0];
  EXPECT_EQ(authorization[0].find(','), std::string::npos) << "no Basic part";
  EXPECT_EQ(headerValues(request, "Content-Type"), std::vector<std::string>{"application/json"});
  ASSERT_EQ(headerValues(request, "User-Agent").size(), 1u);

  const auto body = web::json::value::parse(request.body);
  // Exactly six fields, so no extra field can slip into the body unnoticed.
  EXPECT_EQ(body.size(), 6u);
  EXPECT_EQ(body.at("user").as_string(), "  ");
  EXPECT_EQ(body.at("userType").as_string(), "TAX-CODE");
  EXPECT_EQ(body.at("lang").as_string(), "EN");  // the configuration's language, 1033
  EXPECT_EQ(body.at("profile").as_string(), "rssp-119.432-v2.0");
  EXPECT_TRUE(body.at("ssoInfo").as_bool());
  // The relying party must equal the channel code in the deployment file that the simulated
  // service wrote.
  const auto deployment =
      web::json::value::parse(qelt_test::IsolatedEnvironment::readFile(sim.deploymentFile()));
  EXPECT_EQ(body.at("relyingParty").as_string(), deployment.at("channel_code").as_string());
  // The service took the relying-party credential: it offered the password sheet.
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, L("_TITLE_LOGIN_"));
}

// The window opens with the keyboard in the user-name field: a name typed at once and Return
// ask the service for the account's sheet.
TEST_F(PreLoginTest, NameTypedAtOnceAndReturnLogIn) {
  alerts.answer(kFirst + 3);  // the password sheet: Cancel
  QWidget* shown = window().window();
  // Asking for the window shows it; the events are flushed so that focus settles before
  // focusWidget is read.
  processPendingEvents();
  QWidget* focus = shown->focusWidget();
  ASSERT_EQ(focus, control<QLineEdit>("userName"))
      << (focus != nullptr ? focus->objectName().toStdString() : "no focus");
  QTest::keyClicks(focus, QString::fromLatin1(demo::kUser));
  QTest::keyClick(focus, Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, L("_TITLE_LOGIN_"));
  EXPECT_EQ(window().nsUserName(), demo::kUser);
}

TEST_F(PreLoginTest, UntouchedUserTypeIsUserName) {
  alerts.answer(kFirst + 3);
  // The popup is never touched here, unlike in login(). With no activated signal, the request must
  // carry USERNAME, the type of item 0.
  control<QLineEdit>("userName")->setText(demo::kUser);
  control<QPushButton>("btnLogin")->click();
  ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
  const auto requests = requestsTo(sim, "auth/preLogin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(web::json::value::parse(requests[0].body).at("userType").as_string(), "USERNAME");
}

// The sheets' input fields: one password field with centred text.
void expectOnePasswordField(appkit::Alert& alert) {
  ASSERT_EQ(alert.accessoryFields().size(), 1u);
  EXPECT_EQ(alert.accessoryFields()[0]->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(alert.accessoryFields()[0]->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(alert.style, appkit::Alert::Style::Informational);
}

// The sheet as laid out on screen: its accessory is the 500 x 60 stack of the label over the
// password field (24 high each, 8 apart), the accessory and the texts set the sheet's width, not
// its buttons, and every text shows whole: wrapped labels are tall enough for their lines and
// each button is as wide as its title needs.
void expectSheetLayout(appkit::Alert& alert) {
  QDialog* sheet = alert.window();
  QWidget* accessory = alert.accessoryView();
  ASSERT_NE(accessory, nullptr);
  EXPECT_EQ(accessory->size(), QSize(500, 60));
  auto* label = accessory->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  QLineEdit* field = alert.accessoryFields().at(0);
  EXPECT_EQ(label->size(), QSize(500, 24));
  EXPECT_EQ(field->size(), QSize(500, 24));
  // geometry().bottom() is y + height - 1, so subtracting one more gives the gap between the
  // label's last row and the field's first row.
  EXPECT_EQ(field->y() - label->geometry().bottom() - 1, 8);
  // The accessory's right edge in sheet coordinates must sit one layout margin from the sheet's
  // edge, which shows that the accessory, not the buttons, sets the width.
  const int accessoryRight = accessory->mapTo(sheet, QPoint(accessory->width(), 0)).x();
  EXPECT_EQ(sheet->width() - accessoryRight, sheet->layout()->contentsMargins().right());
  for (QLabel* text : sheet->findChildren<QLabel*>())
    if (text->wordWrap()) {
      // heightForWidth is the height a wrapped label needs at its current width; anything shorter
      // would cut off lines.
      EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
    }
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    // Each button's right edge must lie inside the sheet, so no title is clipped at the side.
    EXPECT_LE(button->mapTo(sheet, QPoint(button->width(), 0)).x(), sheet->width());
  }
}

// A password account gets the password sheet, a mobile-app account the two-factor sheet; Cancel
// sends nothing more and leaves the window as it was.
TEST_F(PreLoginTest, AccountsGetTheirSheet) {
  struct Case {
    const char* user;
    std::vector<std::string> buttons;
    const char* picture;
  };
  const std::vector<Case> cases{
      {demo::kUser,
       {L("_BTN_OK_"), L("_BTN_USEZEQ_"), L("_BTN_FORGOTPW"), L("_BTN_CANCEL_")},
       "login_password_sheet_en"},
      {demo2::kUser,
       {L("_BTN_OK_"), L("_BTN_FORGOTPW"), L("_BTN_CANCEL_")},
       "login_two_factor_sheet_en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Cancel is the last button, so its answer is kFirst plus the button count minus one: kFirst +
    // 3 for four buttons, kFirst + 2 for three.
    const int cancel = kFirst + static_cast<int>(c.buttons.size()) - 1;
    // c is captured by reference. It lives for the whole loop iteration, and the callback runs
    // inside login(c.user) in that same iteration.
    alerts.answer(cancel, [&c](appkit::Alert& alert) {
      expectOnePasswordField(alert);
      saveAlertScreenshot(alert, c.picture);
      expectSheetLayout(alert);
    });
    login(c.user);
    // shown keeps every alert across cases, so back() is this case's sheet. The final count of two
    // shows one sheet per account.
    const AlertRecord& sheet = alerts.shown().back();
    EXPECT_EQ(sheet.windowTitle, "Qeltkit");
    EXPECT_EQ(sheet.messageText, L("_TITLE_LOGIN_"));
    EXPECT_EQ(sheet.buttons, c.buttons);
    EXPECT_TRUE(requestsTo(sim, "auth/login").empty());
    EXPECT_TRUE(window().isWindowVisible());
    EXPECT_EQ(window().nsUserName(), c.user);
  }
  EXPECT_EQ(alerts.shown().size(), 2u);
}

TEST_F(PreLoginTest, VietnameseSheets) {
  storeLanguage(1066);
  setPreferredLanguages({"vi"});
  // Cancel is the fourth button on the password sheet and the third on the two-factor sheet, hence
  // kFirst + 3 here and kFirst + 2 below.
  alerts.answer(kFirst + 3, [](appkit::Alert& alert) {
    saveAlertScreenshot(alert, "login_password_sheet_vi");
    expectSheetLayout(alert);
  });
  login(demo::kUser);
  alerts.answer(kFirst + 2, [](appkit::Alert& alert) {
    saveAlertScreenshot(alert, "login_two_factor_sheet_vi");
    expectSheetLayout(alert);
  });
  login(demo2::kUser);
  ASSERT_EQ(alerts.shown().size(), 2u);
  // Button 1 of the password sheet is its mobile-application button, checked here in Vietnamese.
  EXPECT_EQ(alerts.shown()[0].buttons[1], foundation::localizedString("_BTN_USEZEQ_", "vi"));
  EXPECT_EQ(alerts.shown()[1].messageText, foundation::localizedString("_TITLE_LOGIN_", "vi"));
}

TEST_F(PreLoginTest, ErrorAnswersAndUnknownMethodsShowOneAlert) {
  struct Case {
    const char* name;
    int error;
    std::string fields;
    std::string expected;
  };
  // Code 3000 shows the remaining tries from remainingCounter. Codes 1005, 3002 and 3011 share the
  // blocked text with tempLockoutDuration. Code 1002 shows errorDescription, or the unknown text
  // when it is null. Code 0 with no method, a lower-case none or SMS shows the unsupported text.
  const std::vector<Case> cases{
      {"wrong password", 3000, R"({"remainingCounter": 2})",
       foundation::formatLocalized(L("_INVALID_USER_PW_"), {"2"})},
      {"credential blocked", 1005, R"({"tempLockoutDuration": 240})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"240"})},
      {"account locked", 3002, R"({"tempLockoutDuration": 300})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"300"})},
      {"account blocked", 3011, R"({"tempLockoutDuration": 60})",
       foundation::formatLocalized(L("_TEMPORARILY_BLOCKED_"), {"60"})},
      {"other error", 1002, R"({"errorDescription": "Relying party refused"})",
       "Relying party refused"},
      {"no description", 1002, R"({"errorDescription": null})", L("_UNKNOW_")},
      {"no method", 0, R"({"errorDescription": "Success"})", L("_UNSUPPORT_OTP_")},
      {"lower-case none", 0, R"({"twoFactorMethod": "none"})", L("_UNSUPPORT_OTP_")},
      {"unknown method", 0, R"({"twoFactorMethod": "SMS"})", L("_UNSUPPORT_OTP_")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inject("auth/preLogin", c.error, c.fields);
    alerts.answer(kFirst);
    // shown keeps alerts from earlier cases, so each case counts only the alerts added after this
    // point.
    const size_t before = alerts.shown().size();
    login("someone");
    ASSERT_EQ(alerts.shown().size(), before + 1);
    const AlertRecord& alert = alerts.shown().back();
    EXPECT_EQ(alert.messageText, c.expected);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{L("_BTN_OK_")});
    EXPECT_TRUE(window().isWindowVisible());
  }
  // The numbers are in the texts.
  EXPECT_NE(alerts.shown()[0].messageText.find('2'), std::string::npos);
  EXPECT_NE(alerts.shown()[1].messageText.find("240"), std::string::npos);
  // No case may go on to the login request.
  EXPECT_TRUE(requestsTo(sim, "auth/login").empty());
}

TEST_F(PreLoginTest, AnswerThatIsNotJsonIsShownAndTheWindowStays) {
  InjectedFailure failure;
  failure.endpoint = "auth/preLogin";
  // A body that is not JSON must still give exactly one alert, with a non-empty message and a
  // single button.
  failure.malformedBody = true;
  sim.injectFailure(failure);
  alerts.answer(kFirst);
  login("someone");
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_FALSE(alerts.shown()[0].messageText.empty());
  EXPECT_EQ(alerts.shown()[0].buttons.size(), 1u);
  EXPECT_TRUE(window().isWindowVisible());
}

TEST_F(PreLoginTest, RejectedCallShowsNoAlert) {
  InjectedFailure failure;
  failure.endpoint = "auth/preLogin";
  // With HTTP 500 there is no alert at all. Nothing is queued, so login() returns without waiting,
  // and the request must have been sent only once.
  failure.httpStatus = 500;
  sim.injectFailure(failure);
  login("someone");
  EXPECT_EQ(requestsTo(sim, "auth/preLogin").size(), 1u);
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_TRUE(window().isWindowVisible());
}

// --- The sheets' buttons ---

// Types `password` into the sheet's field.
std::function<void(appkit::Alert&)> typePassword(std::string password) {
  // The password is captured by value, because the callback runs after typePassword has returned.
  return [password](appkit::Alert& alert) {
    ASSERT_EQ(alert.accessoryFields().size(), 1u);
    alert.accessoryFields()[0]->setText(QString::fromStdString(password));
  };
}

TEST_F(PreLoginTest, EmptyPasswordAsksForOneAndStartsNoLogin) {
  for (const char* user : {demo::kUser, demo2::kUser}) {
    SCOPED_TRACE(user);
    // Answers are used in queue order: first the sheet's OK with an empty password, then the
    // message that asks for one.
    alerts.answer(kFirst, typePassword(""));  // the sheet's OK
    alerts.answer(kFirst);                    // the message
    login(user);
    EXPECT_EQ(alerts.shown().back().informativeText, L("_ENTER_USERPW_"));
    EXPECT_TRUE(requestsTo(sim, "auth/login").empty());
    EXPECT_TRUE(window().isWindowVisible());
  }
}

// The login that a sheet's button started, told by its request: the decoded "Basic" part and
// whether it waits for the mobile application.
struct LoginSeen {
  std::string basic;
  bool mobileApp = false;
};

LoginSeen loginRequest(SimulatedService& sim) {
  const auto logins = requestsTo(sim, "auth/login");
  // Only a wrong count of logins reports a failure here. The other mismatches return an empty
  // LoginSeen, and the caller's field comparisons fail on it.
  if (logins.size() != 1u) {
    ADD_FAILURE() << logins.size() << " logins";
    return {};
  }
  const auto authorization = headerValues(logins[0], "Authorization");
  if (authorization.size() != 1u) return {};
  const std::string& value = authorization[0];
  const size_t basic = value.find(", Basic ");
  if (basic == std::string::npos) return {};
  const QByteArray decoded =
      QByteArray::fromBase64(QByteArray::fromStdString(value.substr(basic + 8)));
  return {decoded.toStdString(),
          web::json::value::parse(logins[0].body).has_field("zeqNotification")};
}

TEST_F(PreLoginTest, SheetButtonsStartTheirLoginAndCloseTheWindow) {
  struct Case {
    const char* name;
    const char* user;
    int button;
    std::string password;
    std::string basic;
    bool mobileApp;
  };
  // The password button sends type, name and password. The mobile-app button sends an empty
  // password even when one was typed, and waits for the app. The two-factor OK sends the password
  // and also waits.
  const std::vector<Case> cases{
      {"password", demo::kUser, kFirst, "pw 1", "USERNAME:demo:pw 1", false},
      {"use the mobile app", demo::kUser, kFirst + 1, "typed", "USERNAME:demo:", true},
      {"two-factor", demo2::kUser, kFirst, "pw 2", "USERNAME:demo2:pw 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's window has closed, so dlg is reset to make window() build a new one. The
    // log is cleared so that loginRequest sees only this case's login.
    dlg.reset();
    sim.clearLog();
    // The login itself is refused at once: what is tested is the window's hand-over.
    inject("auth/login", 3000, R"({"remainingCounter": 4})");
    alerts.answer(c.button, typePassword(c.password));
    alerts.answer(kFirst);  // the login's own message about the refusal
    login(c.user);
    // The window must hide once a sheet button hands over to the login, even though the injected
    // refusal ends that login.
    EXPECT_TRUE(processEventsUntil([&] { return !window().isWindowVisible(); }));
    const LoginSeen seen = loginRequest(sim);
    EXPECT_EQ(seen.basic, c.basic);
    EXPECT_EQ(seen.mobileApp, c.mobileApp);
  }
}

TEST_F(PreLoginTest, ForgotPasswordButtonStartsNoLogin) {
  // The password sheet's third button is Forgot password, and the password typed into the field
  // must not start a login.
  alerts.answer(kFirst + 2, typePassword("pw"));
  alerts.answer(kFirst);  // Cancel in the forgot-password question
  login(demo::kUser);
  EXPECT_EQ(alerts.shown().back().messageText, L("_FORGOTPW_MSG_"));
  EXPECT_TRUE(requestsTo(sim, "auth/login").empty());
  EXPECT_TRUE(window().isWindowVisible());
}

}  // namespace
