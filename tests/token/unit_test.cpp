// The token's pure parts and the registration of its configuration, without a service.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "Utils/config_records.h"
#include "Utils/data_helpers.h"
#include "Utils/encoding.h"
#include "platform/ctk/TKBERTLVRecord.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/security/SecCertificate.h"
#include "session/token_registration.h"
#include "tests/support/isolated_env.h"
#include "token/QeltTokenKeychainKey.h"
#include "token/digest_info.h"

namespace {

using Bytes = std::vector<uint8_t>;
using token_digest::DigestFromBlock;

// ---- DigestInfo out of a PKCS#1 v1.5 block -------------------------------------------------

Bytes block(const Bytes& prefix, size_t digestLength) {
  // Builds a short block: header bytes, an FF run, a zero separator, then the prefix and a digest
  // of bytes 1, 2, …, digestLength, so a test can check where the cut starts and ends. E.g.
  // digestLength 20 appends bytes 1 through 20.
  Bytes b = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  b.insert(b.end(), prefix.begin(), prefix.end());
  for (size_t i = 0; i < digestLength; ++i) b.push_back(static_cast<uint8_t>(i + 1));
  return b;
}

// Prefixes paired in the tests with their digest lengths; the first four are expected to be
// recognized.
const Bytes kSha1 = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                     0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
const Bytes kSha256 = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const Bytes kSha384 = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                       0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const Bytes kSha512 = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                       0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// Well formed but expected to be refused, as the second test shows.
const Bytes kSha224 = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                       0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};

// front() of 1 and back() equal to the length prove the result starts right after the prefix and
// runs to the block's end.
TEST(DigestFromBlock, KnownDigestInfosGiveTheBareDigest) {
  for (const auto& [prefix, length] : std::vector<std::pair<Bytes, size_t>>{
           {kSha1, 20}, {kSha256, 32}, {kSha384, 48}, {kSha512, 64}}) {
    const DigestFromBlock cut = token_digest::digestFromPKCS1Block(block(prefix, length));
    ASSERT_EQ(cut.outcome, DigestFromBlock::Outcome::digest) << length;
    ASSERT_EQ(cut.bytes.size(), length);
    EXPECT_EQ(cut.bytes.front(), 1);
    EXPECT_EQ(cut.bytes.back(), static_cast<uint8_t>(length));
  }
}

// Every refused case must return prefix plus digest, everything after the separator, so the caller
// still has the bytes.
TEST(DigestFromBlock, OtherDigestInfosAreRefusedWithTheirBytes) {
  Bytes sha256AsSha1 = kSha256;  // right length, a prefix byte changed
  sha256AsSha1[14] = 0x09;
  Bytes sha1LengthByte = kSha1;  // the inner length does not match
  // Index 14 is the last of kSha1's 15 bytes.
  sha1LengthByte[14] = 0x20;
  for (const auto& [prefix, length] : std::vector<std::pair<Bytes, size_t>>{
           {kSha224, 28}, {sha256AsSha1, 32}, {sha1LengthByte, 20}, {kSha256, 31}, {{}, 0}}) {
    const DigestFromBlock cut = token_digest::digestFromPKCS1Block(block(prefix, length));
    EXPECT_EQ(cut.outcome, DigestFromBlock::Outcome::unsupportedHash) << prefix.size() + length;
    EXPECT_EQ(cut.bytes.size(), prefix.size() + length);
  }
}

