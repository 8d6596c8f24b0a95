#pragma once
// A session of the token: which operations a key supports, the authorisation of a key by its
// credential's auth mode, and the signature through the remote service. Holds the SAD of the next
// signature and the thumbprint of the key last authorised, both behind the session's lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ctk/TKTokenSession.h"
#include "platform/security/SecKey.h"

class QeltTokenSession : public TKSmartCardTokenSession,
                         public std::enable_shared_from_this<QeltTokenSession> {
 public:
  // Use initWithToken: the authentication operation keeps its session in a shared_ptr.
  explicit QeltTokenSession(TKToken& token);
  ~QeltTokenSession() override;
  static std::shared_ptr<QeltTokenSession> initWithToken(TKToken& token);

  // The SAD for the next signature; nullopt when none (an empty text is no SAD either).
  std::optional<std::string> SADValue() const;
  // Stores a SAD obtained for the credential of ThumbprintValue() (nullopt or "" clears it).
  void setSAD(const std::optional<std::string>& SAD);
  // The SAD when it was obtained for the credential `thumbprint`; a SAD held for another
  // credential is none.
  std::optional<std::string> SADFor(const std::string& thumbprint) const;
  // The label of the key last authorised: the certificate's thumbprint.
  std::string ThumbprintValue() const;
  void setThumbprint(const std::string& thumbprint);

  // Text properties and a flag the session carries for its users; the session itself neither
  // reads nor writes them. A PIN text is wiped from memory when replaced or at the session's end.
  std::string pin() const;
  void setPin(const std::string& pin);
  std::string pinHash() const;
  void setPinHash(const std::string& pinHash);
  bool isSessionActive() const;
  void setIsSessionActive(bool active);

  // The raw RSA signature of `data` (a whole block of the modulus length) with a private key the
  // caller holds; nullopt when the key cannot make it.
  std::optional<std::vector<uint8_t>> signData_withPrivateKey(const std::vector<uint8_t>& data,
                                                              const SecKeyRef& privateKey);

  bool tokenSession_supportsOperation_usingKey_algorithm(
      TKTokenSession& session, TKTokenOperation operation, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm) override;

  std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession& session, TKTokenOperation operation,
      const TKTokenOperationConstraint& constraint, TKError* error) override;

  // Finds the key and has its credential authorised by the credential's auth mode (OTP sent,
  // mobile-app confirmation, or nothing for the PIN modes). nullptr when it cannot.
  std::shared_ptr<TKTokenKeychainKey> authenticatedKeyForObjectID_signData_error(
      const TKTokenObjectID& objectID, const std::vector<uint8_t>& dataToSign, TKError* error);

  std::optional<std::vector<uint8_t>> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession& session, const std::vector<uint8_t>& dataToSign,
      const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm,
      TKError* error) override;

  std::optional<std::vector<uint8_t>> tokenSession_decryptData_usingKey_algorithm_error(
      TKTokenSession& session, const std::vector<uint8_t>& ciphertext,
      const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm,
      TKError* error) override;

  std::optional<std::vector<uint8_t>>
  tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      TKTokenSession& session, const std::vector<uint8_t>& otherPartyPublicKeyData,
      const TKTokenObjectID& objectID, const TKTokenKeyAlgorithm& algorithm,
      const TKTokenKeyExchangeParameters& parameters, TKError* error) override;

 private:
  // True when the session holds a SAD obtained for the credential `thumbprint`.
  bool holdsSADFor(const std::string& thumbprint) const;

  mutable std::mutex mutex_;
  std::optional<std::string> SAD_;  // guarded by mutex_
  std::string SADThumbprint_;       // guarded by mutex_: the credential the SAD was issued for
  std::string thumbprint_;          // guarded by mutex_
  std::string pin_;                 // guarded by mutex_
  std::string pinHash_;             // guarded by mutex_
  bool isSessionActive_ = false;    // guarded by mutex_
};
