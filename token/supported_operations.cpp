/*
 * Answers whether a key can perform an operation from its keychain item's flags, type and size
 * alone, without reaching the signing service; unknown keys and unlisted operations answer false.
 */
#include "token/supported_operations.h"

#include "platform/ctk/TKToken.h"
#include "platform/foundation/log.h"

bool tokenSupportsOperation(TKToken& token, TKTokenOperation operation,
                            const TKTokenObjectID& keyObjectID,
                            const TKTokenKeyAlgorithm& algorithm) {
  foundation::writeSystemLog("[QeltToken] - {supportsOperation}");
  // With a null error pointer, a missing key is just a false answer, not a reported error.
  auto key = token.keychainContents().keyForObjectID_error(keyObjectID, nullptr);
  if (!key) {
    foundation::writeSystemLog("[QeltToken] - {supportsOperation}: keyItem not found");
    return false;
  }
  switch (operation) {
    case TKTokenOperationSignData:
      if (!key->canSign()) return false;
      // RSA signing is offered only as raw, because signData strips the PKCS#1 padding itself and
      // sends the bare digest to the service.
      if (key->keyType() == kSecAttrKeyTypeRSA)
        return algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw) &&
               algorithm.supportsAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw);
      if (key->keyType() == kSecAttrKeyTypeECSECPrimeRandom && key->keySizeInBits() == 256)
        // The SHA-256 digest a caller computed itself is signed like the message's own digest.
        return algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256) ||
               algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA256);
      // P-384 keys accept only a precomputed SHA-384 digest, which signData passes on unchanged.
      if (key->keyType() == kSecAttrKeyTypeECSECPrimeRandom && key->keySizeInBits() == 384)
        return algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384);
      return false;
    case TKTokenOperationDecryptData:
      return key->canDecrypt() && key->keyType() == kSecAttrKeyTypeRSA &&
             algorithm.isAlgorithm(kSecKeyAlgorithmRSAEncryptionRaw);
    // Either ECDH variant is accepted, but only for EC keys flagged for key exchange.
    case TKTokenOperationPerformKeyExchange:
      return key->canPerformKeyExchange() && key->keyType() == kSecAttrKeyTypeECSECPrimeRandom &&
             (algorithm.isAlgorithm(kSecKeyAlgorithmECDHKeyExchangeStandard) ||
              algorithm.isAlgorithm(kSecKeyAlgorithmECDHKeyExchangeCofactor));
    default:
      foundation::writeSystemLog("[QeltToken] - {supportsOperation}: Not Support");
      return false;
  }
}
