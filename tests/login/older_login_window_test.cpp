// The older single-tab login window: its set-up in both languages, the preferred-localisation
// table, the login click (empty user name, the pre-login against the simulated service up to the
// registered token), the forgot-password button, and the status menu closing it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/Logindlg.h"
#include "login_test_support.h"
#include "manager/flows_fixture.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace {

using login_test::outlet;
using manager_test::AlertAnswers;
using manager_test::processEventsUntil;
namespace demo = qelt::testing::demo;

// The answer queued for each expected alert, which dismisses it with its first button.
constexpr int kFirst = appkit::kAlertFirstButtonReturn;

// Looks the key up in the localisation the preferred languages currently select, so expected texts
// follow whatever language a test set before building the window.
std::string L(const char* key) { return foundation::localizedString(key); }

// The list is read when a window is built. Because dlg() builds lazily, a test must set it before
// it touches any control.
void setPreferredLanguages(const std::vector<std::string>& languages) {
  foundation::UserDefaults::standard().setStringArray("AppleLanguages", languages);
}

// The window as its layout would create it, held in dlgLogin, against a simulated service.
class OlderLoginWindowTest : public flows_test::FlowsTest {
 protected:
  // Every test starts with English as the preferred interface language, whatever an earlier test
  // left in the defaults.
  OlderLoginWindowTest() {
    setPreferredLanguages({"en"});
    ServiceInfo info;
    info._lang.language = 1033;  // flows that read the file keep the interface in English
    EXPECT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  }

  // Builds the window on the first call and shows it; later calls in the same test return that
  // same window, so its state carries across steps.
  Logindlg& dlg() {
    if (!dlgLogin) {
      dlgLogin = new Logindlg();
      dlgLogin->makeKeyAndOrderFront();
    }
    return *dlgLogin;
  }
  template <typename Widget>
  Widget* control(const char* name) {
    return outlet<Widget>(dlg().window(), name);
  }
  // Types the user name and password and presses Login.
  void login(const std::string& user, const std::string& password) {
    control<QLineEdit>("userName")->setText(QString::fromStdString(user));
    control<QLineEdit>("userPw")->setText(QString::fromStdString(password));
    control<QPushButton>("btnLogin")->click();
  }
};

