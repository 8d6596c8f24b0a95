// Display fields of certificates.
#include "Utils/x509_fields.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/odd_certificates.h"

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using TimePtr = std::unique_ptr<ASN1_TIME, decltype(&ASN1_STRING_free)>;

// Builds a time of the given ASN.1 type by copying the text's bytes as they are, with none of the
// format checks that ASN1_TIME_set_string makes, so malformed times can reach the code under test.
// The unique_ptr frees the string when it goes out of scope.
TimePtr rawTime(int type, const std::string& text) {
  TimePtr time(ASN1_STRING_type_new(type), &ASN1_STRING_free);
  ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
  return time;
}

// Describes a test certificate. Subject and issuer entries are added in the order listed, so a
// repeated short name such as two CN entries gives two separate entries. The default serial prints
// in hex as "01AB".
struct CertSpec {
  std::vector<std::pair<std::string, std::string>> subject;  // short name, UTF-8 value
  std::vector<std::pair<std::string, std::string>> issuer;
  std::string notBefore = "20240305000000Z";
  std::string notAfter = "20240930120000Z";
  long serial = 0x01AB;
};

// Builds a certificate that has no public key and no signature. That is enough for the
// pointer-based getters; signedDer adds a key and a signature wherever DER bytes are needed. The
// value 2 passed to X509_set_version means X.509 v3, because OpenSSL counts versions from zero.
X509Ptr makeCertificate(const CertSpec& spec) {
  X509Ptr cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  // The lambda is generic so that the subject vector and the issuer vector share one body. A
  // length of -1 makes OpenSSL read each value up to its NUL. A location of -1 appends each entry
  // after the previous one, which keeps the listed order.
  auto fill = [](X509_NAME* name, const auto& entries) {
    for (const auto& [field, value] : entries)
      X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  };
  fill(X509_get_subject_name(cert.get()), spec.subject);
  fill(X509_get_issuer_name(cert.get()), spec.issuer);
  // ASN1_TIME_set_string takes both the 13-character UTCTime form and the 15-character
  // GeneralizedTime form. This lets a spec mix the two encodings, as the list test below does.
  ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), spec.notBefore.c_str());
  ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), spec.notAfter.c_str());
  return cert;
}

// Pins how ASN1_TIME_2_time_t reads years and what it refuses. UTCTime year 89 lands in the later
// century and 90 in the earlier one. GeneralizedTime is accepted for 2095 but not for century 21.
// A missing Z, a wrong length or a null time each give 0. In the third row, 12*3600 + 30*60 + 45 =
// 45045 seconds are added to that day's midnight.
TEST(X509Time, CenturyRulesAndRejections) {
  const std::tuple<int, const char*, time_t> cases[] = {
      {V_ASN1_UTCTIME, "890101000000Z", 3755376000},            // 2089-01-01
      {V_ASN1_UTCTIME, "900101000000Z", 631152000},             // 1990-01-01
      {V_ASN1_UTCTIME, "240305123045Z", 1709641845},            // 2024-03-05 12:30:45
      {V_ASN1_GENERALIZEDTIME, "20950101000000Z", 3944678400},  // 2095-01-01
      {V_ASN1_GENERALIZEDTIME, "21000101000000Z", 0},           // century 21
      {V_ASN1_UTCTIME, "890101000000+", 0},                     // no final Z
      {V_ASN1_UTCTIME, "8901010000Z", 0},                       // other length
      {V_ASN1_GENERALIZEDTIME, "2095010100000Z", 0},
  };
  // The tuple has no label, so the text is streamed into the failure message to show which row
  // failed.
  for (const auto& [type, text, expected] : cases)
    EXPECT_EQ(ASN1_TIME_2_time_t(rawTime(type, text).get()), expected) << text;
  EXPECT_EQ(ASN1_TIME_2_time_t(nullptr), 0);
}

// The expected date strings depend on the local time zone, as the EST5 check further down shows.
// SetUp therefore sets TZ to UTC0 and calls tzset, because the C library reads TZ only when tzset
// runs. TearDown removes TZ and calls tzset again so that later tests get the default zone.
class X509Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

