#pragma once
// User notifications shown through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). The ids the server returns are kept so
// that removeAllDeliveredNotifications can close what this application delivered.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "notify/message_layout.h"

class QDBusPendingCallWatcher;

namespace notify {

class UserNotificationCenter : public QObject {
  Q_OBJECT
 public:
  explicit UserNotificationCenter(QDBusConnection bus, QObject* parent = nullptr);
  // The connection is made by `connect` when the first call needs it, so that a start that
  // shows nothing yet does not wait for a second connection to the bus.
  explicit UserNotificationCenter(std::function<QDBusConnection()> connect,
                                  QObject* parent = nullptr);

  // Notify: app name, title as summary, subtitle and text as body, no actions, default sound.
  void deliver(const UserNotificationContent& content);
  // CloseNotification for every notification delivered so far (also those still in flight).
  void removeAllDeliveredNotifications();

  // The notification body: the subtitle and the text on separate lines (either may be empty).
  static QString bodyText(const UserNotificationContent& content);

 private:
  void closeNotification(uint id);
  QDBusConnection& bus();

  std::function<QDBusConnection()> connect_;
  std::optional<QDBusConnection> bus_;
  std::set<uint> delivered_;
  // Notify calls whose id has not come back; true = close it as soon as it does.
  std::map<QDBusPendingCallWatcher*, bool> pending_;
};

}  // namespace notify
