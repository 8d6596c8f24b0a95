#pragma once
// The driver: asked for the token of a registered token configuration.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ctk/TKError.h"

class TKToken;
class TKSmartCard;
class TKTokenConfiguration;

class TKTokenDriver : public std::enable_shared_from_this<TKTokenDriver> {
 public:
  virtual ~TKTokenDriver() = default;
  // The token for `configuration`; nullptr (and, when the driver says why, an error) when none.
  virtual std::shared_ptr<TKToken> tokenDriver_tokenForConfiguration_error(
      TKTokenDriver& driver, const std::shared_ptr<TKTokenConfiguration>& configuration,
      TKError* error) {
    (void)driver;
    (void)configuration;
    TKSetError(error, TKErrorCodeNotImplemented);
    return nullptr;
  }
};

class TKSmartCardTokenDriver : public TKTokenDriver {
 public:
  // For a card inserted in a reader; no reader is watched here, so nothing calls it.
  virtual std::shared_ptr<TKToken> tokenDriver_createTokenForSmartCard_AID_error(
      TKSmartCardTokenDriver& driver, const std::shared_ptr<TKSmartCard>& smartCard,
      const std::optional<std::vector<uint8_t>>& AID, TKError* error) {
    (void)driver;
    (void)smartCard;
    (void)AID;
    (void)error;
    return nullptr;
  }
};
