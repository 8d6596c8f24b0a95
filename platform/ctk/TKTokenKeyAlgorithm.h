#pragma once
// The algorithm a signature (or decryption, key exchange) is asked for, with the chain of
// algorithms the caller converted it from.
#include <initializer_list>
#include <vector>

enum SecKeyAlgorithm {
  kSecKeyAlgorithmRSASignatureRaw,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384,
  kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA1,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA384,
  kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA512,
  kSecKeyAlgorithmECDSASignatureDigestX962,
  kSecKeyAlgorithmECDSASignatureDigestX962SHA256,
  kSecKeyAlgorithmECDSASignatureDigestX962SHA384,
  kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
  kSecKeyAlgorithmECDSASignatureMessageX962SHA384,
  kSecKeyAlgorithmRSAEncryptionRaw,
  kSecKeyAlgorithmECDHKeyExchangeStandard,
  kSecKeyAlgorithmECDHKeyExchangeCofactor,
};

class TKTokenKeyAlgorithm {
 public:
  // `algorithm` is what the token is handed; `convertedFrom` lists the algorithms the caller
  // asked for before it turned the input into `algorithm` (e.g. a PKCS#1 v1.5 digest signature
  // padded into a raw RSA block).
  explicit TKTokenKeyAlgorithm(SecKeyAlgorithm algorithm,
                               std::vector<SecKeyAlgorithm> convertedFrom = {})
      : algorithm_(algorithm), convertedFrom_(std::move(convertedFrom)) {}

  // True only for the algorithm the token is handed.
  bool isAlgorithm(SecKeyAlgorithm algorithm) const { return algorithm == algorithm_; }
  // True for that algorithm and for every one in its chain.
  bool supportsAlgorithm(SecKeyAlgorithm algorithm) const;

  SecKeyAlgorithm algorithm() const { return algorithm_; }

 private:
  SecKeyAlgorithm algorithm_;
  std::vector<SecKeyAlgorithm> convertedFrom_;
};
