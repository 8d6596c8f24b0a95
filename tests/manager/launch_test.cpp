// The manager's launch: login items, status item and menu, start message, first window; the
// launcher that started the manager is told to quit instead of being registered again.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <filesystem>
#include <fstream>

#include "login/Loginv2dlg.h"
#include "manager/manager_test_support.h"
#include "platform/appkit/status_item.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"
#include "platform/servicemanagement/login_items.h"
#include "session/token_registration.h"

extern char** environ;

namespace {

using manager_test::AlertAnswers;
using manager_test::L;
using manager_test::ManagerTest;
using manager_test::processEventsUntil;
using manager_test::processPendingEvents;

class LaunchTest : public ManagerTest {};

TEST_F(LaunchTest, FirstLaunchRegistersBothLoginItemsAndOpensTheLoginWindow) {
  ASSERT_FALSE(foundation::workspace::isApplicationRunning(kHelperBundleID));
  ASSERT_FALSE(foundation::workspace::isApplicationRunning(kNotifyBundleID));
  manager_test::PostedNotifications start("QeltTokenNotify");
  AlertAnswers alerts;  // none expected
  // The menu and the start message are made before the stored configuration (Vietnamese by
  // default) sets the interface language.
  const std::string startText = L("_QELT_START_");
  ASSERT_FALSE(startText.empty());
  struct Row {
    std::string title;
    std::string key;
    bool enabled;
  };
  const std::vector<Row> expected{{L("_MENU_DASHBOARD_"), "D", false},
                                  {L("_MENU_LOGIN_"), "I", true},
                                  {"", "", true},
                                  {L("_MENU_ABOUT_"), "A", true},
                                  {"", "", true},
                                  {L("_MENU_QUIT_"), "Q", true}};

  delegate().applicationDidFinishLaunching();

  for (const char* identifier : {kHelperBundleID, kNotifyBundleID}) {
    const std::string entry = loginItemPath(identifier);
    EXPECT_EQ(entry.rfind(env.configHome() + "/autostart/", 0), 0u) << entry;
    EXPECT_TRUE(std::filesystem::exists(entry)) << entry;
  }
  EXPECT_TRUE(start.received(startText));

  appkit::StatusItem* status = delegate().statusItem();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->trayIcon()->toolTip().toStdString(), "Qeltkit");
  EXPECT_FALSE(status->trayIcon()->icon().isNull());
  ASSERT_EQ(status->menu(), delegate().QeltMenu());

  const auto& items = delegate().QeltMenu()->items();
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->isSeparatorItem(), expected[i].title.empty());
    if (items[i]->isSeparatorItem()) continue;
    EXPECT_EQ(items[i]->title(), expected[i].title);
    EXPECT_EQ(items[i]->keyEquivalent(), expected[i].key);
    EXPECT_EQ(items[i]->isEnabled(), expected[i].enabled);
  }
  // The items' titles in the menu font of 14 points.
  QMenu* menu = delegate().QeltMenu()->qmenu();
  EXPECT_EQ(menu->font().pointSize(), 14);
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) {
      EXPECT_EQ(action->font().resolve(menu->font()).pointSize(), 14)
          << action->text().toStdString();
    }
  EXPECT_FALSE(delegate().logined());
  manager_test::saveScreenshot(menu, "status_menu");

  processPendingEvents();
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());
  manager_test::saveScreenshot(dlgLoginv2->window(), "launch_login_window");
  EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(LaunchTest, ALoginItemThatCannotBeWrittenIsToldAndTheLaunchGoesOn) {
  // A file where the autostart folder belongs: no entry can be written.
  qelt_test::IsolatedEnvironment::writeFile(env.configHome() + "/autostart", "");
  AlertAnswers alerts;
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& a) {
    manager_test::saveScreenshot(a.window(), "login_item_error");
  });
  alerts.answer(appkit::kAlertFirstButtonReturn);

  delegate().applicationDidFinishLaunching();

  ASSERT_EQ(alerts.shown().size(), 2u);
  const char* informative[] = {"Couldn't add Helper App to launch at login item list.",
                               "Couldn't add Notify App to launch at login item list."};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(alerts.shown()[i].messageText, "Qeltkit - Error information");
    EXPECT_EQ(alerts.shown()[i].informativeText, informative[i]);
    EXPECT_EQ(alerts.shown()[i].buttons, std::vector<std::string>{"OK"});
  }
  processPendingEvents();
  ASSERT_TRUE(dlgLoginv2);
  EXPECT_TRUE(dlgLoginv2->isWindowVisible());
}

TEST_F(LaunchTest, TheRunningLauncherIsToldToQuitAndNotRegisteredAgain) {
  // The launcher runs from a bundle of its own whose stand-in manager does nothing.
  const std::filesystem::path bundle = env.root() + "/launcher-bundle";
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "QeltManager") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bundle / "QeltManager", std::filesystem::perms::owner_all);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("QELTKIT_BUNDLE_DIR=", 0) != 0) environment.emplace_back(*e);
  environment.push_back("QELTKIT_BUNDLE_DIR=" + bundle.string());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QELTKIT_HELPER_PROGRAM), nullptr};
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, QELTKIT_HELPER_PROGRAM, nullptr, nullptr, argv, envp.data()), 0);
  bool reaped = false;
  auto exited = [&] {
    int status = 0;
    if (!reaped && waitpid(helper, &status, WNOHANG) == helper) reaped = true;
    return reaped;
  };
  // Waits for conditions: a sanitized launcher starts and ends (its leak check) slowly on a busy
  // machine, and one never told to quit never ends.
  ASSERT_TRUE(foundation::workspace::waitForApplication(kHelperBundleID, std::chrono::seconds(30)));

  AlertAnswers alerts;  // none expected
  delegate().applicationDidFinishLaunching();

  EXPECT_TRUE(processEventsUntil(exited, std::chrono::seconds(60)));
  EXPECT_FALSE(std::filesystem::exists(loginItemPath(kHelperBundleID)));
  EXPECT_TRUE(std::filesystem::exists(loginItemPath(kNotifyBundleID)));
  if (!reaped) {
    kill(helper, SIGTERM);
    waitpid(helper, nullptr, 0);
  }
}

TEST_F(LaunchTest, TheProgramEndedBySigtermRemovesTheToken) {
  // A token the launch finds is one left behind: it goes first. The one registered afterwards
  // stands for the running manager's own.
  ASSERT_EQ(token_registration::registerTokenConfiguration({}, nullptr),
            token_registration::RegistrationResult::registered);
  TKTokenDriverConfiguration driver(token_registration::kDriverClassID);
  const std::string program = foundation::bundleDirectory() + "/QeltManager";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t manager = -1;
  ASSERT_EQ(posix_spawn(&manager, program.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(
      foundation::workspace::waitForApplication(kManagerBundleID, std::chrono::seconds(20)));
  EXPECT_TRUE(processEventsUntil([&] { return driver.tokenConfigurations().empty(); },
                                 std::chrono::seconds(20)));
  ASSERT_EQ(token_registration::registerTokenConfiguration({}, nullptr),
            token_registration::RegistrationResult::registered);

  kill(manager, SIGTERM);
  int status = -1;
  ASSERT_EQ(waitpid(manager, &status, 0), manager);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(driver.tokenConfigurations().empty());
  // The notification application that the program's login item names was not started by it.
  EXPECT_FALSE(foundation::workspace::isApplicationRunning(kNotifyBundleID));
}

}  // namespace
