#pragma once
// The token: publishes the keychain items of the registered configuration and opens sessions.
#include <memory>

#include "platform/ctk/TKToken.h"
#include "platform/ctk/TKTokenConfiguration.h"

class TokenDriver;

class QeltToken : public TKSmartCardToken {
 public:
  // Use initWithSmartCard_driver_configuration: sessions need the token in a shared_ptr.
  QeltToken(std::shared_ptr<TKSmartCard> smartCard, std::shared_ptr<TokenDriver> driver,
            const std::shared_ptr<TKTokenConfiguration>& configuration);

  // The token of `configuration`, its keychain contents filled with the configuration's items.
  static std::shared_ptr<QeltToken> initWithSmartCard_driver_configuration(
      std::shared_ptr<TKSmartCard> smartCard, std::shared_ptr<TokenDriver> driver,
      const std::shared_ptr<TKTokenConfiguration>& configuration);

  std::shared_ptr<TKTokenSession> token_createSessionWithError(TKToken& token,
                                                               TKError* error) override;
};
