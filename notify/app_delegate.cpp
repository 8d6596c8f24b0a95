/*
 * Turns distributed notifications named kNotificationName into what the user sees. Each message is
 * logged and classified, and then it clears everything, opens the waiting window, opens the web
 * window or is delivered as a user notification. The delegate holds at most one controller of each
 * window in guarded pointers. Showing either window first closes both windows, replaces that
 * controller, and brings the new one forward on a later turn of the event loop.
 */
#include "notify/app_delegate.h"

#include "notify/display_view.h"
#include "notify/message_layout.h"
#include "notify/user_notifications.h"
#include "notify/zeq_waiting.h"
#include "platform/appkit/window_controller.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"

namespace notify {

namespace {
const char kNotificationName[] = "QeltTokenNotify";
}

std::string notificationEventLogLine(const std::optional<std::string>& object) {
  // An absent object is logged as (null): nullopt gives "[QeltToken]: {NotificationEvent} (null)".
  return "[QeltToken]: {NotificationEvent} " + (object ? *object : std::string("(null)"));
}

AppDelegate::AppDelegate(UserNotificationCenter& notifications, QObject* parent)
    : QObject(parent), notifications_(notifications) {}

AppDelegate::~AppDelegate() {
  // Only an observer id of 0 or more is removed. The controllers go with the delegate, and
  // deleting through a null guard does nothing.
  if (observer_ >= 0) foundation::DistributedNotificationCenter::defaultCenter().removeObserver(observer_);
  delete zeq_.data();
  delete display_.data();
}

ZEQWaiting* AppDelegate::waitingController() const { return zeq_.data(); }

DisplayView* AppDelegate::webController() const { return display_.data(); }

void AppDelegate::applicationDidFinishLaunching() {
  // The centre calls observers on its own thread: hand each message to this (the main) thread.
  QPointer<AppDelegate> self(this);
  observer_ = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
      kNotificationName, std::nullopt,
      [self](const std::string&, const std::optional<std::string>& object) {
        appkit::queueOnMain([self, object] {
          if (self) self->notificationEvent(object);
        });
      });
}

void AppDelegate::notificationEvent(const std::optional<std::string>& object) {
  foundation::writeSystemLog(notificationEventLogLine(object));
  const MessageLayout layout = classifyMessage(object);
  switch (layout.kind) {
    case MessageLayout::Kind::ClearAll:
      // Delivered notifications and both windows go; the controllers stay until they are replaced
      // or the delegate is destroyed.
      notifications_.removeAllDeliveredNotifications();
      closeZEQDlg();
      closeLoginSSODlg();
      return;
    case MessageLayout::Kind::WaitingWindow: {
      const WaitingContent& w = layout.waiting;
      showZEQWait(w.notiInfo, w.appName, w.appNameDetail, w.verificationCode, w.vcDetail, w.oherInfo);
      return;
    }
    case MessageLayout::Kind::WebWindow:
      showLoginSSO(layout.url);
      return;
    case MessageLayout::Kind::UserNotification:
      notifications_.deliver(layout.notification);
      return;
  }
}

void AppDelegate::showZEQWait(const std::string& notiInfo, const std::string& appName,
                              const std::string& appNameDetail, const std::string& verificationCode,
                              const std::string& vcDetail, const std::string& oherInfo) {
  closeLoginSSODlg();
  closeZEQDlg();
  // The old controller is deleted later, not at once, while the field points to the new one
  // straight away. The fields below are set before the queued call brings the new controller
  // forward.
  if (zeq_) zeq_->deleteLater();
  zeq_ = new ZEQWaiting();
  zeq_->notiInfo = notiInfo;
  zeq_->appName = appName;
  zeq_->appNameDetail = appNameDetail;
  zeq_->verificationCode = verificationCode;
  zeq_->vcDetail = vcDetail;
  zeq_->oherInfo = oherInfo;
  // Brought forward on the next turn of the event loop; it takes the controller current then.
  QPointer<AppDelegate> self(this);
  appkit::queueOnMain([self] {
    if (self && self->zeq_) self->zeq_->makeKeyAndOrderFront();
  });
}

void AppDelegate::showLoginSSO(const std::string& url) {
  closeZEQDlg();
  closeLoginSSODlg();
  if (display_) display_->deleteLater();
  display_ = new DisplayView();
  display_->nsInfo = url;
  QPointer<AppDelegate> self(this);
  appkit::queueOnMain([self] {
    if (self && self->display_) self->display_->makeKeyAndOrderFront();
  });
}

void AppDelegate::closeZEQDlg() {
  // Closing keeps the controller; a later show replaces it.
  if (zeq_) zeq_->close();
}

void AppDelegate::closeLoginSSODlg() {
  if (display_) display_->close();
}

}  // namespace notify
