// Certificates from DER: names, key type and size, and the fields of PKCS#11 objects.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "platform/security/SecCertificate.h"
#include "support/odd_certificates.h"
#include "test_support.h"

using namespace qelt_test;

TEST(SecurityCertificate, ReadsKeyTypeSizeAndCurve) {
  struct Case {
    KeyKind kind;
    SecKeyType type;
    size_t bits;
    SecECCurve curve;
  } cases[] = {{KeyKind::rsa2048, kSecAttrKeyTypeRSA, 2048, SecECCurve::none},
               {KeyKind::p256, kSecAttrKeyTypeECSECPrimeRandom, 256, SecECCurve::P256},
               {KeyKind::p384, kSecAttrKeyTypeECSECPrimeRandom, 384, SecECCurve::P384}};
  for (const Case& c : cases) {
    const Credential credential = makeCredential(c.kind, "Holder");
    SecCertificateRef cert = SecCertificateCreateWithData(credential.der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->keyType(), c.type);
    EXPECT_EQ(cert->keySizeInBits(), c.bits);
    EXPECT_EQ(cert->ecCurve(), c.curve);
    EXPECT_EQ(SecCertificateCopyData(cert), credential.der);
    if (c.type == kSecAttrKeyTypeRSA) {
      EXPECT_EQ(cert->rsaModulus().size(), 256u);
      EXPECT_EQ(cert->rsaPublicExponent(), (std::vector<uint8_t>{0x01, 0x00, 0x01}));
    } else {
      EXPECT_EQ(cert->ecPoint().size(), 1 + 2 * c.bits / 8);
      EXPECT_EQ(cert->ecPoint()[0], 0x04);
      const std::vector<uint8_t> p384Oid = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
      if (c.curve == SecECCurve::P384) {
        EXPECT_EQ(cert->ecParametersDER(), p384Oid);
      }
    }
  }
}

TEST(SecurityCertificate, CommonNameSubjectIssuerSerial) {
  const Credential credential = makeCredential(KeyKind::p256, "Trần Thị B");
  SecCertificateRef cert = SecCertificateCreateWithData(credential.der);
  std::string name;
  ASSERT_EQ(SecCertificateCopyCommonName(cert, &name), errSecSuccess);
  EXPECT_EQ(name, "Trần Thị B");
  EXPECT_EQ(cert->subjectDER(), cert->issuerDER());  // self-signed
  EXPECT_EQ(cert->subjectDER()[0], 0x30);
  EXPECT_EQ(cert->serialNumberDER(), (std::vector<uint8_t>{0x02, 0x02, 0x12, 0x35}));
}

TEST(SecurityCertificate, RejectsWhatIsNotOneCertificate) {
  const Credential credential = makeCredential(KeyKind::p256, "Holder");
  std::vector<uint8_t> trailing = credential.der;
  trailing.push_back(0);
  std::vector<uint8_t> cut(credential.der.begin(), credential.der.end() - 1);
  EXPECT_FALSE(SecCertificateCreateWithData({}));
  EXPECT_FALSE(SecCertificateCreateWithData(trailing));
  EXPECT_FALSE(SecCertificateCreateWithData(cut));
  std::string name;
  EXPECT_EQ(SecCertificateCopyCommonName(nullptr, &name), errSecParam);
  EXPECT_FALSE(SecCopyErrorMessageString(errSecParam).empty());
}

namespace {

// A self-signed certificate of `key` (Ed25519 signs without a separate digest).
Bytes selfSigned(EVP_PKEY* key, bool pureSignature = false) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x80);  // a leading zero byte in DER
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Other key"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  X509_sign(x, key, pureSignature ? nullptr : EVP_sha256());
  Bytes der(static_cast<size_t>(i2d_X509(x, nullptr)));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  return der;
}

