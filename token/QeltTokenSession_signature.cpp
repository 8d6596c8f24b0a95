// The signature path: the bare hash out of the caller's input, the key authorisation, and the
// signing request with the session's SAD (one SAD, one signature).
#include <cstdlib>
#include <stdexcept>

#include "Utils/encoding.h"
#include "Utils/rssp_operations.h"
#include "Utils/shared_connection.h"
#include "platform/crypto/crypto.h"
#include "platform/security/SecKey.h"
#include "token/QeltTokenSession.h"
#include "token/TokenDriver.h"
#include "token/digest_info.h"
#include "token/kept_public_key.h"
#include "token/service_answer.h"
#include "token/token_texts.h"

using token_texts::log;

namespace {

// Strict base64 of a signature; nullopt when it is not exactly one valid base64 text.
std::optional<std::vector<uint8_t>> decodeSignature(const std::string& text) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  if (text.empty() || Base64Decode(text.c_str(), &buffer, &length) != 0 || buffer == nullptr) {
    std::free(buffer);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

// True when `signature` over the bare `digest` verifies with the key's certificate.
bool verifiesWithCertificate(const TKTokenKeychainKey& key, const std::vector<uint8_t>& digest,
                             const std::vector<uint8_t>& signature) {
  SecKeyAlgorithm algorithm = kSecKeyAlgorithmECDSASignatureDigestX962;
  if (key.keyType() == kSecAttrKeyTypeRSA) {
    switch (digest.size()) {
      case 20:
        algorithm = kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1;
        break;
      case 32:
        algorithm = kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
        break;
      case 48:
        algorithm = kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384;
        break;
      case 64:
        algorithm = kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512;
        break;
      default:
        return false;
    }
  }
  return SecKeyVerifySignature(token_keys::keptPublicKeyOf(key.certificate()), algorithm, digest,
                               signature);
}

// The key authorisation's error when it says more than "no key": the service did not answer,
// or the credential is blocked.
bool keepsAuthorisationError(const TKError* error) {
  return error != nullptr &&
         (error->code == TKErrorCodeCommunicationError ||
          (error->code == TKErrorCodeAuthenticationFailed && error->credentialLocked));
}

}  // namespace

std::optional<std::vector<uint8_t>>
QeltTokenSession::tokenSession_signData_usingKey_algorithm_error(
    TKTokenSession& session, const std::vector<uint8_t>& dataToSign,
    const TKTokenObjectID& keyObjectID, const TKTokenKeyAlgorithm& algorithm, TKError* error) {
  (void)session;
  log("[QeltToken] - {signData}");
  std::optional<std::vector<uint8_t>> signature;
  try {
    std::vector<uint8_t> data;
    bool goOn = true;
    if (algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw)) {
      log("[QeltToken] - {signData} TokenSession Remove PKCS1 1.5 padding");
      const token_digest::DigestFromBlock cut = token_digest::digestFromPKCS1Block(dataToSign);
      if (cut.outcome == token_digest::DigestFromBlock::Outcome::malformedBlock)
        throw std::out_of_range(cut.reason);
      log("[QeltToken] - {signData} TokenSession Remove Hash OID");
      if (cut.outcome == token_digest::DigestFromBlock::Outcome::unsupportedHash) {
        log("[QeltToken] - {signData} unsupport AlgHash");
        log("[QeltToken] - {signData} " +
            base64_encode(cut.bytes.data(), static_cast<unsigned int>(cut.bytes.size())));
        TKSetError(error, TKErrorCodeBadParameter);
        goOn = false;
      } else {
        data = cut.bytes;
      }
    } else if (algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256)) {
      // The service signs a hash: a message is hashed here, never sent as if it were one.
      data = crypto::sha256(dataToSign.data(), dataToSign.size());
    } else if (algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA256) &&
               dataToSign.size() != 32) {
      log("[QeltToken] - {signData} unsupport AlgHash");
      TKSetError(error, TKErrorCodeBadParameter);
      goOn = false;
    } else {
      data = dataToSign;
    }

    if (goOn && !rest_connection::callsPossibleInThisProcess()) {
      // A child forked after its parent reached the service cannot reach it: it fails at once,
      // before any code is asked of the user for a request that could never be sent.
      log(std::string("[QeltToken] - {signData} [ERROR] ") +
          rest_connection::kNoCallsInForkedChild);
      TKSetError(error, TKErrorCodeCommunicationError);
      TokenDriver::showNotification(std::string(rest_connection::kNoCallsInForkedChild));
      goOn = false;
    }
    if (goOn) {
      auto key = authenticatedKeyForObjectID_signData_error(keyObjectID, data, error);
      // A SAD obtained for another credential is no SAD for this one.
      const std::optional<std::string> SAD = key ? SADFor(key->label()) : std::nullopt;
      if (!key) {
        log("[QeltToken] - {signData}: QeltTokenKeychainKey not found");
        if (!keepsAuthorisationError(error)) TKSetError(error, TKErrorCodeAuthenticationFailed);
      } else if (!SAD) {
        log("[QeltToken] - {signData}: SAD is NULL");
        TKSetError(error, TKErrorCodeAuthenticationNeeded);
      } else {
        const RsspResponse answer =
            signOpt(*SAD, ThumbprintValue(), HashBytes(data.begin(), data.end()));
        std::string shown = shownErrorDescription(answer.errorDescription);
        if (answer.error != 0 && answer.error != 1018) {
          TKSetError(error, TKErrorCodeCommunicationError);
          // A SAD the service refused would be refused again; after no answer it may still
          // serve a retry.
          if (service_answer::answered(answer)) setSAD(std::nullopt);
        } else if (!answer.signatures.empty()) {
          signature = decodeSignature(answer.signatures.front());
          setSAD(std::nullopt);
          // Only a signature that the certificate's key verifies leaves the token.
          if (!signature || !verifiesWithCertificate(*key, data, *signature)) {
            log("[QeltToken] - {signData} signature does not verify with the certificate");
            TKSetError(error, TKErrorCodeCommunicationError);
            signature.reset();
            shown = token_texts::localized("_SIGNATURE_NOT_VERIFIED_");
          }
        }
        TokenDriver::showNotification(shown);
        log("[QeltToken] - {signData} OK");
      }
    }
  } catch (const std::exception& exception) {
    log(std::string("[QeltToken] - {signData} [ERROR] ") + exception.what());
    TokenDriver::showNotification(std::string(exception.what()));
    signature.reset();
  }
  log("[QeltToken] - {signData} COMPLETE signData");
  return signature;
}