TEST(DigestFromBlock, BlocksWithoutADigestInfoAreMalformed) {
  // None of these blocks holds a zero after the first three bytes, so each must be malformed and
  // carry a non-empty reason.
  for (const Bytes& b : {Bytes{}, Bytes{0x00, 0x01, 0xFF}, Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF}}) {
    const DigestFromBlock cut = token_digest::digestFromPKCS1Block(b);
    EXPECT_EQ(cut.outcome, DigestFromBlock::Outcome::malformedBlock) << b.size();
    EXPECT_FALSE(cut.reason.empty());
  }
  // The first three bytes are skipped whatever they are; the zero search starts after them.
  const DigestFromBlock cut = token_digest::digestFromPKCS1Block([] {
    Bytes b = {0x00, 0x00, 0x00, 0x00};
    b.insert(b.end(), kSha1.begin(), kSha1.end());
    // Pads with 20 bytes of value 7, the digest length paired with kSha1.
    b.resize(b.size() + 20, 7);
    return b;
  }());
  // The zero at index 3 serves as separator even though the header bytes are zeros too.
  EXPECT_EQ(cut.outcome, DigestFromBlock::Outcome::digest);
}

// ---- Certificates made for the tests --------------------------------------------------------

enum class KeyKind { rsa1024, rsa2048, rsa3072, p256, p384 };

// Returns base64 DER of a self-signed certificate (issuer equals subject) for a fresh key, serial
// 7, valid for one hour from now, with organization and an optional common name; without a name
// the subject has only the organization, which the registration test uses as a failing
// certificate.
std::string makeCertificateBase64(KeyKind kind, const char* commonName) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::rsa1024:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
      break;
    case KeyKind::rsa2048:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::rsa3072:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{3072});
      break;
    case KeyKind::p256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyKind::p384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(key, EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Version value 2 denotes an X.509 v3 certificate.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Qeltkit tests"), -1, -1, 0);
  if (commonName != nullptr)
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key);
  X509_sign(cert.get(), key, EVP_sha256());
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after
  // encoding.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  std::string text = base64_encode(der, static_cast<unsigned int>(length));
  OPENSSL_free(der);
  return text;
}

Bytes derOf(const std::string& base64) {
  const std::string bytes = base64_decode(base64);
  return Bytes(bytes.begin(), bytes.end());
}

// Each generated key must report the algorithm identifier listed for its type and size, while the
// object ID, certificate ID and always-authenticate flag pass through unchanged.
TEST(QeltTokenKeychainKey, AlgorithmIdentifierByKeyTypeAndSize) {
  for (const auto& [kind, expected] :
       std::vector<std::pair<KeyKind, uint8_t>>{{KeyKind::p256, 0x11},
                                                {KeyKind::p384, 0x14},
                                                {KeyKind::rsa1024, 0x06},
                                                {KeyKind::rsa2048, 0x07},
                                                {KeyKind::rsa3072, 0x00}}) {
    auto key = QeltTokenKeychainKey::initWithCertificate_objectID_certificateID_alwaysAuthenticate(
        SecCertificateCreateWithData(derOf(makeCertificateBase64(kind, "key"))),
        TKBERTLVRecord::dataForTag(0x5FC181), "cert-1", true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algID(), expected) << static_cast<int>(kind);
    EXPECT_EQ(key->keyID(), 0x81);
    EXPECT_EQ(key->certificateID(), "cert-1");
    EXPECT_TRUE(key->alwaysAuthenticate());
  }
  // A null certificate must yield no key at all.
  EXPECT_FALSE(QeltTokenKeychainKey::initWithCertificate_objectID_certificateID_alwaysAuthenticate(
      nullptr, {1}, "", false));
}

// ---- Registration of the token configuration ------------------------------------------------

class RegistrationTest : public qelt_test::IsolatedTest {
 protected:
  // Builds a minimal stored record: only the DER and the authentication mode are set.
  CertInfo stored(const std::string& derBase64) {
    CertInfo cert;
    cert.derEncode = derBase64;
    cert.authMode = "EXPLICIT/PIN";
    return cert;
  }
  // Collects every text the code under test shows; an empty list afterwards means no notification
  // was raised.
  std::vector<std::optional<std::string>> shown;
  token_registration::NotificationSink sink = [this](const std::optional<std::string>& text) {
    shown.push_back(text);
  };
};

