#pragma once
// Keys: the public key of a certificate, or a private key a caller holds, and the signatures
// made or checked with them.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/security/SecCertificate.h"
#include "platform/security/SecKeyAlgorithm.h"

class SecKey;
using SecKeyRef = std::shared_ptr<const SecKey>;

// The certificate's public key; nullptr for nullptr or a key OpenSSL cannot read.
SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate);
// A private key from its DER (PKCS#8 or the key type's own form); nullptr when it is none.
SecKeyRef SecKeyCreateWithPrivateKeyDER(const std::vector<uint8_t>& der);

// A signature of `data` with a private key. kSecKeyAlgorithmRSASignatureRaw: `data` is the
// whole block (modulus length), raised to the private exponent as it is. nullopt on failure.
std::optional<std::vector<uint8_t>> SecKeyCreateSignature(const SecKeyRef& key,
                                                          SecKeyAlgorithm algorithm,
                                                          const std::vector<uint8_t>& data);

// True when `signature` over `digest` verifies with the (public) key:
// kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1/256/384/512 (PKCS#1 v1.5 with that DigestInfo)
// or kSecKeyAlgorithmECDSASignatureDigestX962 (DER ECDSA). Every other algorithm: false.
bool SecKeyVerifySignature(const SecKeyRef& key, SecKeyAlgorithm algorithm,
                           const std::vector<uint8_t>& digest,
                           const std::vector<uint8_t>& signature);
