// Alerts and the messages handed to the notification application.
#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/appkit/alert.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"
#include "session/AppDelegate.h"
#include "session/local_wait.h"

namespace {

// How long a message waits for a notification application that was just launched to listen.
constexpr std::chrono::milliseconds kNotifyStartWait{2000};

bool notificationApplicationRunning() {
  for (const std::string& identifier : foundation::workspace::runningApplicationIdentifiers())
    if (identifier.find("QeltManagerNotify") != std::string::npos) return true;
  return false;
}

}  // namespace

void AppDelegate::showMessage(const std::string& text, QWidget* window) {
  if (applicationQuitting()) return;
  auto alert = std::make_shared<appkit::Alert>();
  alert->messageText = "Qeltkit";
  alert->informativeText = text;
  alert->addButton(foundation::localizedString("_BTN_OK_"));
  alert->style = appkit::Alert::Style::Warning;
  if (window != nullptr)
    alert->beginSheetModalForWindow(window, [](int) {});
  else
    alert->runModal();
}

int AppDelegate::showMsg(const std::string& text, const std::optional<std::string>& firstButton) {
  // A quitting application asks nothing more: the answer of an alert dismissed without a button.
  if (applicationQuitting()) return appkit::kAlertFirstButtonReturn;
  appkit::Alert alert;
  alert.windowTitle = "Qeltkit";
  alert.messageText = text;
  if (firstButton) alert.addButton(*firstButton);
  alert.addButton(foundation::localizedString("_BTN_OK_"));
  alert.style = appkit::Alert::Style::Warning;
  return alert.runModal();
}

void AppDelegate::showNotification(const std::optional<std::string>& text) {
  if (applicationQuitting()) return;
  postToNotificationApplication(text);
}

void AppDelegate::postToNotificationApplication(const std::optional<std::string>& text) {
  const bool isRunning = notificationApplicationRunning();
  foundation::writeSystemLog(std::string("[QeltToken]: showNotification isRunning: ") +
                             (isRunning ? "1" : "0"));
  if (!isRunning) {
    const std::string path = foundation::bundleDirectory() + "/QeltManagerNotify";
    foundation::writeSystemLog("[QeltToken]: showNotification path: " + path);
    const bool launched = foundation::workspace::launchApplication(path);
    foundation::writeSystemLog(std::string("[QeltToken]: showNotification launchApplication: ") +
                               (launched ? "1" : "0"));
    // A message posted before the application listens would be lost.
    if (launched) foundation::workspace::waitForApplication(kNotifyBundleID, kNotifyStartWait);
  }
  foundation::DistributedNotificationCenter::defaultCenter().postNotification("QeltTokenNotify",
                                                                              text);
}

void AppDelegate::notificationEvent(const std::optional<std::string>& object) {
  // The manager shows no user notifications of its own, so a nil object has nothing to remove.
  foundation::writeSystemLog("[QeltToken]: {QletManaer NotificationEvent} " +
                             object.value_or("(null)"));
}
