// The signature path: the bare hash out of the caller's input, the key authorisation, and the
// signing request with the session's SAD (one SAD, one signature).
#include <cstdlib>
#include <stdexcept>

#include "Utils/encoding.h"
#include "Utils/rssp_operations.h"
#include "platform/crypto/crypto.h"
#include "token/QeltTokenSession.h"
#include "token/TokenDriver.h"
#include "token/digest_info.h"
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
    } else {
      data = dataToSign;
    }

    if (goOn) {
      auto key = authenticatedKeyForObjectID_signData_error(keyObjectID, data, error);
      const std::optional<std::string> SAD = key ? SADValue() : std::nullopt;
      if (!key) {
        log("[QeltToken] - {signData}: QeltTokenKeychainKey not found");
        TKSetError(error, TKErrorCodeAuthenticationFailed);
      } else if (!SAD) {
        log("[QeltToken] - {signData}: SAD is NULL");
        TKSetError(error, TKErrorCodeAuthenticationNeeded);
      } else {
        const RsspResponse answer =
            signOpt(*SAD, ThumbprintValue(), HashBytes(data.begin(), data.end()));
        if (answer.error != 0 && answer.error != 1018) {
          TKSetError(error, TKErrorCodeCommunicationError);
        } else if (!answer.signatures.empty()) {
          signature = decodeSignature(answer.signatures.front());
          setSAD(std::nullopt);
        }
        TokenDriver::showNotification(token_texts::answerText(answer.errorDescription));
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
