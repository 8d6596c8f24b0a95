// Certificates from DER: names, key type and size, and the fields of PKCS#11 objects.
#include <gtest/gtest.h>

#include "platform/security/SecCertificate.h"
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
