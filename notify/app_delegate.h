#pragma once
// The notification application's delegate: observes "QeltTokenNotify" and shows each message
// by its layout as a user notification, the waiting window or the web window.
#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

namespace notify {

class DisplayView;
class UserNotificationCenter;
class ZEQWaiting;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(UserNotificationCenter& notifications, QObject* parent = nullptr);
  ~AppDelegate() override;

  // Starts observing "QeltTokenNotify" (any object); messages are handled on this thread.
  void applicationDidFinishLaunching();

  void notificationEvent(const std::optional<std::string>& object);
  void showZEQWait(const std::string& notiInfo, const std::string& appName, const std::string& appNameDetail,
                   const std::string& verificationCode, const std::string& vcDetail,
                   const std::string& oherInfo);
  void showLoginSSO(const std::string& url);
  void closeZEQDlg();
  void closeLoginSSODlg();

  // The current controllers (null until a window of that kind was opened).
  ZEQWaiting* waitingController() const;
  DisplayView* webController() const;

 private:
  UserNotificationCenter& notifications_;
  QPointer<ZEQWaiting> zeq_;
  QPointer<DisplayView> display_;
  int observer_ = -1;
};

// The log line of an arriving message ("(null)" stands for a message without text).
std::string notificationEventLogLine(const std::optional<std::string>& object);

}  // namespace notify
