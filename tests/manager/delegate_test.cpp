// The delegate's status menu, window switching, logout and quit.
#include <QEvent>
#include <QWidget>
#include <filesystem>

#include "Utils/config_file.h"
#include "dashboard/Aboutdlg.h"
#include "dashboard/Dashboarddlg.h"
#include "login/Logindlg.h"
#include "login/Loginv2dlg.h"
#include "manager/manager_test_support.h"
#include "platform/appkit/status_item.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/strings.h"
#include "session/token_registration.h"

namespace {

using manager_test::AlertAnswers;
using manager_test::L;
using manager_test::ManagerTest;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;

// Records the order in which watched windows are hidden.
class HideRecorder : public QObject {
 public:
  // Installs the recorder as an event filter on the window itself, so each hide of that window is
  // logged under the given name.
  void watch(QWidget* window, const std::string& name) {
    names_[window] = name;
    window->installEventFilter(this);
  }
  const std::vector<std::string>& hidden() const { return hidden_; }

 protected:
  // Returns false so the event still reaches the window, and records only Hide events.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Hide) hidden_.push_back(names_[object]);
    return false;
  }

 private:
  std::map<QObject*, std::string> names_;
  std::vector<std::string> hidden_;
};

// Separator items become "-", so a whole menu layout can be compared as one vector, as the logout
// test does.
std::vector<std::string> menuTitles(const appkit::Menu& menu) {
  std::vector<std::string> titles;
  for (const auto& item : menu.items())
    titles.push_back(item->isSeparatorItem() ? "-" : item->title());
  return titles;
}

class DelegateTest : public ManagerTest {};

TEST_F(DelegateTest, MenuItemsAreEnabledByTitleAndSessionState) {
  struct Case {
    std::string title;
    bool loggedOut;
    bool loggedIn;
  };
  // Each case lists whether the item is enabled when logged out and when logged in; an unknown
  // title and an empty title are disabled in both states.
  const std::vector<Case> cases{
      {L("_MENU_LOGIN_"), true, false},
      {L("_MENU_LOGOUT_"), false, true},
      {L("_MENU_DASHBOARD_"), false, true},
      {L("_MENU_ABOUT_"), true, true},
      {L("_MENU_QUIT_"), true, true},
      {"Preferences", false, false},
      {"", false, false},
  };
  for (const bool loggedIn : {false, true}) {
    AppDelegateTestAccess::setLogined(delegate(), loggedIn);
    for (const Case& c : cases) {
      // The action is empty, since only the title and the session state decide the result.
      const appkit::MenuItem item(
          c.title, [] {}, "");
      EXPECT_EQ(delegate().validateMenuItem(item), loggedIn ? c.loggedIn : c.loggedOut)
          << "'" << c.title << "' logged in: " << loggedIn;
    }
  }
}

// Opens all four windows, then runs `action` and returns the order in which they were hidden.
struct SwitchCase {
  const char* action;
  // The order of the Hide events across all four watched windows, the replaced one included.
  std::vector<std::string> closeOrder;
};
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.action; }

class WindowSwitchTest : public ManagerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(WindowSwitchTest, ClosesTheVisibleWindowsInOrderAndReplacesItsController) {
  dlgDashboard = new Dashboarddlg();
  dlgLoginv2 = new Loginv2dlg();
  dlgLogin = new Logindlg();  // the older login window: nothing in the manager opens it
  dlgAbout = new Aboutdlg();
  HideRecorder recorder;
  recorder.watch(dlgDashboard->window(), "dashboard");
  recorder.watch(dlgLoginv2->window(), "login");
  recorder.watch(dlgLogin->window(), "older login");
  recorder.watch(dlgAbout->window(), "about");
  // All four windows are shown, with about last and therefore in front.
  dlgDashboard->makeKeyAndOrderFront();
  dlgLoginv2->makeKeyAndOrderFront();
  dlgLogin->makeKeyAndOrderFront();
  dlgAbout->makeKeyAndOrderFront();
  // Kept as QPointers so that a deleted controller reads as null in the loop below.
  QPointer<appkit::WindowController> previous[] = {dlgDashboard.data(), dlgLoginv2.data(),
                                                   dlgLogin.data(), dlgAbout.data()};

  const std::string action = GetParam().action;
  QPointer<appkit::WindowController> before;
  if (action == "dashboard") {
    before = dlgDashboard.data();
    delegate().dashboardQelt();
  } else if (action == "login") {
    before = dlgLoginv2.data();
    delegate().loginQelt();
  } else {
    before = dlgAbout.data();
    delegate().aboutQelt();
  }
  // Every action hides all four windows; for "dashboard" the others go first (about, older login,
  // login) and the dashboard itself last.
  EXPECT_EQ(recorder.hidden(), GetParam().closeOrder);

  appkit::WindowController* fresh =
      action == "dashboard" ? static_cast<appkit::WindowController*>(dlgDashboard.data())
      : action == "login"   ? static_cast<appkit::WindowController*>(dlgLoginv2.data())
                            : static_cast<appkit::WindowController*>(dlgAbout.data());
  ASSERT_NE(fresh, nullptr);
  // The action creates a new controller instead of reusing the open one.
  EXPECT_NE(fresh, before.data());
  // The new window comes to the front only on a later turn of the event loop.
  EXPECT_FALSE(fresh->isWindowVisible());
  processPendingEvents();
  EXPECT_TRUE(fresh->isWindowVisible());
  // The replaced controller is released; the other kinds' controllers stay (hidden).
  EXPECT_TRUE(before.isNull());
  for (const auto& controller : previous) {
    if (controller && controller != before) {
      EXPECT_FALSE(controller->isWindowVisible());
    }
  }
  manager_test::saveScreenshot(fresh->window(), QString::fromStdString("switch_to_" + action));
}

