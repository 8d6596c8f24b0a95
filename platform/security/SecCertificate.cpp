#include "platform/security/SecCertificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/security/der_reader.h"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

template <typename T, typename Encoder>
std::vector<uint8_t> encodeDER(const T* object, Encoder encode) {
  const int len = encode(object, nullptr);
  if (len <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  encode(object, &p);
  return out;
}

std::vector<uint8_t> bignumBytes(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

std::optional<std::string> lastCommonName(const X509_NAME* name) {
  std::optional<std::string> result;
  int index = -1;
  while ((index = X509_NAME_get_index_by_NID(name, NID_commonName, index)) >= 0) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0) continue;
    result = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
  }
  return result;
}

// The NID of the OBJECT IDENTIFIER element; NID_undef when it is none or unknown.
int objectNid(const security::der::Element& element) {
  const unsigned char* p = element.start;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, element.encodedLength());
  const int nid = object != nullptr && p == element.next ? OBJ_obj2nid(object) : NID_undef;
  ASN1_OBJECT_free(object);
  return nid;
}

// A positive INTEGER's magnitude without leading zero bytes; nullopt for anything else.
std::optional<std::vector<uint8_t>> positiveInteger(const uint8_t*& cursor, const uint8_t* end) {
  security::der::Element integer;
  if (!security::der::readUniversal(cursor, end, V_ASN1_INTEGER, false, integer) ||
      integer.content == integer.next || (integer.content[0] & 0x80) != 0)
    return std::nullopt;
  const uint8_t* first = integer.content;
  while (first != integer.next && *first == 0) ++first;
  if (first == integer.next) return std::nullopt;
  return std::vector<uint8_t>(first, integer.next);
}

// The groups of the named curves met so far (made once; never freed).
const EC_GROUP* namedCurve(int nid) {
  static std::mutex mutex;
  static auto* groups = new std::vector<std::pair<int, EC_GROUP*>>;
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [known, group] : *groups)
    if (known == nid) return group;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  if (group != nullptr) groups->emplace_back(nid, group);
  return group;
}

}  // namespace

// RSA keys and EC keys on named curves, read from the DER (decoding the key through OpenSSL
// would set up a key decoder for every certificate); nullptr for anything else, which the full
// decoding then reads (or refuses) as before.
std::shared_ptr<const SecCertificate> SecCertificate::fromParts(const std::vector<uint8_t>& der) {
  using security::der::Element;
  const auto parts = security::der::certificateParts(der);
  if (!parts) return nullptr;
  const security::der::NamePtr subject = security::der::decodeName(parts->subject);
  if (!subject || !security::der::decodeName(parts->issuer) ||
      !security::der::decodeTime(parts->notBefore) || !security::der::decodeTime(parts->notAfter))
    return nullptr;

  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm SEQUENCE { OID, parameters }, BIT STRING }
  const Element& info = parts->subjectPublicKeyInfo;
  const uint8_t* cursor = info.content;
  Element algorithm, key, algorithmID;
  if (!security::der::readUniversal(cursor, info.next, V_ASN1_SEQUENCE, true, algorithm) ||
      !security::der::readUniversal(cursor, info.next, V_ASN1_BIT_STRING, false, key) ||
      cursor != info.next || key.content == key.next || key.content[0] != 0)
    return nullptr;
  const uint8_t* keyBytes = key.content + 1;  // after the count of unused bits
  cursor = algorithm.content;
  if (!security::der::readUniversal(cursor, algorithm.next, V_ASN1_OBJECT, false, algorithmID))
    return nullptr;

  std::shared_ptr<SecCertificate> cert(new SecCertificate);
  const int algorithmNid = objectNid(algorithmID);
  if (algorithmNid == NID_rsaEncryption) {
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
    const uint8_t* rsa = keyBytes;
    Element sequence;
    if (!security::der::readUniversal(rsa, key.next, V_ASN1_SEQUENCE, true, sequence) ||
        rsa != key.next)
      return nullptr;
    const uint8_t* numbers = sequence.content;
    auto modulus = positiveInteger(numbers, sequence.next);
    auto exponent = positiveInteger(numbers, sequence.next);
    if (!modulus || !exponent || numbers != sequence.next) return nullptr;
    size_t topBits = 0;
    for (uint8_t top = modulus->front(); top != 0; top >>= 1) ++topBits;
    cert->keyType_ = kSecAttrKeyTypeRSA;
    cert->keySizeInBits_ = (modulus->size() - 1) * 8 + topBits;
    cert->rsaModulus_ = std::move(*modulus);
    cert->rsaPublicExponent_ = std::move(*exponent);
  } else if (algorithmNid == NID_X9_62_id_ecPublicKey) {
    Element curveID;
    if (!security::der::readUniversal(cursor, algorithm.next, V_ASN1_OBJECT, false, curveID) ||
        cursor != algorithm.next)
      return nullptr;
    const int curve = objectNid(curveID);
    const EC_GROUP* group = curve != NID_undef ? namedCurve(curve) : nullptr;
    if (group == nullptr) return nullptr;
    // The point must lie on the curve, as when OpenSSL reads the key.
    EC_POINT* point = EC_POINT_new(group);
    const bool onCurve = point != nullptr &&
                         EC_POINT_oct2point(group, point, keyBytes,
                                            static_cast<size_t>(key.next - keyBytes), nullptr) == 1;
    EC_POINT_free(point);
    if (!onCurve) return nullptr;
    cert->keyType_ = kSecAttrKeyTypeECSECPrimeRandom;
    cert->keySizeInBits_ = static_cast<size_t>(EC_GROUP_order_bits(group));
    cert->ecCurve_ = curve == NID_X9_62_prime256v1 ? SecECCurve::P256
                     : curve == NID_secp384r1      ? SecECCurve::P384
                                                   : SecECCurve::other;
    if (ASN1_OBJECT* oid = OBJ_nid2obj(curve))
      cert->ecParametersDER_ = encodeDER(oid, i2d_ASN1_OBJECT);
    cert->ecPoint_.assign(keyBytes, key.next);
  } else {
    return nullptr;
  }
  cert->der_ = der;
  cert->commonName_ = lastCommonName(subject.get());
  cert->subjectDER_ = parts->subject.encoded();
  cert->issuerDER_ = parts->issuer.encoded();
  cert->serialNumberDER_ = parts->serialNumber.encoded();
  return cert;
}