// The subject has two CN entries. getSubject must return the first one. getSubjectDN must join
// every entry in order with ", " and leave the comma inside the O value unescaped.
TEST_F(X509Fields, NamesDatesSerialAndDn) {
  CertSpec spec;
  spec.subject = {
      {"C", "VN"}, {"CN", "Nguy\xe1\xbb\x85n V\xc4\x83n A"}, {"CN", "Second"}, {"O", "Org, Ltd"}};
  spec.issuer = {{"CN", "Test CA"}, {"O", "CA Org"}};
  const X509Ptr cert = makeCertificate(spec);
  EXPECT_EQ(getSubject(cert.get()), "Nguy\xe1\xbb\x85n V\xc4\x83n A");
  EXPECT_EQ(getIssued(cert.get()), "Test CA");
  EXPECT_EQ(getValidForm(cert.get()), "March 05, 2024");
  EXPECT_EQ(getValidTo(cert.get()), "September 30, 2024");  // longest month still fits
  // Serial 0x01AB must print as four hex digits, so the leading zero of its first byte is kept.
  EXPECT_EQ(getSerialNumber(cert.get()), "01AB");
  EXPECT_EQ(getSubjectDN(cert.get()),
            "C=VN, CN=Nguy\xe1\xbb\x85n V\xc4\x83n A, CN=Second, O=Org, Ltd");
}

// With no CN and no issuer entries, the name getters give empty strings. A serial of 0 also prints
// as an empty string rather than "00".
TEST_F(X509Fields, MissingPartsGiveEmptyOrEpoch) {
  CertSpec spec;
  spec.subject = {{"O", "No common name"}};
  spec.serial = 0;
  X509Ptr cert = makeCertificate(spec);
  EXPECT_EQ(getSubject(cert.get()), "");
  EXPECT_EQ(getIssued(cert.get()), "");
  EXPECT_EQ(getSerialNumber(cert.get()), "");
  // An unreadable time shows the epoch.
  X509_set1_notBefore(cert.get(), rawTime(V_ASN1_UTCTIME, "2401").get());
  EXPECT_EQ(getValidForm(cert.get()), "January 01, 1970");

  // The six getters share one signature, so their addresses fit one initializer list. Each getter
  // must return an empty string for a null certificate.
  for (auto* field :
       {&getSubject, &getIssued, &getValidForm, &getValidTo, &getSerialNumber, &getSubjectDN})
    EXPECT_EQ(field(nullptr), "");
}

// The certificate's DER, with a public key and signed (an EC or RSA key, version 1 or 3).
std::vector<uint8_t> signedDer(X509* cert, const char* keyType, bool version1 = false) {
  // A new key is generated on every call: RSA with 2048 bits, or EC on the P-256 curve. The RSA
  // branch makes each call noticeably slower.
  EVP_PKEY* key = std::string(keyType) == "RSA"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // The version is reset to v1 before X509_sign, because the signature covers the version. The
  // encoding then has no version field.
  if (version1) X509_set_version(cert, X509_VERSION_1);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  EVP_PKEY_free(key);
  // i2d_X509 is called twice. The first call, with a null output pointer, returns the DER length.
  // The second call writes into the vector of that size and moves `cursor`, so a copy of data() is
  // passed in place of the vector's own pointer.
  std::vector<uint8_t> der(static_cast<size_t>(i2d_X509(cert, nullptr)));
  unsigned char* cursor = der.data();
  i2d_X509(cert, &cursor);
  return der;
}

// Compares getCertificateTexts, which works on raw bytes, with the pointer-based getters run on
// OpenSSL's decoding of the same bytes. A failed ASSERT_TRUE leaves only this helper, not the
// calling test.
void expectTextsOfDecodedCertificate(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  const X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  ASSERT_TRUE(decoded);
  const CertificateTexts texts = getCertificateTexts(der);
  EXPECT_EQ(texts.subject, getSubject(decoded.get()));
  EXPECT_EQ(texts.issuer, getIssued(decoded.get()));
  EXPECT_EQ(texts.validFrom, getValidForm(decoded.get()));
  EXPECT_EQ(texts.validTo, getValidTo(decoded.get()));
}

