#pragma once
// A session of a token: asked whether a key supports an operation, to sign (decrypt, agree a
// key) and how to authenticate. A token subclass overrides the delegate methods it offers; the
// defaults refuse with TKErrorCodeNotImplemented. The first parameter is the session itself.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ctk/TKError.h"
#include "platform/ctk/TKToken.h"
#include "platform/ctk/TKTokenAuthOperation.h"
#include "platform/ctk/TKTokenKeyAlgorithm.h"
#include "platform/ctk/TKTokenKeychainItem.h"

// Parameters of a key exchange (requested size and shared info); nothing here uses them.
struct TKTokenKeyExchangeParameters {
  long requestedSize = 0;
  std::vector<uint8_t> sharedInfo;
};

class TKTokenSession {
 public:
  // `token` must be held by a std::shared_ptr; the session keeps it alive.
  explicit TKTokenSession(TKToken& token) : token_(token.shared_from_this()) {}
  virtual ~TKTokenSession() = default;

  const std::shared_ptr<TKToken>& token() const { return token_; }

  virtual bool tokenSession_supportsOperation_usingKey_algorithm(
      TKTokenSession& session, TKTokenOperation operation, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm) {
    (void)session, (void)operation, (void)keyObjectID, (void)algorithm;
    return false;
  }

  // The signature, or nullopt with (usually) an error in `error`, which may be null.
  virtual std::optional<std::vector<uint8_t>> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession& session, const std::vector<uint8_t>& dataToSign,
      const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm, TKError* error) {
    (void)session, (void)dataToSign, (void)keyObjectID, (void)algorithm;
    TKSetError(error, TKErrorCodeNotImplemented);
    return std::nullopt;
  }

  virtual std::optional<std::vector<uint8_t>> tokenSession_decryptData_usingKey_algorithm_error(
      TKTokenSession& session, const std::vector<uint8_t>& ciphertext,
      const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm, TKError* error) {
    (void)session, (void)ciphertext, (void)keyObjectID, (void)algorithm;
    TKSetError(error, TKErrorCodeNotImplemented);
    return std::nullopt;
  }

  virtual std::optional<std::vector<uint8_t>>
  tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      TKTokenSession& session, const std::vector<uint8_t>& otherPartyPublicKeyData,
      const TKTokenObjectID& objectID, const TKTokenKeyAlgorithm& algorithm,
      const TKTokenKeyExchangeParameters& parameters, TKError* error) {
    (void)session, (void)otherPartyPublicKeyData, (void)objectID, (void)algorithm,
        (void)parameters;
    TKSetError(error, TKErrorCodeNotImplemented);
    return std::nullopt;
  }

  // Called after an operation answered TKErrorCodeAuthenticationNeeded: the operation that
  // authenticates (usually a TKTokenSmartCardPINAuthOperation), or nullptr.
  virtual std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession& session, TKTokenOperation operation,
      const TKTokenOperationConstraint& constraint, TKError* error) {
    (void)session, (void)operation, (void)constraint;
    TKSetError(error, TKErrorCodeNotImplemented);
    return nullptr;
  }

 private:
  std::shared_ptr<TKToken> token_;
};

class TKSmartCardTokenSession : public TKTokenSession {
 public:
  explicit TKSmartCardTokenSession(TKToken& token) : TKTokenSession(token) {}
  // The card of the session's token (nullptr when the token is not a smart-card token).
  std::shared_ptr<TKSmartCard> smartCard() const {
    auto* card = dynamic_cast<TKSmartCardToken*>(token().get());
    return card != nullptr ? card->smartCard() : nullptr;
  }
};
