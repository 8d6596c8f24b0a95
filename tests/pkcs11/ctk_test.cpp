// The token framework layer: registry files, item lookup, algorithms, tags.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/ctk/ctk.h"
#include "test_support.h"

using namespace qelt_test;

namespace {

// Exercises the token configuration layer through its public calls. Registry tests write keychain
// items into a per-instance file with addTokenConfigurationForTokenInstanceID and
// setKeychainItems, then read them back through tokenConfigurations and compare each field, and
// every CtkRegistry test starts with an IsolatedEnvironment so files land in its own directories.
// The other tests check lookup of keys by object id, algorithm chains, BER tag bytes and the
// optional error slot. kClass and kInstance are the driver class id and token instance id that the
// registry tests share.
const char kClass[] = "com.velmora.QeltManager.QeltToken";
const char kInstance[] = "BAF2A62594F16466B909A814AEBD6617";

// Masks st_mode to permission bits (07777) so that a plain file's mode compares equal to 0600. A
// failed stat is reported with the path as a non-fatal failure.
int modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Builds two items per credential, certificate then key, so credential i sits at positions 2i and
// 2i+1. Object ids are BER tags: 0x5FC100+i for the certificate and 0x5FC180+i for the key, so the
// second credential gets 5FC101 and 5FC181. Every key may sign, is marked for login and needs
// "PIN" for signing.
TKTokenKeychainItems itemsFor(const std::vector<const Credential*>& credentials) {
  TKTokenKeychainItems items;
  for (size_t i = 0; i < credentials.size(); ++i) {
    SecCertificateRef cert = SecCertificateCreateWithData(credentials[i]->der);
    auto certItem = TKTokenKeychainCertificate::create(cert, TKBERTLVRecord::dataForTag(0x5FC100 + i));
    certItem->setLabel(credentials[i]->commonName);
    auto key = TKTokenKeychainKey::create(cert, TKBERTLVRecord::dataForTag(0x5FC180 + i));
    key->setLabel(credentials[i]->thumbprint);
    key->setCanSign(true);
    key->setSuitableForLogin(true);
    key->setConstraints({{TKTokenOperationSignData, "PIN"}});
    items.push_back(certItem);
    items.push_back(key);
  }
  return items;
}

}  // namespace

TEST(CtkRegistry, RoundTripKeepsEveryItemFieldAndUsesPrivateModes) {
  IsolatedEnvironment env;
  const Credential rsa = makeCredential(KeyKind::rsa2048, "Nguyễn Văn A");
  const Credential ec = makeCredential(KeyKind::p384, "Second Holder");
  TKTokenDriverConfiguration driver(kClass);
  auto configuration = driver.addTokenConfigurationForTokenInstanceID(kInstance);
  ASSERT_TRUE(configuration);
  ASSERT_TRUE(configuration->setKeychainItems(itemsFor({&rsa, &ec})));

  const std::string file = registryFile(kClass, kInstance);
  EXPECT_EQ(modeOf(file), 0600);
  EXPECT_EQ(modeOf(std::filesystem::path(file).parent_path()), 0700);
  EXPECT_EQ(modeOf(env.path("runtime/qeltkit")), 0700);
  // The written file follows the shared contract (hex object ids, base64 DER).
  const std::string text = readFile(file);
  // The first key's id is stored as uppercase hex text ("5FC180"), and the RSA certificate's DER
  // is stored base64-encoded.
  EXPECT_NE(text.find(R"("objectID":"5FC180")"), std::string::npos);
  EXPECT_NE(text.find(base64(rsa.der)), std::string::npos);

  auto read = TKTokenDriverConfiguration(kClass).tokenConfigurations();
  ASSERT_EQ(read.size(), 1u);
  const auto& items = read.at(kInstance)->keychainItems();
  // Two credentials give four items in the order rsa certificate, rsa key, ec certificate, ec key.
  // So items[0] is the RSA certificate and items[3] is the P-384 key with id 5FC181.
  ASSERT_EQ(items.size(), 4u);
  auto cert = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(items[0]);
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->data(), rsa.der);
  EXPECT_EQ(cert->label(), "Nguyễn Văn A");
  EXPECT_EQ(cert->objectID(), (std::vector<uint8_t>{0x5F, 0xC1, 0x00}));
  auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(items[3]);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->objectID(), (std::vector<uint8_t>{0x5F, 0xC1, 0x81}));
  EXPECT_EQ(key->label(), ec.thumbprint);
  EXPECT_TRUE(key->canSign());
  EXPECT_TRUE(key->isSuitableForLogin());
  EXPECT_FALSE(key->canDecrypt());
  EXPECT_FALSE(key->canPerformKeyExchange());
  EXPECT_EQ(key->constraints().at(TKTokenOperationSignData), "PIN");
  // The P-384 credential reads back as an EC key of 384 bits.
  EXPECT_EQ(key->keyType(), kSecAttrKeyTypeECSECPrimeRandom);
  EXPECT_EQ(key->keySizeInBits(), 384u);
}