std::shared_ptr<const SecCertificate> SecCertificate::fromDER(const std::vector<uint8_t>& der) {
  if (der.empty()) return nullptr;
  if (auto cert = fromParts(der)) return cert;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509 || p != der.data() + der.size()) return nullptr;

  std::shared_ptr<SecCertificate> cert(new SecCertificate);
  cert->der_ = der;
  cert->commonName_ = lastCommonName(X509_get_subject_name(x509.get()));
  cert->subjectDER_ = encodeDER(X509_get_subject_name(x509.get()), i2d_X509_NAME);
  cert->issuerDER_ = encodeDER(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
  cert->serialNumberDER_ = encodeDER(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER);

  const EVP_PKEY* key = X509_get0_pubkey(x509.get());
  if (key == nullptr) return cert;
  cert->keySizeInBits_ = static_cast<size_t>(EVP_PKEY_get_bits(key));
  if (EVP_PKEY_is_a(key, "RSA")) {
    cert->keyType_ = kSecAttrKeyTypeRSA;
    cert->rsaModulus_ = bignumBytes(key, OSSL_PKEY_PARAM_RSA_N);
    cert->rsaPublicExponent_ = bignumBytes(key, OSSL_PKEY_PARAM_RSA_E);
  } else if (EVP_PKEY_is_a(key, "EC")) {
    cert->keyType_ = kSecAttrKeyTypeECSECPrimeRandom;
    char group[64] = {0};
    size_t groupLen = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &groupLen) == 1) {
      const int nid = OBJ_sn2nid(group) != NID_undef ? OBJ_sn2nid(group) : EC_curve_nist2nid(group);
      cert->ecCurve_ = nid == NID_X9_62_prime256v1 ? SecECCurve::P256
                       : nid == NID_secp384r1      ? SecECCurve::P384
                                                   : SecECCurve::other;
      if (ASN1_OBJECT* oid = OBJ_nid2obj(nid))
        cert->ecParametersDER_ = encodeDER(oid, i2d_ASN1_OBJECT);
    }
    size_t pointLen = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &pointLen) == 1) {
      cert->ecPoint_.resize(pointLen);
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      cert->ecPoint_.data(), pointLen, &pointLen);
      cert->ecPoint_.resize(pointLen);
    }
  }
  return cert;
}

SecCertificateRef SecCertificateCreateWithData(const std::vector<uint8_t>& der) {
  return SecCertificate::fromDER(der);
}

std::vector<uint8_t> SecCertificateCopyData(const SecCertificateRef& certificate) {
  return certificate ? certificate->data() : std::vector<uint8_t>{};
}

OSStatus SecCertificateCopyCommonName(const SecCertificateRef& certificate,
                                      std::string* commonName) {
  if (!certificate || commonName == nullptr) return errSecParam;
  if (!certificate->commonName()) return errSecNoSuchAttr;
  *commonName = *certificate->commonName();
  return errSecSuccess;
}

std::string SecCopyErrorMessageString(OSStatus status) {
  switch (status) {
    case errSecSuccess:
      return "No error.";
    case errSecParam:
      return "One or more parameters passed to a function were not valid.";
    case errSecDecode:
      return "Unable to decode the provided data.";
    case errSecNoSuchAttr:
      return "The specified attribute does not exist.";
    default:
      return "Unknown error " + std::to_string(status) + ".";
  }
}
