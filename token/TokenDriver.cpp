/*
 * Tokens come only from a registered configuration; the card path below always yields none.
 */
#include "token/TokenDriver.h"

#include "token/QeltToken.h"

std::shared_ptr<TKToken> TokenDriver::tokenDriver_tokenForConfiguration_error(
    TKTokenDriver& driver, const std::shared_ptr<TKTokenConfiguration>& configuration,
    TKError* error) {
  (void)error;
  // A null configuration yields no token and leaves error unset.
  if (!configuration) return nullptr;
  // An empty smart card object backs the token; the cast needs driver to be a TokenDriver held by
  // a shared_ptr.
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
