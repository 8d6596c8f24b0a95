/*
 * Sends Notify and CloseNotification calls to the desktop notification server asynchronously and
 * keeps the ids it returns. deliver files each call in pending_ until its reply arrives. The id
 * then goes to delivered_, or is closed at once if removeAllDeliveredNotifications ran in the
 * meantime. When built from a factory, the bus connection is opened on first use.
 */
#include "notify/user_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace notify {

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
const char kAppName[] = "QeltManagerNotify";
// The sound theme's standard sound for a new message: the desktop's default notification sound.
const char kDefaultSound[] = "message-new-instant";
}  // namespace

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

UserNotificationCenter::UserNotificationCenter(std::function<QDBusConnection()> connect,
                                               QObject* parent)
    : QObject(parent), connect_(std::move(connect)) {}

QDBusConnection& UserNotificationCenter::bus() {
  // With the first constructor bus_ is already set, so connect_ is never called.
  if (!bus_) bus_ = connect_();
  return *bus_;
}

QString UserNotificationCenter::bodyText(const UserNotificationContent& content) {
  const QString subtitle = QString::fromStdString(content.subtitle);
  const QString text = QString::fromStdString(content.informativeText);
  if (subtitle.isEmpty()) return text;
  if (text.isEmpty()) return subtitle;
  return subtitle + QLatin1Char('\n') + text;
}

void UserNotificationCenter::deliver(const UserNotificationContent& content) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(kDefaultSound));
  // Notify's arguments in order: app name, replaces id 0 (a new notification), no icon, summary,
  // body, no actions, hints, and expire timeout -1 (the server's default).
  call << QString::fromLatin1(kAppName) << uint(0) << QString()
       << QString::fromStdString(content.title) << bodyText(content) << QStringList() << hints
       << int(-1);

  auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
  pending_[watcher] = false;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    // The entry is read and erased before the reply is checked, so a failed call also leaves no
    // entry behind. Errors are dropped silently.
    const bool closeNow = pending_[w];
    pending_.erase(w);
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) return;
    if (closeNow)
      closeNotification(reply.value());
    else
      delivered_.insert(reply.value());
  });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  for (auto& entry : pending_) entry.second = true;
  // Taking the ids out first and then clearing delivered_ leaves it empty, since a moved-from set
  // has no guaranteed contents.
  const std::set<uint> ids = std::move(delivered_);
  delivered_.clear();
  for (uint id : ids) closeNotification(id);
}

void UserNotificationCenter::closeNotification(uint id) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("CloseNotification"));
  call << id;
  bus().asyncCall(call);
}

}  // namespace notify