TEST(CtkRegistry, AddingAnExistingInstanceKeepsItsItemsAndRemovalDeletesTheFile) {
  IsolatedEnvironment env;
  const Credential rsa = makeCredential(KeyKind::rsa2048, "Holder");
  TKTokenDriverConfiguration driver(kClass);
  driver.addTokenConfigurationForTokenInstanceID(kInstance)->setKeychainItems(itemsFor({&rsa}));
  // Adding an id whose file already exists returns a configuration that still holds the stored
  // items: one credential, so 2.
  EXPECT_EQ(driver.addTokenConfigurationForTokenInstanceID(kInstance)->keychainItems().size(), 2u);

  // Removal returns true only while a configuration exists, so the second call on the same id
  // returns false.
  EXPECT_TRUE(driver.removeTokenConfigurationForTokenInstanceID(kInstance));
  EXPECT_FALSE(std::filesystem::exists(registryFile(kClass, kInstance)));
  EXPECT_TRUE(driver.tokenConfigurations().empty());
  EXPECT_FALSE(driver.removeTokenConfigurationForTokenInstanceID(kInstance));
}

TEST(CtkRegistry, KeptParseFollowsEveryChangeOfTheFileAndItsRemoval) {
  IsolatedEnvironment env;
  const Credential rsa = makeCredential(KeyKind::rsa2048, "Holder");
  const Credential ec = makeCredential(KeyKind::p256, "Second Holder");
  const std::string file = registryFile(kClass, kInstance);
  TKTokenDriverConfiguration driver(kClass);
  // Reads through the same driver object every time and returns an empty list once the instance is
  // gone.
  auto itemsNow = [&]() -> TKTokenKeychainItems {
    auto read = driver.tokenConfigurations();
    return read.count(kInstance) ? read.at(kInstance)->keychainItems() : TKTokenKeychainItems{};
  };
  ASSERT_TRUE(driver.addTokenConfigurationForTokenInstanceID(kInstance)->setKeychainItems(
      itemsFor({&rsa})));
  const auto first = itemsNow();
  ASSERT_EQ(first.size(), 2u);
  // Equal raw pointers show that the cached items were reused; a new parse would create new item
  // objects.
  EXPECT_EQ(itemsNow()[0].get(), first[0].get()) << "an unchanged file is not parsed again";

  // Replaced the way the manager writes (a new file renamed over the old one).
  ASSERT_TRUE(driver.tokenConfigurations().at(kInstance)->setKeychainItems(itemsFor({&rsa, &ec})));
  // The replacement file must be noticed even though the driver kept its earlier parse.
  EXPECT_EQ(itemsNow().size(), 4u);

  // Rewritten in place (same inode) with other content.
  const std::string twoItems = readFile(file);
  ASSERT_TRUE(driver.tokenConfigurations().at(kInstance)->setKeychainItems(itemsFor({&ec})));
  const std::string ecOnly = readFile(file);
  // Writing the saved two-credential text back in place must give 4 items again, although the last
  // setKeychainItems stored only ec.
  writeFile(file, twoItems);
  EXPECT_EQ(itemsNow().size(), 4u);
  writeFile(file, ecOnly);
  const auto rewritten = itemsNow();
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[0]->label(), "Second Holder");

  // Removed: gone at the next read.
  ASSERT_EQ(std::remove(file.c_str()), 0);
  EXPECT_TRUE(itemsNow().empty());
}

TEST(CtkRegistry, FallsBackToStateHomeAndRefusesPathLikeIds) {
  IsolatedEnvironment env;
  // Without XDG_RUNTIME_DIR, the registry moves under the isolated environment's state directory.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TKTokenDriverConfiguration::registryDirectory(),
            env.path("state") + "/qeltkit/TokenConfigurations");
  TKTokenDriverConfiguration driver(kClass);
  EXPECT_TRUE(driver.addTokenConfigurationForTokenInstanceID("A1"));
  EXPECT_TRUE(std::filesystem::exists(env.path("state/qeltkit/TokenConfigurations/") + kClass + "/A1.json"));
  // Empty ids, dot names, ids with a slash and ids starting with a dot are all refused; the class
  // id below is checked the same way.
  for (const char* bad : {"", ".", "..", "../x", "a/b", ".hidden"})
    EXPECT_FALSE(driver.addTokenConfigurationForTokenInstanceID(bad)) << bad;
  EXPECT_FALSE(TKTokenDriverConfiguration("../escape").addTokenConfigurationForTokenInstanceID("A1"));
}

