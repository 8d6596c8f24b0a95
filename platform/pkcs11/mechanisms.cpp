/*
 * Maps each PKCS#11 signing mechanism, for an RSA or EC key, to one or more ways of asking the
 * token session to sign. It also converts the data going in and the signature coming out.
 * candidateForms gives the SignForm list, which the caller tries in order. For each form the
 * caller runs prepareInput on its data and hands the result to the session. The session's
 * signature then passes through pkcs11Signature. fieldBytes, taken from KeyShape.bits, sets the
 * RSA block length, the CKM_ECDSA digest length and the output length.
 */
#include "platform/pkcs11/mechanisms.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include "platform/crypto/crypto.h"

namespace qelt::pkcs11 {

// Every entry has a case in candidateForms; a mechanism added here without one gets no forms for
// any key.
const std::vector<CK_MECHANISM_TYPE>& knownMechanisms() {
  static const std::vector<CK_MECHANISM_TYPE> list = {
      CKM_RSA_PKCS,    CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS,
      CKM_SHA512_RSA_PKCS, CKM_ECDSA,     CKM_ECDSA_SHA256,    CKM_ECDSA_SHA384};
  return list;
}

bool isMultiPart(CK_MECHANISM_TYPE mechanism) {
  // Anything other than the two raw mechanisms counts as multipart, including types not in
  // knownMechanisms.
  return mechanism != CKM_RSA_PKCS && mechanism != CKM_ECDSA;
}

namespace {

// Shared by the four hash-and-sign RSA mechanisms. The module hashes the message, prefixes it and
// pads it to a type-1 block, and the same-hash digest and message algorithms follow the raw PKCS#1
// one in the list.
SignForm rsaHashForm(CK_MECHANISM_TYPE mechanism, DigestKind digest, SecKeyAlgorithm digestAlg,
                     SecKeyAlgorithm messageAlg) {
  return {mechanism,
          TKTokenKeyAlgorithm(kSecKeyAlgorithmRSASignatureRaw,
                              {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw, digestAlg, messageAlg}),
          InputPreparation::hashWrapAndPad, digest};
}

// Rounds bits up to whole bytes: 2048 gives 256, 256 gives 32 and 521 gives 66.
size_t fieldBytes(const KeyShape& key) { return (key.bits + 7) / 8; }

}  // namespace

std::vector<SignForm> candidateForms(CK_MECHANISM_TYPE mechanism, const KeyShape& key) {
  if (key.type == kSecAttrKeyTypeRSA) {
    switch (mechanism) {
      case CKM_RSA_PKCS:
        // The caller's data is taken as an already built DigestInfo, hence DigestKind::none; only
        // its length is checked, in pkcs1Type1Block.
        return {{mechanism,
                 TKTokenKeyAlgorithm(kSecKeyAlgorithmRSASignatureRaw,
                                     {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw}),
                 InputPreparation::padDigestInfo, DigestKind::none}};
      case CKM_SHA1_RSA_PKCS:
        return {rsaHashForm(mechanism, DigestKind::sha1, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1,
                            kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA1)};
      case CKM_SHA256_RSA_PKCS:
        return {rsaHashForm(mechanism, DigestKind::sha256,
                            kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256,
                            kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA256)};
      case CKM_SHA384_RSA_PKCS:
        return {rsaHashForm(mechanism, DigestKind::sha384,
                            kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384,
                            kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA384)};
      case CKM_SHA512_RSA_PKCS:
        return {rsaHashForm(mechanism, DigestKind::sha512,
                            kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512,
                            kSecKeyAlgorithmRSASignatureMessagePKCS1v15SHA512)};
      default:
        return {};
    }
  }
  if (key.type == kSecAttrKeyTypeECSECPrimeRandom) {
    switch (mechanism) {
      case CKM_ECDSA:
        // Only P-256 and P-384 get a raw ECDSA form; any other curve yields no form, so the
        // mechanism does not fit that key.
        if (key.curve == SecECCurve::P256)
          return {{mechanism,
                   TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA256,
                                       {kSecKeyAlgorithmECDSASignatureDigestX962}),
                   InputPreparation::digestToCurveSize, DigestKind::sha256}};
        if (key.curve == SecECCurve::P384)
          return {{mechanism,
                   TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384,
                                       {kSecKeyAlgorithmECDSASignatureDigestX962}),
                   InputPreparation::digestToCurveSize, DigestKind::sha384}};
        return {};
      case CKM_ECDSA_SHA256:
        // Two forms, tried in order: first the whole message for the session to hash, then the
        // module's own hash of it handed over as a digest.
        return {{mechanism, TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256),
                 InputPreparation::messageAsGiven, DigestKind::sha256},
                {mechanism,
                 TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA256,
                                     {kSecKeyAlgorithmECDSASignatureMessageX962SHA256}),
                 InputPreparation::hashToDigest, DigestKind::sha256}};
      case CKM_ECDSA_SHA384:
        return {{mechanism, TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA384),
                 InputPreparation::messageAsGiven, DigestKind::sha384},
                {mechanism,
                 TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384,
                                     {kSecKeyAlgorithmECDSASignatureMessageX962SHA384}),
                 InputPreparation::hashToDigest, DigestKind::sha384}};
      default:
        return {};
    }
  }
  return {};
}

size_t signatureLength(const KeyShape& key) {
  if (key.type == kSecAttrKeyTypeRSA) return fieldBytes(key);
  // EC signatures are r followed by s, each fieldBytes long, so a 256-bit key gives 64 bytes.
  if (key.type == kSecAttrKeyTypeECSECPrimeRandom) return 2 * fieldBytes(key);
  return 0;
}