// Covers the English set-up: every label, button, placeholder and popup against its localisation
// key, the single tab, the user-type selection and the initial focus.
TEST_F(OlderLoginWindowTest, SetUpFillsTextsPopupsAndTheOneTab) {
  Logindlg& window = dlg();
  EXPECT_EQ(window.window()->windowTitle(), "Qeltkit");
  const std::vector<std::pair<const char*, const char*>> labels{{"txtLoginTitle", "_TITLE_LOGIN_"},
                                                                {"txtLanguage", "_TXT_LANG"},
                                                                {"txtUserType", "_TXT_USERTYPE"},
                                                                {"txtUserName", "_TXT_USERNAME"},
                                                                {"txtUserPw", "_TXT_USERPW"}};
  for (const auto& [name, key] : labels) {
    // Checked first so that a missing key can't pass by matching an empty label against an empty
    // lookup.
    ASSERT_FALSE(L(key).empty()) << key;
    EXPECT_EQ(control<QLabel>(name)->text().toStdString(), L(key)) << name;
  }
  const std::vector<std::pair<const char*, const char*>> buttons{
      {"btnForgotPw", "_BTN_FORGOTPW"}, {"btnLogin", "_BTN_LOGIN_"}, {"btnCancel", "_BTN_CLOSE_"}};
  for (const auto& [name, key] : buttons)
    EXPECT_EQ(control<QPushButton>(name)->text().toStdString(), L(key)) << name;
  EXPECT_EQ(control<QLineEdit>("userName")->placeholderText().toStdString(), L("_TXT_USERNAME"));
  EXPECT_EQ(control<QLineEdit>("userPw")->placeholderText().toStdString(), L("_TXT_USERPW"));
  EXPECT_EQ(control<QLineEdit>("userPw")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(control<QLineEdit>("userName")->text().isEmpty());
  EXPECT_TRUE(control<QLineEdit>("userPw")->text().isEmpty());

  auto* tabs = control<QTabWidget>("gbLogin");
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0).toStdString(), L("_GBLOGIN_"));

  auto* languages = control<QComboBox>("cbLanguage");
  ASSERT_EQ(languages->count(), 2);
  EXPECT_EQ(languages->itemText(0).toStdString(), L("EN"));
  EXPECT_EQ(languages->itemText(1).toStdString(), L("VI"));

  auto* userTypes = control<QComboBox>("cbUserType");
  ASSERT_EQ(userTypes->count(), 6);
  for (int i = 0; i < 6; ++i) {
    // Builds the keys in order. For example, i = 0 gives "_USERTYPE_01_" and i = 5 gives
    // "_USERTYPE_06_".
    const std::string key = "_USERTYPE_0" + std::to_string(i + 1) + "_";
    EXPECT_FALSE(L(key.c_str()).empty()) << key;
    EXPECT_EQ(userTypes->itemText(i).toStdString(), L(key.c_str()));
  }
  EXPECT_EQ(window.idxUserType(), 0);
  // In Qt, setCurrentIndex does not emit activated, which fires only on a user choice. The test
  // emits it by hand so the window's handler moves idxUserType to 4.
  userTypes->setCurrentIndex(4);
  emit userTypes->activated(4);
  EXPECT_EQ(window.idxUserType(), 4);
  // Only puts the popup back on its first item. Nothing is emitted, so this checks nothing about
  // idxUserType.
  userTypes->setCurrentIndex(0);
  // The keyboard starts in the user-name field, not on the language popup.
  EXPECT_EQ(window.window()->focusWidget(), control<QLineEdit>("userName"));
  manager_test::saveScreenshot(window.window(), "older_login_window_en");
}

TEST_F(OlderLoginWindowTest, VietnameseWindow) {
  // Set before the first dlg() call, so the window is built with the Vietnamese texts checked
  // below.
  setPreferredLanguages({"vi"});
  EXPECT_EQ(control<QLabel>("txtUserPw")->text().toStdString(),
            foundation::localizedString("_TXT_USERPW", "vi"));
  EXPECT_EQ(control<QPushButton>("btnForgotPw")->text().toStdString(),
            foundation::localizedString("_BTN_FORGOTPW", "vi"));
  EXPECT_NE(foundation::localizedString("_TITLE_LOGIN_", "vi"),
            foundation::localizedString("_TITLE_LOGIN_", "en"));
  // Index 1 is the VI item, following the item order checked in the English set-up.
  EXPECT_EQ(control<QComboBox>("cbLanguage")->currentIndex(), 1);
  manager_test::saveScreenshot(dlg().window(), "older_login_window_vi");
}

TEST_F(OlderLoginWindowTest, FirstPreferredLocalisationPreselectsTheLanguage) {
  // Only the first preferred localisation decides. "vi" and "vi-VN" pick VI (1). "vi-US", "en-VN"
  // (despite "vi" after it), the upper-case "VI" and an empty list all stay on EN (0).
  const std::vector<std::pair<std::vector<std::string>, int>> cases{
      {{"vi-VN", "en"}, 1}, {{"vi"}, 1}, {{"vi-US"}, 0}, {{"en-VN", "vi"}, 0},
      {{"en", "vi"}, 0},    {{"VI"}, 0}, {{}, 0}};
  for (const auto& [languages, expected] : cases) {
    setPreferredLanguages(languages);
    // A local window rather than dlgLogin, so each case is built under its own language list and
    // destroyed at the end of its iteration.
    Logindlg fresh;
    EXPECT_EQ(outlet<QComboBox>(fresh.window(), "cbLanguage")->currentIndex(), expected)
        << (languages.empty() ? "(none)" : languages.front());
    EXPECT_EQ(fresh.idxLang(), expected);
  }
}

