#include "token/TokenDriver.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/bundle.h"
#include "platform/foundation/distributed_notifications.h"
#include "platform/foundation/workspace.h"
#include "token/QeltToken.h"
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

std::shared_ptr<TKToken> TokenDriver::tokenDriver_tokenForConfiguration_error(
    TKTokenDriver& driver, const std::shared_ptr<TKTokenConfiguration>& configuration,
    TKError* error) {
  (void)error;
  if (!configuration) return nullptr;
  auto smartCard = std::make_shared<TKSmartCard>();
  return QeltToken::initWithSmartCard_driver_configuration(
      smartCard, std::static_pointer_cast<TokenDriver>(driver.shared_from_this()), configuration);
}

std::shared_ptr<TKToken> TokenDriver::tokenDriver_createTokenForSmartCard_AID_error(
    TKSmartCardTokenDriver& driver, const std::shared_ptr<TKSmartCard>& smartCard,
    const std::optional<std::vector<uint8_t>>& AID, TKError* error) {
  (void)driver, (void)smartCard, (void)AID, (void)error;
  return nullptr;
}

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
