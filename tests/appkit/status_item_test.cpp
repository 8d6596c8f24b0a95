// The status item's menu: items put in and taken out at an index (the Qt menu follows), the
// validator run each time before the menu opens, key equivalents and the items' font.
#include "platform/appkit/status_item.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "appkit/screenshot.h"

namespace {

using appkit::MenuItem;

// Reads the model's items, writing separators as "-".
std::vector<std::string> titlesOf(const appkit::Menu& menu) {
  std::vector<std::string> titles;
  for (const auto& item : menu.items())
    titles.push_back(item->isSeparatorItem() ? "-" : item->title());
  return titles;
}

// Reads the actions of the Qt menu. Comparing this with titlesOf shows whether the shown menu
// follows the model.
std::vector<std::string> shownTitlesOf(const appkit::Menu& menu) {
  std::vector<std::string> titles;
  for (QAction* action : menu.qmenu()->actions())
    titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return titles;
}

// The status menu as the manager builds it, with a login state the validator reads.
class StatusMenuTest : public ::testing::Test {
 protected:
  // Starts in the logged-out state: logout is created but not added, so only "Log in" is in the
  // menu. The validator enables "Log in" while logged out, and "Log out" and "Dashboard" while
  // logged in. It always enables "About Qeltkit" and "Quit" and rejects any other title.
  StatusMenuTest() : menu("Qeltkit") {
    dashboard = std::make_shared<MenuItem>(
        "Dashboard", [this] { ++dashboardClicks; }, "D");
    login = std::make_shared<MenuItem>("Log in", nullptr, "I");
    logout = std::make_shared<MenuItem>("Log out", nullptr, "O");
    menu.addItem(dashboard);
    menu.addItem(login);
    menu.addItem(MenuItem::separatorItem());
    menu.addItem(std::make_shared<MenuItem>("About Qeltkit", nullptr, "A"));
    menu.addItem(MenuItem::separatorItem());
    menu.addItem(std::make_shared<MenuItem>("Quit", nullptr, "Q"));
    menu.setValidator([this](const MenuItem& item) {
      ++validations;
      if (item.title() == "Log in") return !logined;
      if (item.title() == "Log out" || item.title() == "Dashboard") return logined;
      return item.title() == "About Qeltkit" || item.title() == "Quit";
    });
  }

  // Swaps `out` for `in` at the index `out` has.
  void swapItems(const std::shared_ptr<MenuItem>& out, const std::shared_ptr<MenuItem>& in) {
    // The index is read before the removal, so `in` lands exactly where `out` was. If `out` is
    // missing, ASSERT_GE returns from this void helper and the menu is left untouched.
    const int index = menu.indexOfItem(out.get());
    ASSERT_GE(index, 0);
    menu.removeItemAtIndex(index);
    menu.insertItem(in, index);
  }

  void openAndClose() {
    // Opening the menu is what triggers validation. Waiting for exposure makes sure the menu
    // really opened before it is hidden.
    menu.qmenu()->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.qmenu()));
    menu.qmenu()->hide();
  }

  appkit::Menu menu;
  std::shared_ptr<MenuItem> dashboard, login, logout;
  bool logined = false;
  int validations = 0;
  int dashboardClicks = 0;
};

// The two layouts differ only at index 1, so a swap must not move any other item.
TEST_F(StatusMenuTest, LoginAndLogoutItemsSwapAtTheSameIndex) {
  const std::vector<std::string> loggedOut{"Dashboard",     "Log in", "-",
                                           "About Qeltkit", "-",      "Quit"};
  const std::vector<std::string> loggedIn{"Dashboard",     "Log out", "-",
                                          "About Qeltkit", "-",       "Quit"};
  EXPECT_EQ(titlesOf(menu), loggedOut);
  EXPECT_EQ(menu.indexOfItem(logout.get()), -1);

  swapItems(login, logout);
  EXPECT_EQ(titlesOf(menu), loggedIn);
  EXPECT_EQ(shownTitlesOf(menu), loggedIn);
  EXPECT_EQ(menu.indexOfItem(login.get()), -1);

  swapItems(logout, login);  // a removed item can come back
  EXPECT_EQ(titlesOf(menu), loggedOut);
  EXPECT_EQ(shownTitlesOf(menu), loggedOut);

  // Neither call may change the model or the shown actions.
  menu.insertItem(login, 0);   // already in the menu: ignored
  menu.removeItemAtIndex(42);  // no such index: ignored
  EXPECT_EQ(shownTitlesOf(menu), loggedOut);
}