TEST_F(OlderLoginWindowTest, EmptyUserNameAsksForOneAndSendsNothing) {
  AlertAnswers alerts;
  alerts.answer(kFirst);
  login("", demo::kPassword);
  // The alert is awaited through the event loop. It counts as handled once its queued answer has
  // been used.
  ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, L("_ENTER_USERNAME_"));
  // The empty user name stops the click before any request reaches the simulated service.
  EXPECT_TRUE(sim->requestLog().empty());
  EXPECT_TRUE(dlg().isWindowVisible());
}

TEST_F(OlderLoginWindowTest, LoginThroughThePreLoginRegistersTheToken) {
  AlertAnswers alerts;  // none expected
  login(demo::kUser, demo::kPassword);
  EXPECT_TRUE(alerts.shown().empty());
  // The pre-login must be the first request of the click, ahead of the login itself.
  const auto paths = endpoints();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "auth/preLogin");
  EXPECT_EQ(bodyOf(requestsTo("auth/preLogin")[0]).at("user").as_string(), demo::kUser);
  const auto logins = requestsTo("auth/login");
  ASSERT_EQ(logins.size(), 1u);
  // The login carries the user type, user name and password, joined by colons.
  EXPECT_EQ(basicTextOf(logins[0]),
            std::string(demo::kUserType) + ":" + demo::kUser + ":" + demo::kPassword);
  const auto items = registeredItems();
  // Empty only if no credential load registered anything, which is why the value is checked before
  // it is dereferenced.
  ASSERT_TRUE(items);
  EXPECT_FALSE(items->empty());
  EXPECT_EQ(dlg().nsUserName(), demo::kUser);
  EXPECT_FALSE(dlg().isWindowVisible());
}

// An empty password is not checked here: the pre-login still goes out (its refusal is shown by
// the pre-login), and the window closes after it.
TEST_F(OlderLoginWindowTest, EmptyPasswordStillRunsThePreLogin) {
  // The pre-login is made to fail with an injected error, so its alert shows, it is answered with
  // the queued first button, and auth/login is never called.
  qelt::testing::InjectedFailure blocked;
  blocked.endpoint = "auth/preLogin";
  blocked.error = 1005;
  blocked.fieldsJson = R"({"tempLockoutDuration": 5})";
  sim->injectFailure(blocked);
  AlertAnswers alerts;
  alerts.answer(kFirst);
  login(demo::kUser, "");
  // Checked at once without pumping events, so the alert must already have been shown and answered
  // while the click ran.
  EXPECT_EQ(alerts.pending(), 0u);
  ASSERT_EQ(requestsTo("auth/preLogin").size(), 1u);
  EXPECT_TRUE(requestsTo("auth/login").empty());
  EXPECT_EQ(dlg().nsUserPw(), "");
  EXPECT_FALSE(dlg().isWindowVisible());
}

TEST_F(OlderLoginWindowTest, ForgotPasswordAsksBeforeResetting) {
  AlertAnswers alerts;
  alerts.answer(kFirst);  // Cancel
  control<QLineEdit>("userName")->setText(demo::kUser);
  control<QPushButton>("btnForgotPw")->click();
  ASSERT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, L("_FORGOTPW_MSG_"));
  // Cancelling the confirmation sends no reset request and leaves the window open.
  EXPECT_TRUE(sim->requestLog().empty());
  EXPECT_TRUE(dlg().isWindowVisible());
}

// The status menu's window actions close a visible older login window.
TEST_F(OlderLoginWindowTest, MenuActionsCloseTheWindow) {
  const std::vector<std::pair<const char*, std::function<void(AppDelegate&)>>> actions{
      {"dashboard", [](AppDelegate& app) { app.dashboardQelt(); }},
      {"login", [](AppDelegate& app) { app.loginQelt(); }},
      {"about", [](AppDelegate& app) { app.aboutQelt(); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // Reopened before each action, since the previous action closed it.
    dlg().makeKeyAndOrderFront();
    ASSERT_TRUE(dlg().isWindowVisible());
    action(delegate());
    EXPECT_FALSE(dlg().isWindowVisible());
  }
}

}  // namespace
