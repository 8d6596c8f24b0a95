// Which certificates become token objects, and the key and serial number their objects carry:
// exactly what OpenSSL reads in the certificate, for certificates a careless or hostile service
// may send.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "module_fixture.h"
#include "support/odd_certificates.h"

using namespace qelt_test;

namespace {

// Deleter for X509Ptr, so the certificate is freed with X509_free whenever the pointer goes out of
// scope, including when an ASSERT returns early.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// OpenSSL's reading of the whole of `der`; null when it refuses it.
X509Ptr openSslReading(const Bytes& der) {
  // d2i_X509 moves cursor past the bytes it consumed, and comparing cursor with the end rejects a
  // certificate followed by trailing bytes. So a reading counts only when it covers all of der,
  // and a failed parse gives null as well.
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  return cursor == der.data() + der.size() ? std::move(certificate) : nullptr;
}

// CKA_EC_POINT of OpenSSL's key: OCTET STRING of 04 || x || y, each coordinate in full.
Bytes uncompressedPointOctets(const EVP_PKEY* key) {
  // Coordinate width in bytes, from the key size: a 256-bit key gives (256 + 7) / 8 = 32.
  // BN_bn2binpad pads with leading zeros, so a coordinate with leading zero bytes still fills all
  // 32 and the point is 1 + 2 × 32 = 65 bytes.
  const size_t size = static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
  Bytes point{0x04};
  for (const char* coordinate : {OSSL_PKEY_PARAM_EC_PUB_X, OSSL_PKEY_PARAM_EC_PUB_Y}) {
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, coordinate, &value), 1);
    Bytes bytes(size);
    BN_bn2binpad(value, bytes.data(), static_cast<int>(size));
    BN_free(value);
    point.insert(point.end(), bytes.begin(), bytes.end());
  }
  // OCTET STRING tag and a single short-form length byte, which holds only for points up to 127
  // bytes. The 65-byte P-256 point gives 67 bytes in all, which the test asserts.
  Bytes octets{0x04, static_cast<uint8_t>(point.size())};
  octets.insert(octets.end(), point.begin(), point.end());
  return octets;
}

class CertificateObjectsTest : public ModuleTest {
 protected:
  // Two-call read: the first call, with a null pValue, returns only the length, and the second
  // fills a buffer of that length. An attribute of length 0 comes back as empty Bytes.
  Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE read{type, nullptr, 0};
    EXPECT_EQ(p11->C_GetAttributeValue(session, object, &read, 1), CKR_OK);
    Bytes value(read.ulValueLen);
    read.pValue = value.data();
    EXPECT_EQ(p11->C_GetAttributeValue(session, object, &read, 1), CKR_OK);
    return value;
  }

  // Expects exactly one object of that class with that ID. When none is found it returns
  // CK_INVALID_HANDLE, so later reads fail instead of indexing an empty result.
  CK_OBJECT_HANDLE objectOf(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, Bytes id) {
    const auto found =
        find(session, {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }
};

}  // namespace

TEST_F(CertificateObjectsTest, OnlyCertificatesOpenSslReadsAreOfferedWithItsKeyAndSerial) {
  std::vector<Credential> registered;
  // Every odd certificate is registered under the same KeyKind::p256. Its thumbprint is the
  // uppercase hex SHA-1 of its DER.
  for (const OddCertificate& c : kOddCertificates) {
    Credential credential{KeyKind::p256, c.name, oddCertificateDer(QELT_TEST_DATA_DIR, c.name), "",
                          nullptr};
    credential.thumbprint = hexUpper(sha1(credential.der));
    registered.push_back(std::move(credential));
  }
  std::vector<const Credential*> all;
  // Pointers are taken only after every push_back, so no later reallocation of registered can
  // leave them dangling.
  for (const Credential& credential : registered) all.push_back(&credential);
  registerToken(kTestClass, kTestInstance, all);

  const CK_SESSION_HANDLE session = openSession();
  size_t offered = 0;
  for (size_t i = 0; i < std::size(kOddCertificates); ++i) {
    const OddCertificate& c = kOddCertificates[i];
    SCOPED_TRACE(c.name);
    const Bytes& der = registered[i].der;
    const X509Ptr reference = openSslReading(der);
    // The test data's own flag must agree with OpenSSL's reading; a mismatch stops this
    // certificate before the module is judged.
    ASSERT_EQ(reference != nullptr, c.readByOpenSsl);
    Bytes id = sha1(der);
    const auto objects = find(session, {{CKA_ID, id.data(), id.size()}});
    if (!c.readByOpenSsl) {
      EXPECT_TRUE(objects.empty());
      continue;
    }
    // A readable certificate yields a certificate, a public key and a private key object, all
    // three sharing a CKA_ID that is the SHA-1 of the DER.
    ASSERT_EQ(objects.size(), 3u);
    offered += objects.size();

    const CK_OBJECT_HANDLE certificate = objectOf(session, CKO_CERTIFICATE, id);
    EXPECT_EQ(attribute(session, certificate, CKA_VALUE), der);
    const Bytes serial = encoded(X509_get0_serialNumber(reference.get()), i2d_ASN1_INTEGER);
    EXPECT_EQ(attribute(session, certificate, CKA_SERIAL_NUMBER), serial);
    // The first two bytes are the DER INTEGER tag and a one-byte length of 20, so each readable
    // certificate here carries a 20-byte serial encoding.
    EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 2), (Bytes{0x02, 0x14}));  // DER length
    EXPECT_EQ(attribute(session, certificate, CKA_SUBJECT),
              encoded(X509_get_subject_name(reference.get()), i2d_X509_NAME));
    EXPECT_EQ(attribute(session, certificate, CKA_ISSUER),
              encoded(X509_get_issuer_name(reference.get()), i2d_X509_NAME));

    const Bytes point = uncompressedPointOctets(X509_get0_pubkey(reference.get()));
    ASSERT_EQ(point.size(), 2u + 65u);
    EXPECT_EQ(attribute(session, objectOf(session, CKO_PUBLIC_KEY, id), CKA_EC_POINT), point);
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE read{CKA_KEY_TYPE, &type, sizeof type};
    ASSERT_EQ(p11->C_GetAttributeValue(session, objectOf(session, CKO_PRIVATE_KEY, id), &read, 1),
              CKR_OK);
    EXPECT_EQ(type, CKK_EC);
  }
  // An empty template matches every object, so this total proves there are no objects beyond the
  // three per readable certificate.
  EXPECT_EQ(find(session, {}).size(), offered);
}
