/*
 * Builds the smart-card token from a registered configuration and hands out sessions. The token
 * takes its instance identifier from the configuration and fills its keychain contents with the
 * configuration's items.
 */
#include "token/QeltToken.h"

#include "token/TokenDriver.h"
#include "token/token_session_factory.h"

QeltToken::QeltToken(std::shared_ptr<TKSmartCard> smartCard, std::shared_ptr<TokenDriver> driver,
                     const std::shared_ptr<TKTokenConfiguration>& configuration)
    : TKSmartCardToken(std::move(smartCard), std::nullopt, configuration->instanceID(),
                       std::move(driver)) {
  // Sessions look keys up in these contents by object identifier, so a key missing from the
  // configuration can never be authorised.
  keychainContents().fillWithItems(configuration->keychainItems());
}

std::shared_ptr<QeltToken> QeltToken::initWithSmartCard_driver_configuration(
    std::shared_ptr<TKSmartCard> smartCard, std::shared_ptr<TokenDriver> driver,
    const std::shared_ptr<TKTokenConfiguration>& configuration) {
  // The constructor reads the configuration for the instance ID and the items, so a null
  // configuration yields no token instead.
  if (!configuration) return nullptr;
  return std::make_shared<QeltToken>(std::move(smartCard), std::move(driver), configuration);
}

std::shared_ptr<TKTokenSession> QeltToken::token_createSessionWithError(TKToken& token,
                                                                        TKError* error) {
  (void)error;
  // The error argument is left untouched here; the session comes from makeTokenSession.
  return makeTokenSession(token);
}