TEST_F(StatusMenuTest, ValidatorDecidesTheEnabledItemsEachTimeBeforeTheMenuOpens) {
  struct Case {
    bool logined;
    std::map<std::string, bool> enabled;
  };
  // The third case returns to logged out. This shows the validator runs again on each opening, so
  // enabled states do not stick from the previous case.
  const Case cases[] = {
      {false, {{"Dashboard", false}, {"Log in", true}, {"About Qeltkit", true}, {"Quit", true}}},
      {true, {{"Dashboard", true}, {"Log out", true}, {"About Qeltkit", true}, {"Quit", true}}},
      {false, {{"Dashboard", false}, {"Log in", true}, {"About Qeltkit", true}, {"Quit", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logined ? "logged in" : "logged out");
    logined = c.logined;
    // Swaps only when the needed item is absent, so consecutive cases in the same state do not
    // swap twice.
    if (c.logined && menu.indexOfItem(logout.get()) < 0) swapItems(login, logout);
    if (!c.logined && menu.indexOfItem(login.get()) < 0) swapItems(logout, login);
    const int before = validations;
    openAndClose();
    EXPECT_GT(validations, before);
    for (QAction* action : menu.qmenu()->actions()) {
      if (action->isSeparator()) continue;
      const auto expected = c.enabled.find(action->text().toStdString());
      // Every non-separator action must appear in the case's map. A shown item that should not be
      // there, such as "Log out" while logged out, fails here.
      ASSERT_NE(expected, c.enabled.end()) << action->text().toStdString();
      EXPECT_EQ(action->isEnabled(), expected->second) << action->text().toStdString();
    }
  }

  logined = false;
  // update() runs the validator without opening the menu. performAction on the item that is now
  // disabled must not call its action.
  menu.update();
  EXPECT_FALSE(dashboard->isEnabled());
  dashboard->performAction();  // disabled: nothing happens
  EXPECT_EQ(dashboardClicks, 0);

  logined = true;
  menu.update();
  // Dashboard sits at index 0, and the update just before enabled it, so the trigger reaches its
  // action once.
  menu.qmenu()->actions().at(0)->trigger();  // a click on the shown item
  EXPECT_EQ(dashboardClicks, 1);
}

TEST_F(StatusMenuTest, ItemsShowTheirKeyEquivalentInFourteenPointText) {
  // Each single-letter key equivalent shows as Ctrl+Shift plus that letter; for example "D"
  // becomes Ctrl+Shift+D. "Log out" is not in the menu at this point, so it has no entry, and at()
  // would throw for any unexpected title.
  const std::map<std::string, QKeySequence> shortcuts{
      {"Dashboard", QKeySequence("Ctrl+Shift+D")},
      {"Log in", QKeySequence("Ctrl+Shift+I")},
      {"About Qeltkit", QKeySequence("Ctrl+Shift+A")},
      {"Quit", QKeySequence("Ctrl+Shift+Q")}};
  for (QAction* action : menu.qmenu()->actions()) {
    if (action->isSeparator()) continue;
    EXPECT_EQ(action->shortcut(), shortcuts.at(action->text().toStdString()));
    EXPECT_EQ(action->font().pointSize(), 14);
  }
  EXPECT_EQ(menu.qmenu()->title(), "Qeltkit");

  menu.qmenu()->popup(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.qmenu()));
  saveScreenshot(menu.qmenu(), "status_menu_logged_out");
  menu.qmenu()->hide();
}

// setMenu hands the menu's QMenu to the tray icon as its context menu, and setToolTip passes
// straight through to the icon.
TEST_F(StatusMenuTest, StatusItemShowsTheMenuAndToolTip) {
  appkit::StatusItem item;
  item.setToolTip("Qeltkit");
  item.setMenu(&menu);
  EXPECT_EQ(item.menu(), &menu);
  EXPECT_EQ(item.trayIcon()->contextMenu(), menu.qmenu());
  EXPECT_EQ(item.trayIcon()->toolTip(), "Qeltkit");
}

}  // namespace
