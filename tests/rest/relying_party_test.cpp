// The "SSL2" relying-party credential: five fields, signed with the channel key (RSA-SHA1).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "Utils/encoding.h"
#include "Utils/relying_party.h"
#include "platform/foundation/log.h"
#include "tests/support/isolated_env.h"

namespace {

struct ChannelKey {
  std::string p12Base64;
  EVP_PKEY* key = nullptr;
  ~ChannelKey() { EVP_PKEY_free(key); }
};

// A fresh RSA-2048 key with a self-signed certificate, packed as PKCS#12 with `password`.
void makeChannelKey(ChannelKey& out, const char* password) {
  out.key = EVP_RSA_gen(2048);
  ASSERT_NE(out.key, nullptr);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, out.key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("relying party"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, out.key, EVP_sha256()), 0);
  PKCS12* p12 = PKCS12_create(password, "rp", out.key, cert, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(p12, &der);
  ASSERT_GT(length, 0);
  out.p12Base64 = base64_encode(der, static_cast<unsigned int>(length));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(cert);
}

std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(text.substr(start, colon - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

bool verifySha1(EVP_PKEY* key, const std::string& data, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

class RelyingPartyCredential : public ::testing::Test {
 protected:
  qelt_test::IsolatedEnvironment env_;
};

TEST_F(RelyingPartyCredential, HasFiveFieldsAndAVerifyingSignature) {
  ChannelKey channel;
  makeChannelKey(channel, "Hn3!vR8&kM2^pX6?");
  ServiceInfo info;
  info._rest.channel_username = "qport";
  info._rest.channel_userpw = "Wq5#rLz2";
  info._rest.channel_sig = std::string(344, 'S');
  info._rest.channel_p12_data = channel.p12Base64;
  info._rest.channel_p12_pw = "Hn3!vR8&kM2^pX6?";

  const std::string credential = get_ssl2_cre(info);
  ASSERT_FALSE(credential.empty());
  const std::vector<std::string> fields = splitFields(base64_decode(credential));
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "qport");
  EXPECT_EQ(fields[1], "Wq5#rLz2");
  EXPECT_EQ(fields[2], std::string(344, 'S'));
  EXPECT_GE(fields[3].size(), 13u);
  EXPECT_EQ(fields[3].substr(fields[3].size() - 3), "000");
  EXPECT_EQ(fields[4].size(), 344u);
  EXPECT_TRUE(verifySha1(channel.key, fields[0] + fields[1] + fields[2] + fields[3],
                         base64_decode(fields[4])));

  RsspRequest request;
  request.ssl2Credential = credential;
  EXPECT_EQ(gen_ssl2_authorization(request), "SSL2 " + credential);
  EXPECT_EQ(request.authorization, "SSL2 " + credential);
}

TEST_F(RelyingPartyCredential, UnusableKeyGivesEmptyCredentialAndLogs) {
  ChannelKey channel;
  makeChannelKey(channel, "right");
  struct Case {
    const char* name;
    std::string p12;
    std::string password;
  } cases[] = {{"empty_p12", "", "right"}, {"wrong_password", channel.p12Base64, "wrong"}};
  for (const Case& c : cases) {
    foundation::LogCapture log;
    ServiceInfo info;
    info._rest.channel_p12_data = c.p12;
    info._rest.channel_p12_pw = c.password;
    EXPECT_EQ(get_ssl2_cre(info), "") << c.name;
    EXPECT_TRUE(log.contains("Error parsing PKCS#12 file")) << c.name;
    EXPECT_TRUE(log.contains("SSL2 {getPKCS1Sign}")) << c.name;
  }
  RsspRequest request;
  EXPECT_EQ(gen_ssl2_authorization(request), "SSL2 ");
}

// The channel key is read out of its PKCS#12 once and kept: a credential made after the
// deployment's PKCS#12 or password changed is signed with the new key, or fails with the wrong
// password, whatever was signed before.
TEST_F(RelyingPartyCredential, EachCredentialIsSignedWithTheKeyOfTheCurrentSettings) {
  ChannelKey first, second;
  makeChannelKey(first, "first");
  makeChannelKey(second, "second");
  auto signedBy = [](const ChannelKey& channel, const std::string& password) {
    ServiceInfo info;
    info._rest.channel_p12_data = channel.p12Base64;
    info._rest.channel_p12_pw = password;
    const std::string credential = get_ssl2_cre(info);
    if (credential.empty()) return std::string("no credential");
    const std::vector<std::string> fields = splitFields(base64_decode(credential));
    if (fields.size() != 5) return std::string("malformed");
    const std::string data = fields[0] + fields[1] + fields[2] + fields[3];
    return verifySha1(channel.key, data, base64_decode(fields[4])) ? std::string("its key")
                                                                   : std::string("another key");
  };
  struct Step {
    const ChannelKey* channel;
    std::string password;
    const char* expected;
  } steps[] = {{&first, "first", "its key"},       {&first, "first", "its key"},
               {&second, "second", "its key"},     {&first, "first", "its key"},
               {&first, "wrong", "no credential"}, {&second, "first", "no credential"},
               {&second, "second", "its key"}};
  int n = 0;
  for (const Step& step : steps) {
    foundation::LogCapture log;
    EXPECT_EQ(signedBy(*step.channel, step.password), step.expected) << "step " << n;
    // A key that does not open is told as before, every time.
    EXPECT_EQ(log.contains("Error parsing PKCS#12 file"),
              std::string(step.expected) == "no credential")
        << "step " << n;
    ++n;
  }
}

}  // namespace
