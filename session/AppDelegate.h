#pragma once
// The manager's application delegate: the hub of QeltManager. It owns the status item and its
// menu, decides at launch whether the stored session can be reused, runs the logins, the
// credential list with the token registration and the access-token refresh, opens and replaces
// the manager's windows, and removes the token at logout and quit. Every flow runs on the main
// thread and waits for its request in a local event loop that keeps windows painting but takes
// no user input.
//
// The implementation is split by concern: AppDelegate.cpp (start-up, menu, windows, logout, quit),
// AppDelegate_messages.cpp (alerts and notifications), AppDelegate_credentials.cpp (credential
// list and registration), AppDelegate_refresh.cpp (access-token refresh), AppDelegate_logins.cpp
// (password and mobile-app logins).
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Utils/config_records.h"
#include "Utils/rest_response.h"
#include "platform/ctk/TKTokenKeychainItem.h"

class QWidget;
class Loginv2dlg;
class Dashboarddlg;
class Aboutdlg;
class Logindlg;
class PINdlg;

namespace appkit {
class Menu;
class MenuItem;
class StatusItem;
}  // namespace appkit

// Bundle identifiers of the programs and the token driver's class identifier.
inline constexpr const char* kManagerBundleID = "com.velmora.QeltManager";
inline constexpr const char* kHelperBundleID = "com.velmora.QeltManagerHelper";
inline constexpr const char* kNotifyBundleID = "com.velmora.QeltManagerNotify";

// The current controller of each window kind; opening a window replaces its kind's controller
// (the previous one is released with deleteLater()).
extern QPointer<Loginv2dlg> dlgLoginv2;
extern QPointer<Dashboarddlg> dlgDashboard;
extern QPointer<Aboutdlg> dlgAbout;
// The older login window (created only by its layout; the menu actions close it when visible)
// and the current PIN window of the prompted authorisation.
extern QPointer<Logindlg> dlgLogin;
extern QPointer<PINdlg> dlgPIN;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // The application's delegate (the one constructed by main or by a test); null before that.
  static AppDelegate* sharedAppDelegate();

  // --- Start-up, status menu, windows and shut-down ---
  // Login items, status item and menu, start message, configuration load, session decision.
  void applicationDidFinishLaunching();
  // Removes every token configuration of the driver; nothing else.
  void applicationWillTerminate();

  void dashboardQelt(QObject* sender = nullptr);
  void loginQelt(QObject* sender = nullptr);
  void aboutQelt(QObject* sender = nullptr);
  void logoutQelt(QObject* sender = nullptr);
  // Asks for confirmation, then terminates the application (applicationWillTerminate runs).
  void quitQelt(QObject* sender = nullptr);
  // Enables a status-menu item by its title.
  bool validateMenuItem(const appkit::MenuItem& item) const;
  // Orderly termination: every wait of a flow ends and the flow in progress is abandoned (see
  // session/local_wait.h), applicationWillTerminate runs (once), then the event loop ends. Used
  // by quitQelt and by main for the other ways the application is asked to end.
  void terminate();

  bool logined() const { return logined_; }
  appkit::Menu* QeltMenu() const { return menu_; }
  appkit::StatusItem* statusItem() const { return statusItem_; }

  // --- Alerts and notifications ---
  // Warning alert with an OK button: a sheet on `window` (returns at once), else modal.
  void showMessage(const std::string& text, QWidget* window);
  // Modal question: optional first button, then OK; returns 1000 for the first button.
  int showMsg(const std::string& text, const std::optional<std::string>& firstButton);
  // Hands a text (nil clears the notification application's windows) to QeltManagerNotify,
  // launching it first when it does not run. Safe from any thread.
  void showNotification(const std::optional<std::string>& text);
  // What showNotification does, without a delegate (the REST library's threads call it).
  static void postToNotificationApplication(const std::optional<std::string>& text);
  // Observer of "QeltTokenNotify" that nothing in the manager registers: logs the object.
  void notificationEvent(const std::optional<std::string>& object);

  // --- Credential list and token registration ---
  void process_list();
  void proccess_getCert(Credential credential);
  // Stores a fresh random container name in `container`; returns false.
  bool regCert(std::string derText, std::string* container);
  // Appends the keychain items of cfgInfo's stored certificates.
  void updateAvailableCertificatesInto(TKTokenKeychainItems& items);

  // --- Access-token refresh (launch only) ---
  void process_refreshAccessToken();

  // --- Logins (userType = index of the login window's user-type popup) ---
  void process_LoginWithUserPW(long userType, const std::string& user, const std::string& password);
  void process_LoginWithZEQ(long userType, const std::string& user);
  void process_LoginTwoFactorWithZEQ(long userType, const std::string& user,
                                     const std::string& password);

  // --- Pre-login and login dispatch (AppDelegate_dispatch.cpp) ---
  // Asks the service how the user logs in (single sign-on included) and runs that login; an
  // empty password counts as none. Returns when the whole attempt has ended.
  void process_preLogin(long userType, const std::string& user, const std::string& password);
  // The same dispatch by the user's two-factor method, without single sign-on.
  void processLogin(long userType, const std::string& user, const std::string& password);

  // --- Password reset (AppDelegate_reset.cpp) ---
  void resetPW(long userType, const std::string& user);

  // --- Prompted credential authorisation (AppDelegate_authorize.cpp) ---
  // Shows the PIN window, then authorises the stored credential with `thumbprint` using `code`;
  // the completion receives the service's answer. Blocks its calling thread.
  void authOperate(const std::string& code, const std::string& thumbprint,
                   const std::function<void(const RsspResponse&)>& completion);
  // Shows the PIN window and hands the typed text to the completion once it is answered.
  void getPIN(const std::function<void(const std::string&)>& completion);
  // Does nothing and never calls the completion.
  void signOperate(QObject* first, QObject* second, QObject* third,
                   const std::function<void(const RsspResponse&)>& completion);
  // The progress overlay's task: sleeps 360 seconds.
  void waitingIn();
  // The progress overlay's hidden callback: removes `HUD` and drops it.
  void hudWasHidden(QWidget* hud);
  QPointer<QWidget> HUD;

 private:
  friend struct AppDelegateTestAccess;  // tests put the delegate into the logged-in state
  // logined and the menu follow each other: the logout item shows in place of the login item
  // while logged in (a menu that already shows the right item stays as it is).
  void setLogined(bool logined);
  void buildMenu();
  void swapMenuItem(const std::shared_ptr<appkit::MenuItem>& shown,
                    const std::shared_ptr<appkit::MenuItem>& replacement);
  bool logined_ = false;
  bool terminated_ = false;
  std::string menuLanguage_;  // the language of the menu's titles
  appkit::Menu* menu_ = nullptr;
  std::shared_ptr<appkit::MenuItem> loginMenu_;
  std::shared_ptr<appkit::MenuItem> logoutMenu_;
  appkit::StatusItem* statusItem_ = nullptr;
};
