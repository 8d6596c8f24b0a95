#pragma once
// A token: its keychain contents and the sessions it opens. Always held by std::shared_ptr
// (make it with std::make_shared): sessions keep their token alive.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ctk/TKError.h"
#include "platform/ctk/TKSmartCard.h"
#include "platform/ctk/TKTokenKeychainContents.h"

class TKTokenDriver;
class TKTokenSession;

class TKToken : public std::enable_shared_from_this<TKToken> {
 public:
  TKToken(std::shared_ptr<TKTokenDriver> tokenDriver, std::string instanceID)
      : tokenDriver_(std::move(tokenDriver)), instanceID_(std::move(instanceID)) {}
  virtual ~TKToken() = default;

  TKTokenKeychainContents& keychainContents() { return keychainContents_; }
  const TKTokenKeychainContents& keychainContents() const { return keychainContents_; }
  const std::shared_ptr<TKTokenDriver>& tokenDriver() const { return tokenDriver_; }
  const std::string& instanceID() const { return instanceID_; }

  // A new session; nullptr (with an error when there is a reason) when none can be opened.
  virtual std::shared_ptr<TKTokenSession> token_createSessionWithError(TKToken& token,
                                                                       TKError* error) {
    (void)token;
    TKSetError(error, TKErrorCodeNotImplemented);
    return nullptr;
  }

 private:
  std::shared_ptr<TKTokenDriver> tokenDriver_;
  std::string instanceID_;
  TKTokenKeychainContents keychainContents_;
};

class TKSmartCardToken : public TKToken {
 public:
  TKSmartCardToken(std::shared_ptr<TKSmartCard> smartCard,
                   std::optional<std::vector<uint8_t>> AID, std::string instanceID,
                   std::shared_ptr<TKTokenDriver> tokenDriver)
      : TKToken(std::move(tokenDriver), std::move(instanceID)),
        smartCard_(std::move(smartCard)),
        AID_(std::move(AID)) {}

  const std::shared_ptr<TKSmartCard>& smartCard() const { return smartCard_; }
  const std::optional<std::vector<uint8_t>>& AID() const { return AID_; }

 private:
  std::shared_ptr<TKSmartCard> smartCard_;
  std::optional<std::vector<uint8_t>> AID_;
};