TEST(CtkRegistry, UnreadableFilesAndBrokenItemsAreSkipped) {
  IsolatedEnvironment env;
  const Credential rsa = makeCredential(KeyKind::rsa2048, "Holder");
  const std::string dir = env.path("runtime/qeltkit/TokenConfigurations/") + kClass;
  writeFile(dir + "/broken.json", "{not json");
  writeFile(dir + "/other.json", R"({"driverClassID":"another.class","instanceID":"other"})");
  // The first item's certificate is not a valid certificate and the second has a non-hex object
  // id, so only the item labelled "ok" should survive.
  writeFile(dir + "/good.json",
            R"({"driverClassID":")" + std::string(kClass) + R"(","instanceID":"good","keychainItems":[)"
            R"({"type":"key","objectID":"5FC180","label":"x","certificate":"AAAA"},)"
            R"({"type":"key","objectID":"zz","label":"x","certificate":")" + base64(rsa.der) + R"("},)"
            R"({"type":"key","objectID":"5FC181","label":"ok","certificate":")" + base64(rsa.der) + R"("}]})");
  auto read = TKTokenDriverConfiguration(kClass).tokenConfigurations();
  // Only good.json counts: the broken file and the file naming another class are skipped without
  // failing the whole read.
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read.at("good")->keychainItems().size(), 1u);
  EXPECT_EQ(read.at("good")->keychainItems()[0]->label(), "ok");
}

TEST(CtkRegistry, DriverConfigurationExistsOnlyWhileThePluginIsInstalled) {
  IsolatedEnvironment env;
  // Registers QeltToken.so under env.root(). Until that file exists, driverConfigurations lists
  // nothing; an empty file is enough.
  TKTokenDriverConfiguration::registerInstalledDriver(kClass, "QeltToken.so", env.root());
  EXPECT_TRUE(TKTokenDriverConfiguration::driverConfigurations().empty());
  writeFile(env.path("QeltToken.so"), "");
  auto drivers = TKTokenDriverConfiguration::driverConfigurations();
  ASSERT_EQ(drivers.count(kClass), 1u);
  EXPECT_EQ(drivers.at(kClass)->classID(), kClass);
}

TEST(CtkItems, KeyLookupByObjectIdentifier) {
  const Credential rsa = makeCredential(KeyKind::rsa2048, "Holder");
  TKTokenKeychainContents contents;
  // fillWithItems indexes the items from itemsFor, so 5FC180 is the key and 5FC100 is the
  // certificate.
  contents.fillWithItems(itemsFor({&rsa}));
  TKError error;
  EXPECT_TRUE(contents.keyForObjectID_error({0x5F, 0xC1, 0x80}, &error));
  EXPECT_FALSE(error.isSet());
  // The certificate's identifier names no key.
  EXPECT_FALSE(contents.keyForObjectID_error({0x5F, 0xC1, 0x00}, &error));
  EXPECT_EQ(error.code, TKErrorCodeObjectNotFound);
  EXPECT_EQ(error.domain, TKErrorDomain);
  EXPECT_FALSE(contents.keyForObjectID_error({0x01}, nullptr));  // no slot: no crash
  EXPECT_TRUE(contents.certificateForObjectID_error({0x5F, 0xC1, 0x00}));
  EXPECT_FALSE(TKTokenKeychainKey::create(nullptr, {1}));
}

TEST(CtkAlgorithms, IsAlgorithmIsExactAndSupportsCoversTheChain) {
  // isAlgorithm matches only the named raw algorithm. supportsAlgorithm also accepts any algorithm
  // in the chain, here the PKCS#1 v1.5 digest form, and rejects anything outside it, such as the
  // SHA-256 variant.
  TKTokenKeyAlgorithm raw(kSecKeyAlgorithmRSASignatureRaw, {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw});
  EXPECT_TRUE(raw.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw));
  EXPECT_FALSE(raw.isAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw));
  EXPECT_TRUE(raw.supportsAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw));
  EXPECT_TRUE(raw.supportsAlgorithm(kSecKeyAlgorithmRSASignatureRaw));
  EXPECT_FALSE(raw.supportsAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256));
}

TEST(CtkTags, DataForTagGivesTheTagBytes) {
  // Tags come out big-endian with no leading zero bytes: a three-byte tag gives three bytes, 0x7F
  // gives one, and 0 still gives a single 0x00.
  EXPECT_EQ(TKBERTLVRecord::dataForTag(0x5FC100), (std::vector<uint8_t>{0x5F, 0xC1, 0x00}));
  EXPECT_EQ(TKBERTLVRecord::dataForTag(0x5FC17F), (std::vector<uint8_t>{0x5F, 0xC1, 0x7F}));
  EXPECT_EQ(TKBERTLVRecord::dataForTag(0x7F), (std::vector<uint8_t>{0x7F}));
  EXPECT_EQ(TKBERTLVRecord::dataForTag(0), (std::vector<uint8_t>{0x00}));
}

TEST(CtkErrors, OptionalSlotTakesCodeAndDescription) {
  TKSetError(nullptr, TKErrorCodeBadParameter);  // must not crash
  TKError error;
  TKSetError(&error, TKErrorCodeAuthenticationFailed, "Wrong code, 2 attempts left");
  EXPECT_EQ(error.code, -5);
  EXPECT_EQ(error.localizedDescription, "Wrong code, 2 attempts left");
}
