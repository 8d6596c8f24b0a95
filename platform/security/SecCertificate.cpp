#include "platform/security/SecCertificate.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <mutex>

#include "platform/crypto/library_context.h"
#include "platform/foundation/fork_safe_mutex.h"
#include "platform/security/certificate_reader.h"

namespace {

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, read as OpenSSL reads an
// RSA public key (the numbers as unsigned big-endian bytes), without making an RSA key of it.
struct RsaPublicNumbers {
  BIGNUM* modulus;
  BIGNUM* exponent;
};
ASN1_SEQUENCE(RsaPublicNumbers) = {
    ASN1_SIMPLE(RsaPublicNumbers, modulus, BIGNUM),
    ASN1_SIMPLE(RsaPublicNumbers, exponent, BIGNUM),
} ASN1_SEQUENCE_END(RsaPublicNumbers)

struct RsaPublicNumbersFree {
  void operator()(RsaPublicNumbers* numbers) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(numbers), ASN1_ITEM_rptr(RsaPublicNumbers));
  }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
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

std::vector<uint8_t> bignumBytes(const BIGNUM* bn) {
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

std::vector<uint8_t> bignumParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  std::vector<uint8_t> out = bignumBytes(bn);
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

// The groups of the named curves met so far (made once; never freed).
const EC_GROUP* namedCurve(int nid) {
  static foundation::ForkSafeMutex& mutex = *new foundation::ForkSafeMutex;
  static auto* groups = new std::vector<std::pair<int, EC_GROUP*>>;
  std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
  for (const auto& [known, group] : *groups)
    if (known == nid) return group;
  EC_GROUP* group = EC_GROUP_new_by_curve_name_ex(crypto::libraryContext(), nullptr, nid);
  if (group != nullptr) groups->emplace_back(nid, group);
  return group;
}

SecECCurve curveOf(int nid) {
  return nid == NID_X9_62_prime256v1 ? SecECCurve::P256
         : nid == NID_secp384r1      ? SecECCurve::P384
                                     : SecECCurve::other;
}

// The point in its uncompressed form (04 || x || y), whatever form it came in.
std::vector<uint8_t> uncompressedPoint(const EC_GROUP* group, const EC_POINT* point) {
  const size_t length =
      EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  std::vector<uint8_t> out(length);
  if (length == 0 || EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(),
                                        length, nullptr) != length)
    return {};
  return out;
}

// What a certificate's public key gives its object: type and size, and the key's numbers.
struct KeyFields {
  SecKeyType type = kSecAttrKeyTypeNone;
  size_t bits = 0;
  SecECCurve curve = SecECCurve::none;
  std::vector<uint8_t> rsaModulus, rsaPublicExponent, ecParametersDER, ecPoint;
};

// A key that OpenSSL decoded: RSA and EC keys give their fields, any other only its size.
KeyFields decodedKeyFields(EVP_PKEY* key) {
  KeyFields fields;
  if (key == nullptr) return fields;
  fields.bits = static_cast<size_t>(EVP_PKEY_get_bits(key));
  if (EVP_PKEY_is_a(key, "RSA")) {
    fields.type = kSecAttrKeyTypeRSA;
    fields.rsaModulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
    fields.rsaPublicExponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
  } else if (EVP_PKEY_is_a(key, "EC")) {
    fields.type = kSecAttrKeyTypeECSECPrimeRandom;
    char group[64] = {0};
    size_t groupLen = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &groupLen) == 1) {
      const int nid = OBJ_sn2nid(group) != NID_undef ? OBJ_sn2nid(group) : EC_curve_nist2nid(group);
      fields.curve = curveOf(nid);
      if (const ASN1_OBJECT* oid = OBJ_nid2obj(nid))
        fields.ecParametersDER = encodeDER(oid, i2d_ASN1_OBJECT);
    }
    // The key keeps the form its point came in; the uncompressed form is asked for.
    size_t pointLen = 0;
    if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) == 1 &&
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &pointLen) == 1) {
      fields.ecPoint.resize(pointLen);
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      fields.ecPoint.data(), pointLen, &pointLen);
      fields.ecPoint.resize(pointLen);
    }
  }
  return fields;
}