TEST_F(X509Fields, ListTextsFromDerAreThoseOfTheDecodedCertificate) {
  CertSpec spec;
  spec.subject = {{"C", "VN"}, {"CN", "Nguy\xe1\xbb\x85n V\xc4\x83n A"}, {"O", "Org"}};
  spec.issuer = {{"CN", "Test CA"}};
  const X509Ptr cert = makeCertificate(spec);
  const std::vector<uint8_t> der = signedDer(cert.get(), "EC");
  const CertificateTexts texts = getCertificateTexts(der);
  EXPECT_EQ(texts.subject, "Nguy\xe1\xbb\x85n V\xc4\x83n A");
  EXPECT_EQ(texts.issuer, "Test CA");
  EXPECT_EQ(texts.validFrom, "March 05, 2024");
  EXPECT_EQ(texts.validTo, "September 30, 2024");

  // RSA, version 1 (no version field), UTC times, no common names, and a stored certificate.
  CertSpec other;
  other.subject = {{"O", "No common name"}};
  // notBefore is a UTCTime and notAfter a GeneralizedTime, so the byte path must read both
  // encodings within one certificate.
  other.notBefore = "491231235959Z";
  other.notAfter = "20500101000000Z";
  const X509Ptr plain = makeCertificate(other);
  // The stored file is read whole in binary mode. If it cannot be opened, the vector is empty and
  // the helper's decoding ASSERT fails for that entry.
  std::ifstream stored(QELT_TEST_DATA_DIR "/signing_cert.der", std::ios::binary);
  const std::vector<std::vector<uint8_t>> certificates = {
      der, signedDer(plain.get(), "RSA", true),
      std::vector<uint8_t>(std::istreambuf_iterator<char>(stored), {})};
  for (const auto& certificate : certificates) expectTextsOfDecodedCertificate(certificate);
}

// The first ASSERT confirms that the unchanged DER parses, so each case below fails only because
// of its own change. The cases are: empty input, an empty SEQUENCE, the DER without its last byte,
// one trailing zero byte, a SET tag in place of the outer tag, and the DER without its first four
// bytes.
TEST_F(X509Fields, ListTextsOfWhatIsNotOneCertificateAreEmpty) {
  CertSpec spec;
  spec.subject = {{"CN", "Subject"}};
  spec.issuer = {{"CN", "Issuer"}};
  const X509Ptr cert = makeCertificate(spec);
  const std::vector<uint8_t> der = signedDer(cert.get(), "EC");
  ASSERT_EQ(getCertificateTexts(der).subject, "Subject");

  std::vector<uint8_t> trailing = der;
  trailing.push_back(0);
  std::vector<uint8_t> wrongOuterTag = der;
  wrongOuterTag[0] = 0x31;  // a SET
  const std::vector<uint8_t> cases[] = {
      {},       {0x30, 0x00},  std::vector<uint8_t>(der.begin(), der.end() - 1),
      trailing, wrongOuterTag, std::vector<uint8_t>(der.begin() + 4, der.end())};
  for (const auto& bytes : cases) {
    const CertificateTexts texts = getCertificateTexts(bytes);
    // Joining the four texts checks in one expectation that all of them are empty. The byte count
    // in the message identifies the failing case.
    EXPECT_EQ(texts.subject + texts.issuer + texts.validFrom + texts.validTo, "")
        << bytes.size() << " bytes";
  }
}

// Certificates a careless or hostile service may send: the list shows the texts of what OpenSSL
// reads, and none where OpenSSL reads no certificate.
TEST_F(X509Fields, ListTextsOfOddCertificatesAreThoseOpenSslReads) {
  // For each odd certificate, the test first decides whether OpenSSL reads it as exactly one
  // certificate. Decoding must succeed and consume every byte, and that result must match the
  // table's readByOpenSsl flag. If it does not, the ASSERT stops the test before the texts are
  // compared.
  for (const qelt_test::OddCertificate& c : qelt_test::kOddCertificates) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> der = qelt_test::oddCertificateDer(QELT_TEST_DATA_DIR, c.name);
    ASSERT_FALSE(der.empty());
    const unsigned char* cursor = der.data();
    const X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
    ASSERT_EQ(decoded && cursor == der.data() + der.size(), c.readByOpenSsl);
    const CertificateTexts texts = getCertificateTexts(der);
    if (c.readByOpenSsl) {
      EXPECT_FALSE(texts.subject.empty() || texts.validTo.empty());
      expectTextsOfDecodedCertificate(der);
      // Read again, in another time zone: the same names, the dates of that zone.
      setenv("TZ", "EST5", 1);
      tzset();
      EXPECT_EQ(getCertificateTexts(der).subject, texts.subject);
      EXPECT_EQ(getCertificateTexts(der).validFrom, "December 14, 2026");
      setenv("TZ", "UTC0", 1);
      tzset();
      EXPECT_EQ(getCertificateTexts(der).validFrom, "December 15, 2026");
    } else {
      EXPECT_EQ(texts.subject + texts.issuer + texts.validFrom + texts.validTo, "");
    }
  }
}

}  // namespace