Bytes digestOf(DigestKind kind, const Bytes& data) {
  const char* name = kind == DigestKind::sha1     ? "SHA1"
                     : kind == DigestKind::sha256 ? "SHA256"
                     : kind == DigestKind::sha384 ? "SHA384"
                     : kind == DigestKind::sha512 ? "SHA512"
                                                  : nullptr;
  // DigestKind::none yields an empty result without calling crypto::digest.
  return name == nullptr ? Bytes{} : crypto::digest(name, data.data(), data.size());
}

Bytes digestInfoPrefix(DigestKind kind) {
  switch (kind) {
    case DigestKind::sha1:
      return {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    case DigestKind::sha256:
      return {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    case DigestKind::sha384:
      return {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    case DigestKind::sha512:
      return {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    default:
      return {};
  }
}

std::optional<Bytes> pkcs1Type1Block(const Bytes& digestInfo, size_t modulusBytes) {
  // The block needs two leading bytes, at least eight 0xFF bytes and a zero separator, 11 in all.
  // The first test also keeps modulusBytes - 11 from wrapping below zero.
  if (modulusBytes < 11 || digestInfo.size() > modulusBytes - 11) return std::nullopt;
  Bytes block(modulusBytes, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  // With modulusBytes 256 and a 51-byte digestInfo, zero is 204: bytes 2 to 203 stay 0xFF, byte
  // 204 is 0x00, and the digestInfo fills bytes 205 to 255.
  const size_t zero = modulusBytes - digestInfo.size() - 1;
  block[zero] = 0x00;
  std::copy(digestInfo.begin(), digestInfo.end(), block.begin() + static_cast<long>(zero) + 1);
  return block;
}

// Sets *rv to CKR_OK first, so every successful path leaves it at OK; only the two padding cases
// and an unlisted preparation set an error.
std::optional<Bytes> prepareInput(const SignForm& form, const KeyShape& key, const Bytes& data,
                                  CK_RV* rv) {
  *rv = CKR_OK;
  switch (form.preparation) {
    case InputPreparation::padDigestInfo: {
      auto block = pkcs1Type1Block(data, fieldBytes(key));
      if (!block) *rv = CKR_DATA_LEN_RANGE;
      return block;
    }
    case InputPreparation::hashWrapAndPad: {
      Bytes digestInfo = digestInfoPrefix(form.digest);
      const Bytes digest = digestOf(form.digest, data);
      digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
      auto block = pkcs1Type1Block(digestInfo, fieldBytes(key));
      // Here the caller's data length does not matter, so a failed block means the key is too
      // small for the hash, which gives CKR_KEY_SIZE_RANGE rather than CKR_DATA_LEN_RANGE.
      if (!block) *rv = CKR_KEY_SIZE_RANGE;
      return block;
    }
    case InputPreparation::digestToCurveSize: {
      // ECDSA reads a digest of any length as its leftmost bits up to the curve's size: a
      // longer one is cut, a shorter one is the same number with leading zero bytes.
      const size_t size = fieldBytes(key);
      // With a 32-byte field, a 64-byte digest keeps its first 32 bytes, and a 20-byte digest gets
      // 12 zero bytes in front.
      if (data.size() >= size) return Bytes(data.begin(), data.begin() + static_cast<long>(size));
      Bytes digest(size - data.size(), 0x00);
      digest.insert(digest.end(), data.begin(), data.end());
      return digest;
    }
    case InputPreparation::messageAsGiven:
      return data;
    case InputPreparation::hashToDigest:
      return digestOf(form.digest, data);
  }
  *rv = CKR_GENERAL_ERROR;
  // Reached only if preparation holds a value outside the listed enumerators, since every case
  // returns.
  return std::nullopt;
}

std::optional<Bytes> ecdsaDerToRaw(const Bytes& der, size_t fieldBytes) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return std::nullopt;
  // d2i_ECDSA_SIG advances p past what it parsed, so any bytes left after the DER sequence make
  // the conversion fail.
  const bool whole = p == der.data() + der.size();
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  Bytes raw(2 * fieldBytes);
  // BN_bn2binpad left-pads r and s to fieldBytes each and returns -1 when a number needs more
  // bytes, which rejects a signature too large for the key.
  const bool ok = whole && BN_bn2binpad(r, raw.data(), static_cast<int>(fieldBytes)) >= 0 &&
                  BN_bn2binpad(s, raw.data() + fieldBytes, static_cast<int>(fieldBytes)) >= 0;
  // Freed on both the success and failure paths, after r and s have been copied out, since they
  // point into sig.
  ECDSA_SIG_free(sig);
  if (!ok) return std::nullopt;
  return raw;
}

std::optional<Bytes> pkcs11Signature(const KeyShape& key, const Bytes& tokenSignature) {
  const size_t length = fieldBytes(key);
  if (key.type == kSecAttrKeyTypeRSA) {
    size_t skip = 0;  // a signature may come with extra leading zeros; never with more digits
    while (tokenSignature.size() - skip > length && tokenSignature[skip] == 0) ++skip;
    if (tokenSignature.empty() || tokenSignature.size() - skip > length) return std::nullopt;
    // A shorter signature is left-padded with zeros: 255 bytes for a 256-byte modulus gain one
    // zero byte.
    Bytes out(length - (tokenSignature.size() - skip), 0x00);
    out.insert(out.end(), tokenSignature.begin() + static_cast<long>(skip), tokenSignature.end());
    return out;
  }
  if (key.type == kSecAttrKeyTypeECSECPrimeRandom) return ecdsaDerToRaw(tokenSignature, length);
  return std::nullopt;
}

}  // namespace qelt::pkcs11