// The key of the certificate's SubjectPublicKeyInfo. RSA keys and EC keys on named curves are
// read from the key's bytes as OpenSSL reads them (its key decoder would be most of the work of
// reading the certificate); any other key is decoded by OpenSSL.
KeyFields keyFieldsOf(const X509* x509) {
  KeyFields fields;
  ASN1_OBJECT* algorithm = nullptr;
  const unsigned char* bytes = nullptr;
  int length = 0;
  X509_ALGOR* algorithmWithParameters = nullptr;
  if (X509_PUBKEY_get0_param(&algorithm, &bytes, &length, &algorithmWithParameters,
                             X509_get_X509_PUBKEY(x509)) != 1)
    return fields;
  int parameterType = V_ASN1_UNDEF;
  const void* parameters = nullptr;
  X509_ALGOR_get0(nullptr, &parameterType, &parameters, algorithmWithParameters);
  const int algorithmNid = OBJ_obj2nid(algorithm);

  if (algorithmNid == NID_rsaEncryption) {
    const unsigned char* cursor = bytes;
    std::unique_ptr<RsaPublicNumbers, RsaPublicNumbersFree> numbers(
        reinterpret_cast<RsaPublicNumbers*>(
            ASN1_item_d2i(nullptr, &cursor, length, ASN1_ITEM_rptr(RsaPublicNumbers))));
    if (!numbers) return fields;  // OpenSSL reads no key either
    fields.type = kSecAttrKeyTypeRSA;
    fields.bits = static_cast<size_t>(BN_num_bits(numbers->modulus));
    fields.rsaModulus = bignumBytes(numbers->modulus);
    fields.rsaPublicExponent = bignumBytes(numbers->exponent);
    return fields;
  }
  const int curve = algorithmNid == NID_X9_62_id_ecPublicKey && parameterType == V_ASN1_OBJECT
                        ? OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(parameters))
                        : NID_undef;
  // On SM2's curve OpenSSL makes an SM2 key, not an EC key: its decoder says what it is.
  const EC_GROUP* group = curve != NID_undef && curve != NID_sm2 ? namedCurve(curve) : nullptr;
  if (group == nullptr) return decodedKeyFields(security::publicKey(x509).get());
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group));
  // The point must lie on the curve, as when OpenSSL reads the key.
  if (!point ||
      EC_POINT_oct2point(group, point.get(), bytes, static_cast<size_t>(length), nullptr) != 1)
    return fields;
  fields.type = kSecAttrKeyTypeECSECPrimeRandom;
  fields.bits = static_cast<size_t>(EC_GROUP_order_bits(group));
  fields.curve = curveOf(curve);
  fields.ecParametersDER = encodeDER(static_cast<const ASN1_OBJECT*>(parameters), i2d_ASN1_OBJECT);
  fields.ecPoint = uncompressedPoint(group, point.get());
  return fields;
}

}  // namespace

std::shared_ptr<const SecCertificate> SecCertificate::fromDER(const std::vector<uint8_t>& der) {
  const security::X509Ptr x509 = security::readCertificateFields(der);
  if (!x509) return nullptr;
  std::shared_ptr<SecCertificate> cert(new SecCertificate);
  cert->der_ = der;
  cert->commonName_ = lastCommonName(X509_get_subject_name(x509.get()));
  cert->subjectDER_ = encodeDER(X509_get_subject_name(x509.get()), i2d_X509_NAME);
  cert->issuerDER_ = encodeDER(X509_get_issuer_name(x509.get()), i2d_X509_NAME);
  // Written again by OpenSSL: DER, whatever length form the certificate used.
  cert->serialNumberDER_ = encodeDER(X509_get0_serialNumber(x509.get()), i2d_ASN1_INTEGER);
  KeyFields key = keyFieldsOf(x509.get());
  cert->keyType_ = key.type;
  cert->keySizeInBits_ = key.bits;
  cert->ecCurve_ = key.curve;
  cert->rsaModulus_ = std::move(key.rsaModulus);
  cert->rsaPublicExponent_ = std::move(key.rsaPublicExponent);
  cert->ecParametersDER_ = std::move(key.ecParametersDER);
  cert->ecPoint_ = std::move(key.ecPoint);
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
