// Session state, operation support, the refusals, and the key authorisation.
#include "token/QeltTokenSession.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
#include "token/QeltAuthOperation.h"
#include "token/TokenDriver.h"
#include "token/service_answer.h"
#include "token/supported_operations.h"
#include "token/token_texts.h"

using token_texts::log;

namespace {

// Overwrites a text that may hold a PIN before it is released or replaced.
void wipe(std::string& text) {
  // &text[0] is only valid for a non-empty string. clear() then sets the size to zero, while the
  // overwritten bytes stay in the string's capacity.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

}  // namespace

QeltTokenSession::QeltTokenSession(TKToken& token) : TKSmartCardTokenSession(token) {}

// The PIN is overwritten before the session's memory is released.
QeltTokenSession::~QeltTokenSession() { wipe(pin_); }

std::shared_ptr<QeltTokenSession> QeltTokenSession::initWithToken(TKToken& token) {
  auto session = std::make_shared<QeltTokenSession>(token);
  session->setSAD(std::nullopt);
  return session;
}

std::optional<std::string> QeltTokenSession::SADValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return SAD_;
}

void QeltTokenSession::setSAD(const std::optional<std::string>& SAD) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty text counts as clearing, so SADValue never returns "". The SAD is tied to whatever
  // thumbprint_ holds at this moment, so setThumbprint must run first for the key being
  // authorised.
  if (SAD && !SAD->empty()) {
    SAD_ = SAD;
    SADThumbprint_ = thumbprint_;
  } else {
    SAD_.reset();
    SADThumbprint_.clear();
  }
}

std::string QeltTokenSession::ThumbprintValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thumbprint_;
}

void QeltTokenSession::setThumbprint(const std::string& thumbprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  thumbprint_ = thumbprint;
}

std::optional<std::string> QeltTokenSession::SADFor(const std::string& thumbprint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Suppose a SAD was stored while thumbprint_ was A, and the key labelled B is authorised later.
  // Then SADFor(B) is nullopt even though SAD_ holds a value.
  if (!SAD_ || SADThumbprint_ != thumbprint) return std::nullopt;
  return SAD_;
}

std::string QeltTokenSession::pin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pin_;
}

void QeltTokenSession::setPin(const std::string& pin) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old PIN is wiped before the assignment, so its bytes are overwritten instead of being left
  // in a buffer the assignment may free or reuse.
  wipe(pin_);
  pin_ = pin;
}

std::string QeltTokenSession::pinHash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pinHash_;
}

void QeltTokenSession::setPinHash(const std::string& pinHash) {
  std::lock_guard<std::mutex> lock(mutex_);
  pinHash_ = pinHash;
}

bool QeltTokenSession::isSessionActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isSessionActive_;
}

void QeltTokenSession::setIsSessionActive(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  isSessionActive_ = active;
}

std::optional<std::vector<uint8_t>> QeltTokenSession::signData_withPrivateKey(
    const std::vector<uint8_t>& data, const SecKeyRef& privateKey) {
  log("[QeltToken] - {signData - withPrivateKey}");
  // A raw RSA signature applies no hashing or padding, so data must already be the full padded
  // block.
  return SecKeyCreateSignature(privateKey, kSecKeyAlgorithmRSASignatureRaw, data);
}

bool QeltTokenSession::holdsSADFor(const std::string& thumbprint) const {
  // SADFor takes the lock. This method does not take it as well, because the mutex is not
  // recursive.
  return SADFor(thumbprint).has_value();
}

bool QeltTokenSession::tokenSession_supportsOperation_usingKey_algorithm(
    TKTokenSession& session, TKTokenOperation operation, const TKTokenObjectID& keyObjectID,
    const TKTokenKeyAlgorithm& algorithm) {
  (void)session;
  // The answer depends on the token, the key and the algorithm only; the session argument is
  // unused.
  return tokenSupportsOperation(*token(), operation, keyObjectID, algorithm);
}

std::shared_ptr<TKTokenAuthOperation>
QeltTokenSession::tokenSession_beginAuthForOperation_constraint_error(
    TKTokenSession& session, TKTokenOperation operation,
    const TKTokenOperationConstraint& constraint, TKError* error) {
  (void)session, (void)error;
  log("[QeltToken] - {beginAuthForOperation} TKTokenOperation:" +
      std::to_string(static_cast<long>(operation)) + "; TKTokenOperationConstraint: " + constraint);
  // shared_from_this needs the session to be owned by a shared_ptr, as initWithToken provides. On
  // a session built any other way it throws std::bad_weak_ptr.
  return QeltAuthOperation::initWithSession(shared_from_this());
}

