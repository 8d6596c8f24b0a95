// The token's one channel to the user: the notification application, started when needed. Kept
// apart from the driver's token making, which the module needs without the session bus.
#include <algorithm>
#include <chrono>

#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"
#include "token/TokenDriver.h"
#include "token/token_texts.h"

namespace {

// How long a just-started notification application gets to appear on the bus before we post.
constexpr std::chrono::milliseconds kNotifyStartWait{2000};

bool notificationApplicationRunning() {
  const std::string marker = std::string(".velmora.") + kNotifyProgramName;
  const auto identifiers = foundation::workspace::runningApplicationIdentifiers();
  return std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& identifier) {
    return identifier.find(marker) != std::string::npos;
  });
}

// Our messages are one-line texts; a line feed from a service text would make the notification
// application read another layout.
std::optional<std::string> asOneLine(const std::optional<std::string>& text) {
  if (!text) return text;
  std::string line = *text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

void TokenDriver::showNotification(const std::optional<std::string>& text) {
  const bool isRunning = notificationApplicationRunning();
  token_texts::log(std::string("[QeltToken]: showNotification isRunning: ") +
                   (isRunning ? "1" : "0"));
  if (!isRunning) {
    const std::string path = foundation::bundleDirectory() + "/" + kNotifyProgramName;
    token_texts::log("[QeltToken]: showNotification path: " + path);
    const bool launched = foundation::workspace::launchApplication(path);
    token_texts::log(std::string("[QeltToken]: showNotification launchApplication: ") +
                     (launched ? "1" : "0"));
    // A message posted before the application listens would be lost.
    if (launched)
      foundation::workspace::waitForApplication(kNotifyBundleIdentifier, kNotifyStartWait);
  }
  foundation::DistributedNotificationCenter::defaultCenter().postNotification(kTokenNotifyName,
                                                                              asOneLine(text));
}