INSTANTIATE_TEST_SUITE_P(
    Manager, WindowSwitchTest,
    ::testing::Values(SwitchCase{"dashboard", {"about", "older login", "login", "dashboard"}},
                      SwitchCase{"login", {"about", "dashboard", "older login", "login"}},
                      SwitchCase{"about", {"older login", "login", "about", "dashboard"}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
      // The action strings are already valid test names, so no characters need replacing.
      return std::string(info.param.action);
    });

TEST_F(DelegateTest, BringToFrontShowsTheControllerCurrentWhenItRuns) {
  delegate().loginQelt();
  QPointer<Loginv2dlg> first = dlgLoginv2.data();
  bool firstShown = false;
  // Local filter that sets the flag on the first window's Show event, to prove that window is
  // never shown.
  struct ShowFlag : QObject {
    bool* flag;
    explicit ShowFlag(bool* f) : flag(f) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) *flag = true;
      return false;
    }
  } filter(&firstShown);
  first->window()->installEventFilter(&filter);

  // A second open before the first one's bring-to-front ran: both queued operations show the
  // second controller; the first is released without ever being shown.
  delegate().loginQelt();
  QPointer<Loginv2dlg> second = dlgLoginv2.data();
  // The second open replaced the controller before any queued bring-to-front had run.
  ASSERT_NE(first.data(), second.data());
  processPendingEvents();
  EXPECT_TRUE(first.isNull());
  EXPECT_FALSE(firstShown);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->isWindowVisible());
}

class SessionTest : public ManagerTest {
 protected:
  // A stored session with a registered token, as after a login; the menu shows logout.
  void SetUp() override {
    AlertAnswers none;
    // The launch builds the status menu; the session stored after it only shapes what the tests
    // read back.
    delegate().applicationDidFinishLaunching();
    processPendingEvents();
    cfgInfo._rest.accessToken = "access-token-1";
    cfgInfo._rest.refreshToken = "refresh-token-1";
    cfgInfo._cache.requireLogin = false;
    ASSERT_TRUE(saveConfig(serviceInfoToJson(cfgInfo).serialize()));
    // Registers one token configuration directly, so the tests can count it before and after.
    ASSERT_EQ(token_registration::registerTokenConfiguration({}, nullptr),
              token_registration::RegistrationResult::registered);
    AppDelegateTestAccess::setLogined(delegate(), true);
  }
  // The menu was built in English, the language of a fresh environment, before the stored
  // configuration switched the interface to Vietnamese.
  static std::string menuText(const char* key) { return foundation::localizedString(key, "en"); }
  // Counts the configurations stored under the driver class; 1 after SetUp.
  static size_t tokenConfigurations() {
    return TKTokenDriverConfiguration(token_registration::kDriverClassID)
        .tokenConfigurations()
        .size();
  }
};

TEST_F(SessionTest, LogoutRemovesTheTokenKeepsTheTokensAndAsksForALogin) {
  ASSERT_EQ(tokenConfigurations(), 1u);
  // Index 1 of the menu is the logout item while logged in, and the login item after logout.
  EXPECT_EQ(menuTitles(*delegate().QeltMenu())[1], menuText("_MENU_LOGOUT_"));
  manager_test::PostedNotifications notifications("QeltTokenNotify");

  delegate().logoutQelt();

  EXPECT_EQ(tokenConfigurations(), 0u);
  EXPECT_TRUE(notifications.received(std::string("Logout finished")));
  EXPECT_FALSE(delegate().logined());
  // After logout the menu reads dashboard, login, separator, about, separator, quit.
  EXPECT_EQ(menuTitles(*delegate().QeltMenu()),
            (std::vector<std::string>{menuText("_MENU_DASHBOARD_"), menuText("_MENU_LOGIN_"), "-",
                                      menuText("_MENU_ABOUT_"), "-", menuText("_MENU_QUIT_")}));
  ServiceInfo stored;
  ASSERT_TRUE(loadConfig(stored));
  EXPECT_TRUE(stored._cache.requireLogin);
  // Logout keeps both stored tokens and only marks the file as requiring a login.
  EXPECT_EQ(stored._rest.accessToken, "access-token-1");
  EXPECT_EQ(stored._rest.refreshToken, "refresh-token-1");
  processPendingEvents();
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());

  // A second logout while logged out leaves the menu as it is (one login item, no logout item).
  delegate().logoutQelt();
  EXPECT_EQ(menuTitles(*delegate().QeltMenu())[1], menuText("_MENU_LOGIN_"));
  EXPECT_EQ(delegate().QeltMenu()->items().size(), 6u);
}

TEST_F(SessionTest, QuitAsksFirstAndRemovesTheTokenOnlyWhenConfirmed) {
  AlertAnswers alerts;
  // The buttons are Cancel then OK, so answering the first button cancels the quit and the token
  // configuration stays.
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& a) {
    manager_test::saveScreenshot(a.window(), "quit_question");
  });
  delegate().quitQelt();
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].messageText, L("_QELT_QUIT_"));
  EXPECT_EQ(alerts.shown()[0].buttons,
            (std::vector<std::string>{L("_BTN_CANCEL_"), L("_BTN_OK_")}));
  EXPECT_EQ(tokenConfigurations(), 1u);

  // The second button is OK: the quit goes ahead and the token configuration is removed.
  alerts.answer(appkit::kAlertFirstButtonReturn + 1);
  delegate().quitQelt();
  EXPECT_EQ(alerts.shown().size(), 2u);
  EXPECT_EQ(tokenConfigurations(), 0u);
}

}  // namespace
