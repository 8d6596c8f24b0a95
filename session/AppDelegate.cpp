// Start-up, status menu, window switching, logout, quit and shut-down of the manager.
#include "session/AppDelegate.h"

#include <QCoreApplication>
#include <QFont>
#include <QMenu>
#include <ctime>
#include <functional>

#include "Utils/config_file.h"
#include "Utils/config_lock.h"
#include "Utils/rest_call.h"
#include "dashboard/Aboutdlg.h"
#include "dashboard/Dashboarddlg.h"
#include "login/Logindlg.h"
#include "login/Loginv2dlg.h"
#include "login/PINdlg.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/status_item.h"
#include "platform/appkit/window_controller.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"
#include "platform/servicemanagement/login_items.h"
#include "session/flow_support.h"
#include "session/launch_decision.h"
#include "session/local_wait.h"
#include "session/token_registration.h"

ServiceInfo cfgInfo;

QPointer<Loginv2dlg> dlgLoginv2;
QPointer<Dashboarddlg> dlgDashboard;
QPointer<Aboutdlg> dlgAbout;

namespace {

AppDelegate* g_sharedAppDelegate = nullptr;

std::string L(const std::string& key) { return foundation::localizedString(key); }

// The alert of a login item that could not be registered; the launch goes on after it. A
// quitting application shows none.
void showLoginItemError(const std::string& informativeText) {
  if (applicationQuitting()) return;
  appkit::Alert alert;
  alert.messageText = "Qeltkit - Error information";
  alert.informativeText = informativeText;
  alert.addButton("OK");
  alert.runModal();
}

// Hides the controller's window when it is visible; the controller stays.
template <typename Controller>
void closeVisible(const QPointer<Controller>& controller) {
  if (controller && controller->isWindowVisible()) controller->close();
}

// Makes `fresh` the current controller of its kind and releases the previous one.
template <typename Controller>
void replaceController(QPointer<Controller>& current, Controller* fresh) {
  Controller* previous = current.data();
  current = fresh;
  if (previous != nullptr) previous->deleteLater();
}

// Brings the window of whichever controller is current when the queued operation runs to the
// front and makes it the active window.
template <typename Controller>
void bringToFrontLater(const QPointer<Controller>& current) {
  appkit::queueOnMain([&current] {
    if (current) current->makeKeyAndOrderFront();
  });
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), menuLanguage_(foundation::interfaceLanguage()) {
  g_sharedAppDelegate = this;
  resetApplicationQuit();
  // The token's driver is the module installed beside the manager in the bundle.
  TKTokenDriverConfiguration::registerInstalledDriver(
      token_registration::kDriverClassID, "QeltToken.so", foundation::bundleDirectory());
  // The configuration file's waits end, and it is written no more, once the application quits.
  setConfigQuitCheck(&applicationQuitting);
  // Transport errors of the REST calls reach the user through the notification application, as
  // one line (a text with line feeds would be read as another message layout).
  setRestNotificationHandler(
      [](const std::string& text) { AppDelegate::postToNotificationApplication(oneLine(text)); });
}

AppDelegate::~AppDelegate() {
  if (g_sharedAppDelegate == this) {
    setRestNotificationHandler(nullptr);
    setConfigQuitCheck(nullptr);
    g_sharedAppDelegate = nullptr;
  }
  // The windows belong to the application's delegate; they go with it.
  delete dlgLoginv2.data();
  delete dlgDashboard.data();
  delete dlgAbout.data();
  delete dlgLogin.data();
  delete dlgPIN.data();
}

AppDelegate* AppDelegate::sharedAppDelegate() { return g_sharedAppDelegate; }

void AppDelegate::applicationDidFinishLaunching() {
  // 1. Which of our programs run already.
  bool helperRunning = false;
  bool notifyRunning = false;
  for (const std::string& identifier : foundation::workspace::runningApplicationIdentifiers()) {
    if (identifier == kHelperBundleID) helperRunning = true;
    if (identifier == kNotifyBundleID) notifyRunning = true;
  }

  // 2. The launcher started us: it quits on our word and is not registered again this time.
  if (helperRunning) {
    foundation::DistributedNotificationCenter::defaultCenter().postNotification(
        "QELT_TERMINATEHELPER", std::string(kManagerBundleID));
  } else if (!SMLoginItemSetEnabled(kHelperBundleID, true)) {
    showLoginItemError("Couldn't add Helper App to launch at login item list.");
  }

  // 3. The notification application starts with the session from now on.
  if (!notifyRunning && !SMLoginItemSetEnabled(kNotifyBundleID, true))
    showLoginItemError("Couldn't add Notify App to launch at login item list.");
  // A quit while an alert was up ends the launch here.
  if (applicationQuitting()) return;

  // 4. The status item.
  statusItem_ = new appkit::StatusItem(this);
  statusItem_->setImage(foundation::bundleResourcesDirectory() + "/trayicon.png");
  statusItem_->setToolTip("Qeltkit");

  // 5., 6. The menu, logged out.
  setLogined(false);
  buildMenu();

  // 7. Start message; nothing waits for the notification application to listen.
  foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                              L("_QELT_START_"));

  // A token configuration left by an earlier manager that did not shut down (a crash, SIGKILL)
  // would outlive the session this launch finds: only the launch decision registers one again.
  // This program is the only instance (it holds the bus name), so no other manager's token goes.
  token_registration::removeTokenConfigurations();

