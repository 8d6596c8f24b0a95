#pragma once
// The token driver: makes the token of the configuration the manager registered, and carries the
// token's one channel to the user, the notification application.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/ctk/TKTokenDriver.h"

class TokenDriver : public TKSmartCardTokenDriver {
 public:
  std::shared_ptr<TKToken> tokenDriver_tokenForConfiguration_error(
      TKTokenDriver& driver, const std::shared_ptr<TKTokenConfiguration>& configuration,
      TKError* error) override;

  // No token is made for a physical card.
  std::shared_ptr<TKToken> tokenDriver_createTokenForSmartCard_AID_error(
      TKSmartCardTokenDriver& driver, const std::shared_ptr<TKSmartCard>& smartCard,
      const std::optional<std::vector<uint8_t>>& AID, TKError* error) override;

  // Hands `text` (nil closes the notification application's windows) to QeltManagerNotify,
  // starting it from the bundle first when it does not run.
  static void showNotification(const std::optional<std::string>& text);
};

// The bundle identifier and program name of the notification application.
inline constexpr const char* kNotifyBundleIdentifier = "com.velmora.QeltManagerNotify";
inline constexpr const char* kNotifyProgramName = "QeltManagerNotify";
// The name of the distributed notification the notification application listens to.
inline constexpr const char* kTokenNotifyName = "QeltTokenNotify";