Bytes bignum(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// Every field as OpenSSL reads it from the decoded certificate.
void expectFieldsAsOpenSslReadsThem(const Bytes& der, const std::string& what) {
  SCOPED_TRACE(what);
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(x, nullptr);
  SecCertificateRef cert = SecCertificateCreateWithData(der);
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->subjectDER(), encoded(X509_get_subject_name(x), i2d_X509_NAME));
  EXPECT_EQ(cert->issuerDER(), encoded(X509_get_issuer_name(x), i2d_X509_NAME));
  EXPECT_EQ(cert->serialNumberDER(), encoded(X509_get0_serialNumber(x), i2d_ASN1_INTEGER));
  const EVP_PKEY* key = X509_get0_pubkey(x);
  if (key != nullptr && EVP_PKEY_is_a(key, "RSA")) {
    EXPECT_EQ(cert->keyType(), kSecAttrKeyTypeRSA);
    EXPECT_EQ(cert->rsaModulus(), bignum(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(cert->rsaPublicExponent(), bignum(key, OSSL_PKEY_PARAM_RSA_E));
  } else if (key != nullptr && EVP_PKEY_is_a(key, "EC")) {
    EXPECT_EQ(cert->keyType(), kSecAttrKeyTypeECSECPrimeRandom);
    // Uncompressed, whatever form the certificate holds: 04 || x || y, each coordinate in full.
    const size_t size = static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
    Bytes point{0x04};
    for (const char* coordinate : {OSSL_PKEY_PARAM_EC_PUB_X, OSSL_PKEY_PARAM_EC_PUB_Y}) {
      const Bytes value = bignum(key, coordinate);
      point.insert(point.end(), size - value.size(), 0);
      point.insert(point.end(), value.begin(), value.end());
    }
    EXPECT_EQ(cert->ecPoint(), point);
  } else {
    EXPECT_EQ(cert->keyType(), kSecAttrKeyTypeNone);
  }
  EXPECT_EQ(cert->keySizeInBits(),
            key != nullptr ? static_cast<size_t>(EVP_PKEY_get_bits(key)) : 0u);
  X509_free(x);
}

}  // namespace

// Certificates are read by OpenSSL, and their RSA keys and EC keys on named curves from the key's
// bytes without its key decoder: every field is what OpenSSL reads.
TEST(SecurityCertificate, FieldsAreThoseOpenSslReads) {
  for (KeyKind kind : {KeyKind::rsa2048, KeyKind::p256, KeyKind::p384})
    expectFieldsAsOpenSslReadsThem(makeCredential(kind, "Holder").der, "credential");

  PKey p521(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  const Bytes otherCurve = selfSigned(p521.get());
  expectFieldsAsOpenSslReadsThem(otherCurve, "P-521");
  EXPECT_EQ(SecCertificateCreateWithData(otherCurve)->ecCurve(), SecECCurve::other);
  PKey ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  expectFieldsAsOpenSslReadsThem(selfSigned(ed25519.get(), true), "Ed25519");

  // A P-256 point moved off the curve: OpenSSL reads no key, and neither does the certificate.
  Bytes offCurve = makeCredential(KeyKind::p256, "Holder").der;
  const Bytes pointStart = {0x03, 0x42, 0x00, 0x04};
  const auto at =
      std::search(offCurve.begin(), offCurve.end(), pointStart.begin(), pointStart.end());
  ASSERT_NE(at, offCurve.end());
  at[pointStart.size() + 40] ^= 0x01;
  expectFieldsAsOpenSslReadsThem(offCurve, "point off the curve");
  EXPECT_EQ(SecCertificateCreateWithData(offCurve)->keyType(), kSecAttrKeyTypeNone);

  // Certificates a careless or hostile service may send: what OpenSSL
  // refuses is no certificate, and what it reads (a compressed or hybrid EC point, a serial number
  // with a long-form length, an indefinite outer length) gives the fields OpenSSL reads.
  for (const OddCertificate& c : kOddCertificates) {
    const Bytes der = oddCertificateDer(QELT_TEST_DATA_DIR, c.name);
    if (c.readByOpenSsl)
      expectFieldsAsOpenSslReadsThem(der, c.name);
    else
      EXPECT_FALSE(SecCertificateCreateWithData(der)) << c.name;
  }
}