std::shared_ptr<TKTokenKeychainKey> QeltTokenSession::authenticatedKeyForObjectID_signData_error(
    const TKTokenObjectID& objectID, const std::vector<uint8_t>& dataToSign, TKError* error) {
  log("[QeltToken] - {authenticatedKeyForObjectID}");
  std::shared_ptr<TKTokenKeychainKey> key;
  std::shared_ptr<TKTokenKeychainKey> result;
  try {
    key = token()->keychainContents().keyForObjectID_error(objectID, error);
    if (!key) {
      log("[QeltToken] - {authenticatedKeyForObjectID}: QeltTokenKeychainKey not found");
    } else {
      // The thumbprint is set before any authorisation. That way the SAD stored by authOpt below,
      // or later by the PIN operation, is tied to this key's credential.
      setThumbprint(key->label());
      const std::string thumbprint = key->label();
      ServiceInfo info;
      // The configuration is loaded on each call, so the certificate list is the one stored at
      // signing time.
      loadConfig(info);
      const CertInfo* cert = nullptr;
      if (info._certs.certs.empty()) {
        log("[QeltToken] - {authenticatedKeyForObjectID} certificate list is empty");
      } else {
        for (const CertInfo& stored : info._certs.certs) {
          if (stored.thumbprint == thumbprint) {
            cert = &stored;
            break;
          }
        }
        if (cert == nullptr)
          log("[QeltToken] - {authenticatedKeyForObjectID} certificate not found");
      }
      // With an empty list or no matching thumbprint, result stays nullptr and no error is set
      // here.
      if (cert != nullptr) {
        // The data to sign goes to the service unchanged as the hash to authorise.
        const HashBytes hash(dataToSign.begin(), dataToSign.end());
        std::optional<RsspResponse> failed;
        // Any mode value not listed here takes the default branch, which leaves the SAD to the PIN
        // operation.
        switch (getAuthMode(cert->authMode)) {
          case 1:
          case 2:
            if (holdsSADFor(thumbprint)) {
              // The code typed for the OTP already gave a SAD: no second OTP for this signature.
              result = key;
              break;
            }
            log("[QeltToken] - {authenticatedKeyForObjectID}: must implement send OTP before "
                "authentication");
            // On success the key is returned without a SAD. The signature then finds none, and the
            // PIN operation prompts for the code, whose finishWithError stores the SAD.
            if (RsspResponse answer = sendOTP(thumbprint, hash); answer.error == 0) {
              TokenDriver::showNotification(token_texts::localized("_OTP_MSG_"));
              result = key;
            } else {
              failed = answer;
            }
            break;
          case 6:
          case 7:
            // Answers 0 and 1018 both store the SAD, just as the PIN operation accepts them.
            if (RsspResponse answer = authOpt(thumbprint, hash);
                answer.error == 0 || answer.error == 1018) {
              setSAD(answer.SAD);
              result = key;
            } else {
              failed = answer;
            }
            break;
          default:  // the PIN operation brings the SAD
            result = key;
            break;
        }
        // failed holds only an answer that did not succeed, and result stays nullptr in that case.
        if (failed) {
          // No answer is the service's failure and a blocked credential is locked; the signature
          // path passes both on.
          TKSetError(error,
                     service_answer::answered(*failed) ? TKErrorCodeCanceledByUser
                                                       : TKErrorCodeCommunicationError,
                     token_texts::localizedWithInteger("_INVALID_AUTHORIZATION_CODE_",
                                                       failed->remainingCounter));
          // For a blocked credential the code becomes authentication failed and the credential is
          // flagged as locked, so the answer is not reported as a cancellation.
          if (error != nullptr && failed->error == service_answer::kCredentialBlocked) {
            error->code = TKErrorCodeAuthenticationFailed;
            error->credentialLocked = true;
          }
          TokenDriver::showNotification(shownErrorDescription(failed->errorDescription));
        }
      }
    }
  } catch (const std::exception& exception) {
    log(std::string("[QeltToken] - {authenticatedKeyForObjectID} [ERROR] ") + exception.what());
    // key holds whatever the lookup found before the throw, or nullptr if the lookup itself threw.
    result = key;
  }
  log("[QeltToken] - {authenticatedKeyForObjectID} COMPLETE");
  return result;
}

std::optional<std::vector<uint8_t>>
QeltTokenSession::tokenSession_decryptData_usingKey_algorithm_error(
    TKTokenSession& session, const std::vector<uint8_t>& ciphertext,
    const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm, TKError* error) {
  (void)session, (void)ciphertext, (void)keyObjectID, (void)algorithm;
  log("[QeltToken] - {decryptData}");
  TokenDriver::showNotification(std::string("[QeltToken] - {decryptData} NOT IMPLEMENT"));
  // Not "authentication needed": no PIN would ever make decryption work.
  TKSetError(error, TKErrorCodeNotImplemented);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>>
QeltTokenSession::tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
    TKTokenSession& session, const std::vector<uint8_t>& otherPartyPublicKeyData,
    const TKTokenObjectID& objectID, const TKTokenKeyAlgorithm& algorithm,
    const TKTokenKeyExchangeParameters& parameters, TKError* error) {
  (void)session, (void)otherPartyPublicKeyData, (void)objectID, (void)algorithm, (void)parameters;
  log("[QeltToken] - {performKeyExchangeWithPublicKey}");
  TokenDriver::showNotification(
      std::string("[QeltToken] - {performKeyExchangeWithPublicKey} NOT IMPLEMENT"));
  // This is the same refusal as for decryption: no authorisation would make a key exchange work.
  TKSetError(error, TKErrorCodeNotImplemented);
  return std::nullopt;
}