// Two certificates give four items, certificate then key for each; certificate object IDs end in
// 0, 1, key ones in 0x80, 0x81. The certificate label is the common name, the key label the
// uppercase hex SHA-1 of the DER, always 40 characters.
TEST_F(RegistrationTest, ItemsCarryLabelsIdentifiersAndSigningOnly) {
  const std::string alice = makeCertificateBase64(KeyKind::rsa2048, "Alice Example");
  const std::string bob = makeCertificateBase64(KeyKind::p256, "Bob Example");
  CertInfo unknownMode = stored(bob);
  unknownMode.authMode = "SOMETHING/NEW";  // still registered
  TKTokenKeychainItems items;
  token_registration::updateAvailableCertificatesInto(items, {stored(alice), unknownMode}, sink);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(shown.empty());
  const std::vector<std::pair<std::string, std::string>> expected = {{alice, "Alice Example"},
                                                                     {bob, "Bob Example"}};
  for (size_t n = 0; n < 2; ++n) {
    auto certificate = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(items[2 * n]);
    auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(items[2 * n + 1]);
    ASSERT_TRUE(certificate && key);
    EXPECT_EQ(certificate->objectID(), (Bytes{0x5F, 0xC1, static_cast<uint8_t>(n)}));
    EXPECT_EQ(key->objectID(), (Bytes{0x5F, 0xC1, static_cast<uint8_t>(0x80 + n)}));
    EXPECT_EQ(certificate->label(), expected[n].second);
    const std::string label = key->label();
    EXPECT_EQ(label, hexString(sha1(derOf(expected[n].first))));
    ASSERT_EQ(label.size(), 40u);
    for (char c : label)
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << label;
    EXPECT_TRUE(key->canSign());
    EXPECT_TRUE(key->isSuitableForLogin());
    EXPECT_FALSE(key->canDecrypt());
    EXPECT_FALSE(key->canPerformKeyExchange());
    // The only constraint is a PIN on signing, matching the signing-only flags checked above.
    EXPECT_EQ(key->constraints(), (std::map<TKTokenOperation, TKTokenOperationConstraint>{
                                      {TKTokenOperationSignData, "PIN"}}));
  }
}

// A bad certificate in second place stops the update: the first certificate's items stay, the
// third is never added, and exactly one notification is shown.
TEST_F(RegistrationTest, AFailingCertificateStopsWithANotification) {
  const std::string good = makeCertificateBase64(KeyKind::p256, "Good");
  const std::string noCommonName = makeCertificateBase64(KeyKind::p256, nullptr);
  const std::string notDER =
      base64_encode(reinterpret_cast<const unsigned char*>("not a certificate"), 17);
  // The bad inputs: valid base64 that is not DER, text that is not base64, and a certificate
  // without a common name.
  for (const std::string& bad : {notDER, std::string("@@@"), noCommonName}) {
    shown.clear();
    TKTokenKeychainItems items;
    token_registration::updateAvailableCertificatesInto(
        items, {stored(good), stored(bad), stored(good)}, sink);
    EXPECT_EQ(items.size(), 2u) << bad;  // the first certificate's two items only
    EXPECT_EQ(shown.size(), 1u) << bad;
  }
}

