#pragma once
// The algorithm a signature (or decryption, key exchange) is asked for, with the chain of
// algorithms the caller converted it from.
#include <initializer_list>
#include <vector>

#include "platform/security/SecKeyAlgorithm.h"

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
