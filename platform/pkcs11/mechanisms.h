#pragma once
// What each PKCS#11 signing mechanism hands the token session, and how the session's answer
// becomes the PKCS#11 signature. Pure functions over bytes.
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ctk/TKTokenKeyAlgorithm.h"
#include "platform/security/SecCertificate.h"

namespace qelt::pkcs11 {

using Bytes = std::vector<uint8_t>;

// The signing key as the front sees it.
struct KeyShape {
  SecKeyType type = kSecAttrKeyTypeNone;
  size_t bits = 0;
  SecECCurve curve = SecECCurve::none;
};

enum class InputPreparation {
  padDigestInfo,      // caller's DigestInfo → PKCS#1 v1.5 type-1 block
  hashWrapAndPad,     // hash → DigestInfo → type-1 block
  digestToCurveSize,  // caller's digest of any length, brought to the curve's size (CKM_ECDSA)
  messageAsGiven,     // the whole message (the session hashes it)
  hashToDigest,       // hash the message, hand over the digest
};

enum class DigestKind { none, sha1, sha256, sha384, sha512 };

// One way to run a mechanism on a key: the algorithm handed to the session and how the input
// is prepared.
struct SignForm {
  CK_MECHANISM_TYPE mechanism = 0;
  TKTokenKeyAlgorithm algorithm{kSecKeyAlgorithmRSASignatureRaw};
  InputPreparation preparation = InputPreparation::padDigestInfo;
  DigestKind digest = DigestKind::none;
};

// Every mechanism the front knows, in the order it lists them.
const std::vector<CK_MECHANISM_TYPE>& knownMechanisms();
// The forms of `mechanism` for `key`, in the order they are tried (empty when the mechanism
// does not fit the key type).
std::vector<SignForm> candidateForms(CK_MECHANISM_TYPE mechanism, const KeyShape& key);
// True for the hash-and-sign mechanisms (they take C_SignUpdate).
bool isMultiPart(CK_MECHANISM_TYPE mechanism);

// Length of the PKCS#11 signature: modulus bytes (RSA), 2 × field bytes (EC); 0 when unknown.
size_t signatureLength(const KeyShape& key);
// The data handed to the session; nullopt with *rv set (CKR_DATA_LEN_RANGE, …) when the
// caller's data does not fit.
std::optional<Bytes> prepareInput(const SignForm& form, const KeyShape& key, const Bytes& data,
                                  CK_RV* rv);
// The session's signature as PKCS#11 wants it: RSA left-padded to the modulus size, ECDSA DER
// turned into r‖s. nullopt when it does not fit the key.
std::optional<Bytes> pkcs11Signature(const KeyShape& key, const Bytes& tokenSignature);

// Building blocks (exposed for tests).
Bytes digestOf(DigestKind kind, const Bytes& data);
Bytes digestInfoPrefix(DigestKind kind);
std::optional<Bytes> pkcs1Type1Block(const Bytes& digestInfo, size_t modulusBytes);
std::optional<Bytes> ecdsaDerToRaw(const Bytes& der, size_t fieldBytes);

}  // namespace qelt::pkcs11
