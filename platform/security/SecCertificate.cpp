#include "platform/security/SecCertificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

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

}  // namespace

std::shared_ptr<const SecCertificate> SecCertificate::fromDER(const std::vector<uint8_t>& der) {
  if (der.empty()) return nullptr;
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
                       : nid == NID_secp384r1     ? SecECCurve::P384
                                                  : SecECCurve::other;
      if (ASN1_OBJECT* oid = OBJ_nid2obj(nid)) cert->ecParametersDER_ = encodeDER(oid, i2d_ASN1_OBJECT);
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
    case errSecSuccess: return "No error.";
    case errSecParam: return "One or more parameters passed to a function were not valid.";
    case errSecDecode: return "Unable to decode the provided data.";
    case errSecNoSuchAttr: return "The specified attribute does not exist.";
    default: return "Unknown error " + std::to_string(status) + ".";
  }
}