  // 8., 9. The stored session decides what comes first.
  loadConfig(cfgInfo);
  switch (decideLaunch(cfgInfo, std::time(nullptr))) {
    case LaunchAction::login:
      loginQelt();
      break;
    case LaunchAction::refreshAccessToken:
      process_refreshAccessToken();
      break;
    case LaunchAction::listCredentials:
      process_list();
      break;
  }
}

void AppDelegate::buildMenu() {
  menu_ = new appkit::Menu("Qeltkit", this);
  menuLanguage_ = foundation::interfaceLanguage();
  auto item = [this](const char* key, void (AppDelegate::*action)(QObject*), const char* shortcut) {
    return std::make_shared<appkit::MenuItem>(
        L(key), [this, action] { (this->*action)(nullptr); }, shortcut);
  };
  loginMenu_ = item("_MENU_LOGIN_", &AppDelegate::loginQelt, "I");
  logoutMenu_ = item("_MENU_LOGOUT_", &AppDelegate::logoutQelt, "O");
  menu_->addItem(item("_MENU_DASHBOARD_", &AppDelegate::dashboardQelt, "D"));
  menu_->addItem(loginMenu_);
  menu_->addItem(appkit::MenuItem::separatorItem());
  menu_->addItem(item("_MENU_ABOUT_", &AppDelegate::aboutQelt, "A"));
  menu_->addItem(appkit::MenuItem::separatorItem());
  menu_->addItem(item("_MENU_QUIT_", &AppDelegate::quitQelt, "Q"));

  // The items' texts in the menu-bar font of size 14.
  QFont font = menu_->qmenu()->font();
  font.setPointSize(14);
  menu_->qmenu()->setFont(font);

  menu_->setValidator(
      [this](const appkit::MenuItem& menuItem) { return validateMenuItem(menuItem); });
  menu_->update();
  statusItem_->setMenu(menu_);
}

void AppDelegate::setLogined(bool logined) {
  logined_ = logined;
  if (logined)
    swapMenuItem(loginMenu_, logoutMenu_);
  else
    swapMenuItem(logoutMenu_, loginMenu_);
}

void AppDelegate::swapMenuItem(const std::shared_ptr<appkit::MenuItem>& shown,
                               const std::shared_ptr<appkit::MenuItem>& replacement) {
  if (menu_ == nullptr) return;
  const int index = menu_->indexOfItem(shown.get());
  // Only the item on show is replaced; a menu that already shows the replacement stays.
  if (index < 0) return;
  menu_->removeItemAtIndex(index);
  menu_->insertItem(replacement, index);
  menu_->update();
}

void AppDelegate::dashboardQelt(QObject*) {
  if (applicationQuitting()) return;
  closeVisible(dlgAbout);
  closeVisible(dlgLogin);
  closeVisible(dlgLoginv2);
  closeVisible(dlgDashboard);
  replaceController(dlgDashboard, new Dashboarddlg());
  bringToFrontLater(dlgDashboard);
}

void AppDelegate::loginQelt(QObject*) {
  if (applicationQuitting()) return;
  closeVisible(dlgAbout);
  closeVisible(dlgDashboard);
  closeVisible(dlgLogin);
  closeVisible(dlgLoginv2);
  replaceController(dlgLoginv2, new Loginv2dlg());
  bringToFrontLater(dlgLoginv2);
}

void AppDelegate::aboutQelt(QObject*) {
  if (applicationQuitting()) return;
  closeVisible(dlgLogin);
  closeVisible(dlgLoginv2);
  closeVisible(dlgAbout);
  closeVisible(dlgDashboard);
  replaceController(dlgAbout, new Aboutdlg());
  bringToFrontLater(dlgAbout);
}

void AppDelegate::logoutQelt(QObject*) {
  token_registration::removeTokenConfigurations();
  foundation::DistributedNotificationCenter::defaultCenter().postNotification(
      "QeltTokenNotify", std::string("Logout finished"));
  setLogined(false);
  // The session tokens stay in the file; the next launch asks for a login.
  updateConfig(cfgInfo, [](ServiceInfo& latest) { latest._cache.requireLogin = true; });
  loginQelt();
}

void AppDelegate::quitQelt(QObject*) {
  if (showMsg(L("_QELT_QUIT_"), L("_BTN_CANCEL_")) == appkit::kAlertFirstButtonReturn) return;
  terminate();
}

void AppDelegate::terminate() {
  if (!terminated_) {
    terminated_ = true;
    // Every wait ends and the flow in progress is abandoned, so nothing registers the token
    // again after it is removed here.
    beginApplicationQuit();
    applicationWillTerminate();
  }
  QCoreApplication::quit();
}

bool AppDelegate::validateMenuItem(const appkit::MenuItem& item) const {
  // The titles are compared in the language the menu was built in: loading the configuration
  // may switch the interface language after the menu exists.
  auto text = [this](const char* key) { return foundation::localizedString(key, menuLanguage_); };
  const std::string& title = item.title();
  if (title == text("_MENU_LOGIN_")) return !logined_;
  if (title == text("_MENU_LOGOUT_")) return logined_;
  if (title == text("_MENU_DASHBOARD_")) return logined_;
  if (title == text("_MENU_ABOUT_")) return true;
  if (title == text("_MENU_QUIT_")) return true;
  return false;
}

void AppDelegate::applicationWillTerminate() { token_registration::removeTokenConfigurations(); }