TEST_F(RegistrationTest, RegistersReplacesAndRemovesTheConfiguration) {
  // Without an installed driver nothing is registered, even for an empty list.
  EXPECT_EQ(token_registration::registerTokenConfiguration({}, sink),
            token_registration::RegistrationResult::driverMissing);

  // The driver's plug-in lies in a directory of this test.
  const std::string pluginDir = env.root() + "/bundle";
  std::filesystem::create_directories(pluginDir);
  // An empty plug-in file is enough for the registration checked here.
  qelt_test::IsolatedEnvironment::writeFile(pluginDir + "/QeltToken.so", "");
  TKTokenDriverConfiguration::registerInstalledDriver(token_registration::kDriverClassID,
                                                      "QeltToken.so", pluginDir);
  const std::string cert = makeCertificateBase64(KeyKind::p384, "Carol");
  ASSERT_EQ(token_registration::registerTokenConfiguration({stored(cert)}, sink),
            token_registration::RegistrationResult::registered);
  TKTokenDriverConfiguration driver(token_registration::kDriverClassID);
  auto configurations = driver.tokenConfigurations();
  ASSERT_EQ(configurations.size(), 1u);
  EXPECT_EQ(configurations.begin()->first, "BAF2A62594F16466B909A814AEBD6617");
  EXPECT_EQ(configurations.begin()->second->keychainItems().size(), 2u);

  // An empty list registers the same configuration without items.
  ASSERT_EQ(token_registration::registerTokenConfiguration({}, sink),
            token_registration::RegistrationResult::registered);
  configurations = driver.tokenConfigurations();
  ASSERT_EQ(configurations.size(), 1u);
  EXPECT_TRUE(configurations.begin()->second->keychainItems().empty());

  // Removal returns how many configurations it removed: one here, zero when repeated.
  EXPECT_EQ(token_registration::removeTokenConfigurations(), 1u);
  EXPECT_TRUE(driver.tokenConfigurations().empty());
  EXPECT_EQ(token_registration::removeTokenConfigurations(), 0u);
}

// A registration writes its configuration file once, with every item: a reader of the directory
// never finds the token without its objects.
TEST_F(RegistrationTest, EachRegistrationWritesTheConfigurationOnce) {
  const std::string pluginDir = env.root() + "/bundle";
  std::filesystem::create_directories(pluginDir);
  qelt_test::IsolatedEnvironment::writeFile(pluginDir + "/QeltToken.so", "");
  TKTokenDriverConfiguration::registerInstalledDriver(token_registration::kDriverClassID,
                                                      "QeltToken.so", pluginDir);
  const std::string directory =
      TKTokenDriverConfiguration::registryDirectory() + "/" + token_registration::kDriverClassID;
  // Created before watching, because inotify_add_watch fails on a missing path.
  std::filesystem::create_directories(directory);
  // Non-blocking, so the drain loop ends when no events remain instead of blocking.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Each write renames a temporary file of its own into place; the temporary names differ, so the
  // kernel never folds two writes' events into one.
  ASSERT_GE(inotify_add_watch(watch, directory.c_str(), IN_MOVED_FROM), 0);
  const std::string temporary = std::string(token_registration::kTokenInstanceID) + ".json.";
  // Drains pending events and counts moves out of names beginning with the instance ID plus
  // ".json."; each event occupies its header plus event->len name bytes, which is how the loop
  // steps to the next one.
  auto writes = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // rfind with position 0 matches only at the start, so this is a prefix test.
        if (event->len > 0 && std::string(event->name).rfind(temporary, 0) == 0) ++count;
        at += sizeof(inotify_event) + event->len;
      }
    return count;
  };

  const std::string alice = makeCertificateBase64(KeyKind::p256, "Alice");
  const std::string bob = makeCertificateBase64(KeyKind::rsa2048, "Bob");
  ASSERT_EQ(token_registration::registerTokenConfiguration({stored(alice), stored(bob)}, sink),
            token_registration::RegistrationResult::registered);
  EXPECT_EQ(writes(), 1) << "first registration";
  ASSERT_EQ(token_registration::registerTokenConfiguration({stored(bob)}, sink),
            token_registration::RegistrationResult::registered);
  // Replacing an existing configuration must also be a single rename, not a removal followed by a
  // write.
  EXPECT_EQ(writes(), 1) << "registration over an existing one";
  const auto configurations =
      TKTokenDriverConfiguration(token_registration::kDriverClassID).tokenConfigurations();
  ASSERT_EQ(configurations.size(), 1u);
  // Two items means the replacement holds only the second registration's one certificate.
  EXPECT_EQ(configurations.begin()->second->keychainItems().size(), 2u);
  ::close(watch);
}

}  // namespace
