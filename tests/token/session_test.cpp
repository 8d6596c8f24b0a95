// The token's driver, token, session and PIN operation driven the way the PKCS#11 front drives
// them, against a fresh simulated service: every auth mode, the refusals, and the error codes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/log.h"
#include "platform/security/SecKey.h"
#include "session/token_registration.h"
#include "token/QeltAuthOperation.h"
#include "token/QeltTokenSession.h"
#include "token/TokenDriver.h"
#include "token_environment.h"

namespace token_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Hashes `data` with the OpenSSL digest named by `name` in one EVP_Digest call and returns exactly
// `length` bytes, so a SHA-256 name yields 32 bytes and SHA-384 yields 48.
Bytes sha(const Bytes& data, const char* name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_get_digestbyname(name), nullptr);
  return Bytes(digest, digest + length);
}

// The bytes that go in front of a 32-byte SHA-256 digest to form the DigestInfo the RSA tests
// wrap. Its 19 bytes plus the digest make 51 bytes.
const Bytes kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// 00 01 FF… 00 DigestInfo, 256 bytes as for a 2048-bit key.
Bytes type1Block(const Bytes& digestInfo) {
  // Layout: 00 01, then 0xFF filler, then 00, then the DigestInfo, for a 256-byte total. With a
  // 51-byte SHA-256 DigestInfo the filler is 256 - 3 - 51 = 202 bytes, so the block is 2 + 202 + 1
  // + 51 = 256.
  Bytes block = {0x00, 0x01};
  block.insert(block.end(), 256 - 3 - digestInfo.size(), 0xFF);
  block.push_back(0x00);
  block.insert(block.end(), digestInfo.begin(), digestInfo.end());
  return block;
}

// `a` is taken by value, so it serves as the result buffer and the caller's vector is not changed.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// True when `signature` (RSA PKCS#1 v1.5 or DER ECDSA) verifies over `digest` with the certificate.
bool verifies(const CertInfo& cert, const Bytes& digest, const char* digestName,
              const Bytes& signature) {
  // The certificate is stored base64-encoded; d2i_X509 needs its DER, and it advances `cursor`
  // past what it parsed.
  const std::string der = base64_decode(cert.derEncode);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
  if (!x509) return false;
  // The get0 form lends the key owned by the certificate, so only the certificate and the context
  // are freed, by their unique_ptrs.
  EVP_PKEY* key = X509_get0_pubkey(x509.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  // For RSA, PKCS#1 v1.5 padding plus the signature digest make OpenSSL rebuild the DigestInfo
  // around `digest` and compare. For EC no option is set, and the DER ECDSA signature is checked
  // directly over `digest`.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
      (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName)) != 1))
    return false;
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                         digest.size()) == 1;
}

// Each test gets a fresh TokenEnvironment (`world`) and then builds the chain the front builds:
// driver, then token for the single registered configuration, then one session.
class SessionTest : public ::testing::Test {
 protected:
  // Exactly one token configuration must be registered under the driver class ID. The token is
  // made from it, and every test starts with one session on that token.
  void SetUp() override {
    auto configurations =
        TKTokenDriverConfiguration(token_registration::kDriverClassID).tokenConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    driver = std::make_shared<TokenDriver>();
    token = driver->tokenDriver_tokenForConfiguration_error(*driver, configurations.begin()->second,
                                                            nullptr);
    ASSERT_TRUE(token);
    session = newSession();
  }

  // The token hands back a generic session; the cast gives the Qelt type whose SAD, PIN and
  // smart-card accessors the tests read. The result is null if the session is of another type.
  std::shared_ptr<QeltTokenSession> newSession() {
    return std::dynamic_pointer_cast<QeltTokenSession>(
        token->token_createSessionWithError(*token, nullptr));
  }

  // A key is found by its keychain label, which must equal the credential's thumbprint exactly.
  // Non-key items are skipped. If nothing matches, the test is marked failed and an empty ID is
  // returned so the caller can go on.
  TKTokenObjectID keyID(const std::string& credentialID) {
    const std::string& thumbprint = world.cert(credentialID).thumbprint;
    for (const auto& item : token->keychainContents().items())
      if (std::dynamic_pointer_cast<TKTokenKeychainKey>(item) && item->label() == thumbprint)
        return item->objectID();
    ADD_FAILURE() << "no key for " << credentialID;
    return {};
  }

  // Signs as the front does. A missing SAD comes back as no value plus
  // TKErrorCodeAuthenticationNeeded in `error`, and the caller then runs `finish` and signs again.
  std::optional<Bytes> sign(QeltTokenSession& s, const std::string& credentialID, const Bytes& data,
                            SecKeyAlgorithm algorithm, TKError* error) {
    return s.tokenSession_signData_usingKey_algorithm_error(s, data, keyID(credentialID),
                                                            TKTokenKeyAlgorithm(algorithm), error);
  }

  // The PIN operation as the front runs it after "authentication needed".
  bool finish(QeltTokenSession& s, std::optional<std::string> pin, TKError* error) {
    // The operation is begun for signing under the "PIN" constraint. It is then given the
    // session's smart card, so a SAD it obtains lands on that session.
    auto operation = std::dynamic_pointer_cast<QeltAuthOperation>(
        s.tokenSession_beginAuthForOperation_constraint_error(s, TKTokenOperationSignData, "PIN",
                                                              nullptr));
    EXPECT_TRUE(operation);
    operation->setSmartCard(s.smartCard());
    // An empty optional stands for a dismissed prompt. CancelledPromptSendsNothing shows an empty
    // string counts as a cancel too.
    operation->setPIN(std::move(pin));
    return operation->finishWithError(error);
  }

  // Holds the simulated service, stored certificates, PIN answers and captured notifications, all
  // read by the assertions below.
  TokenEnvironment world;
  std::shared_ptr<TokenDriver> driver;
  std::shared_ptr<TKToken> token;
  std::shared_ptr<QeltTokenSession> session;
  // The message every digest in these tests is computed from.
  const Bytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
};

// Authorize calls counted: one for the wrong code and one for the right code. Only the right code
// yields a SAD, and that SAD covers exactly one signHash.
TEST_F(SessionTest, PinModeWrongCodeThenRightCodeSignsOnceWithOneSAD) {
  const Bytes digest = sha(message, "SHA256");
  const Bytes block = type1Block(concat(kSha256Prefix, digest));

  TKError first;
  // No SAD is held yet, so the first attempt only reports that authentication is needed and
  // nothing is signed.
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &first));
  EXPECT_EQ(first.code, TKErrorCodeAuthenticationNeeded);

  TKError wrong;
  EXPECT_TRUE(finish(*session, std::string("000000"), &wrong));  // the prompt comes again
  EXPECT_EQ(wrong.code, TKErrorCodeAuthenticationFailed);
  EXPECT_FALSE(session->SADValue());
  // The refusal is posted to the user, and the posted text must be the error's localized
  // description.
  const auto shown = world.waitForNotifications(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], wrong.localizedDescription);
  EXPECT_NE(shown[0].find("Attempts left: "), std::string::npos) << shown[0];

  TKError again;
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &again));
  EXPECT_EQ(again.code, TKErrorCodeAuthenticationNeeded);

  TKError right;
  EXPECT_TRUE(finish(*session, std::string("111111"), &right));
  EXPECT_FALSE(right.isSet());
  // A successful authorization leaves the SAD on the session and marks the smart card sensitive.
  EXPECT_TRUE(session->SADValue());
  EXPECT_TRUE(session->smartCard()->sensitive());

  TKError signing;
  const auto signature =
      sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &signing);
  ASSERT_TRUE(signature) << signing.code;
  EXPECT_TRUE(verifies(world.cert("demo-rsa-pin"), digest, "SHA256", *signature));
  // Signing consumes the SAD, so the third attempt below needs authentication again.
  EXPECT_FALSE(session->SADValue());  // one SAD, one signature

  TKError third;
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &third));
  EXPECT_EQ(third.code, TKErrorCodeAuthenticationNeeded);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 1u);
  EXPECT_EQ(requestCount(*world.sim, "credentials/authorize"), 2u);
}

TEST_F(SessionTest, CancelledPromptSendsNothing) {
  // Both a missing answer and an empty answer must be treated as a cancel.
  for (std::optional<std::string> pin :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    TKError error;
    EXPECT_FALSE(finish(*session, pin, &error));
    EXPECT_EQ(error.code, TKErrorCodeCanceledByUser);
  }
  // A cancel ends the operation before any authorization request is sent.
  EXPECT_EQ(requestCount(*world.sim, "credentials/authorize"), 0u);
}

TEST_F(SessionTest, RefusedAuthorisationEndsWithTheServiceText) {
  // One failure injected into credentials/authorize per case, with the text the user must see, the
  // error code and whether the credential is reported locked.
  struct Case {
    qelt::testing::InjectedFailure failure;
    std::string shown;
    long code;  // a blocked credential is locked; no answer is the service's failure
    bool locked;
  };
  qelt::testing::InjectedFailure blocked;
  blocked.endpoint = "credentials/authorize";
  blocked.error = 1005;
  blocked.fieldsJson =
      R"({"errorDescription": "Credential temporarily blocked", "tempLockoutDuration": 5})";
  qelt::testing::InjectedFailure unreachable;
  unreachable.endpoint = "credentials/authorize";
  unreachable.closeConnection = true;
  const std::vector<Case> cases = {
      {blocked, "Credential temporarily blocked", TKErrorCodeAuthenticationFailed, true},
      {unreachable, "Unknown error: the service did not answer.", TKErrorCodeCommunicationError,
       false}};
  // Notifications accumulate across cases, so each wait asks for the running total, and the last
  // notification is the one this case produced.
  size_t expectedNotifications = 0;
  for (const Case& c : cases) {
    // Make the PIN operation's credential known to the session first.
    TKError needed;
    // The result is ignored. This call only makes the session learn the credential the PIN
    // operation will authorize.
    sign(*session, "demo-rsa-pin", type1Block(concat(kSha256Prefix, sha(message, "SHA256"))),
         kSecKeyAlgorithmRSASignatureRaw, &needed);
    ASSERT_EQ(needed.code, TKErrorCodeAuthenticationNeeded);
    world.sim->injectFailure(c.failure);
    TKError error;
    EXPECT_FALSE(finish(*session, std::string("111111"), &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.credentialLocked, c.locked);
    EXPECT_FALSE(session->SADValue());
    // After a refused authorization the session must still hold no SAD, so the next signature
    // would prompt again.
    const auto shown = world.waitForNotifications(++expectedNotifications);
    ASSERT_EQ(shown.size(), expectedNotifications);
    EXPECT_EQ(shown.back(), c.shown);
  }
}

// A refusal whose description repeats the PIN (the request echoed, or the code percent-encoded or
// in base64) reaches the notification application and the log with the PIN masked in each form.
TEST_F(SessionTest, RefusalRepeatingThePinPostsAndLogsNoFormOfIt) {
  // Each case pairs a PIN with a failure that could carry it back, plus every form in which it
  // might appear.
  struct Case {
    const char* what;
    std::string pin;
    qelt::testing::InjectedFailure failure;
    std::vector<std::string> forms;  // of the PIN, none of which may leave the process
  };
  qelt::testing::InjectedFailure echoed;
  echoed.endpoint = "credentials/authorize";
  echoed.error = 3001;
  echoed.echoRequest = true;
  qelt::testing::InjectedFailure encoded;
  encoded.endpoint = "credentials/authorize";
  encoded.error = 3001;
  encoded.fieldsJson = R"({"errorDescription": "Refused 3%3A3%C3%A9%203%2F3 or Mzozw6kgMy8z"})";
  const std::vector<Case> cases = {
      {"request echoed", "333333", echoed, {"333333"}},
      {"percent-encoded and base64",
       "3:3é 3/3",
       encoded,
       {"3:3é 3/3", "3%3A3%C3%A9%203%2F3", "Mzozw6kgMy8z"}},
  };
  // Notifications are delivered to the started notification application, so the posted text is
  // checked after it leaves the process.
  world.startNotificationApplication();
  size_t expectedNotifications = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKError needed;
    sign(*session, "demo-rsa-pin", type1Block(concat(kSha256Prefix, sha(message, "SHA256"))),
         kSecKeyAlgorithmRSASignatureRaw, &needed);
    ASSERT_EQ(needed.code, TKErrorCodeAuthenticationNeeded);
    world.sim->injectFailure(c.failure);
    // Captures the log only for this case's `finish`, so lines from earlier cases are not
    // searched.
    foundation::LogCapture log;
    TKError error;
    EXPECT_FALSE(finish(*session, c.pin, &error));
    EXPECT_EQ(error.code, TKErrorCodeAuthenticationFailed);

    const auto shown = world.waitForNotifications(++expectedNotifications);
    ASSERT_EQ(shown.size(), expectedNotifications);
    const std::string& posted = shown.back();
    // The masked text must still show where the PIN was, in both the notification and the log.
    EXPECT_NE(posted.find("***"), std::string::npos) << posted;
    EXPECT_TRUE(log.contains("***"));
    // Each listed form (plain, and the encodings given for the case) must be absent from the
    // posted text and from every captured log line.
    for (const std::string& form : c.forms) {
      EXPECT_EQ(posted.find(form), std::string::npos) << form << " posted in " << posted;
      for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(form), std::string::npos) << form << " logged in " << line;
    }
  }
}

// One row of the DigestInfo table: the name, the digest to compute (or none), the prefix put
// before it, and the code the first signing attempt must return.
struct DigestInfoCase {
  const char* name;
  const char* digestName;  // nullptr: a prefix no digest has
  Bytes prefix;
  long expectedCode;  // -9: accepted (PIN mode asks for the PIN next), -8: refused
};

// Reuses SessionTest's fixture, so every row gets its own fresh environment and session.
class DigestInfoTest : public SessionTest, public ::testing::WithParamInterface<DigestInfoCase> {};

TEST_P(DigestInfoTest, OnlyTheFourKnownDigestInfosReachTheService) {
  // Only the first signing attempt is made. In PIN mode an accepted block stops at the request for
  // a PIN, which the expected code records.
  const DigestInfoCase& c = GetParam();
  // With no digest name, 32 bytes of 0xAB fill the place of the digest, matching the length the
  // prefix was built for.
  const Bytes digest = c.digestName ? sha(message, c.digestName) : Bytes(32, 0xAB);
  TKError error;
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", type1Block(concat(c.prefix, digest)),
                    kSecKeyAlgorithmRSASignatureRaw, &error));
  EXPECT_EQ(error.code, c.expectedCode);
  // When the expected code is TKErrorCodeBadParameter, the refusal must happen before any request
  // reaches the simulated service.
  if (c.expectedCode == TKErrorCodeBadParameter) {
    EXPECT_TRUE(world.sim->requestLog().empty());
  }
}

// Four prefixes are accepted and two are refused: SHA-224's, and one with SHA-256's length under
// another identifier. A check by length alone would fail the last row.
INSTANTIATE_TEST_SUITE_P(
    Table, DigestInfoTest,
    ::testing::Values(DigestInfoCase{"sha1",
                                     "SHA1",
                                     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02,
                                      0x1a, 0x05, 0x00, 0x04, 0x14},
                                     -9},
                      DigestInfoCase{"sha256", "SHA256", kSha256Prefix, -9},
                      DigestInfoCase{"sha384",
                                     "SHA384",
                                     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
                                     -9},
                      DigestInfoCase{"sha512",
                                     "SHA512",
                                     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
                                     -9},
                      DigestInfoCase{"sha224",
                                     "SHA224",
                                     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c},
                                     -8},
                      // The length of a SHA-256 DigestInfo with another algorithm's identifier.
                      DigestInfoCase{"unknown_prefix_of_sha256_length",
                                     nullptr,
                                     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x09, 0x05, 0x00, 0x04, 0x20},
                                     -8}),
    [](const ::testing::TestParamInfo<DigestInfoCase>& info) {
      // gtest test names allow only letters, digits and underscores, hence the underscored row
      // names.
      return std::string(info.param.name);
    });

// In OTP mode the first attempt makes the service send an OTP. The test reads that code from the
// simulator and enters it as the PIN operation's answer.
TEST_F(SessionTest, OtpModeSendsOneOtpPerSignature) {
  const Bytes digest = sha(message, "SHA256");
  const Bytes block = type1Block(concat(kSha256Prefix, digest));
  TKError needed;
  EXPECT_FALSE(sign(*session, "demo-rsa-otp-sms", block, kSecKeyAlgorithmRSASignatureRaw, &needed));
  EXPECT_EQ(needed.code, TKErrorCodeAuthenticationNeeded);
  // The code the simulator sent for this credential. Without it the flow cannot go on.
  const auto otp = world.sim->lastOtp("demo-rsa-otp-sms");
  ASSERT_TRUE(otp);

  TKError finished;
  EXPECT_TRUE(finish(*session, *otp, &finished));
  TKError signing;
  const auto signature =
      sign(*session, "demo-rsa-otp-sms", block, kSecKeyAlgorithmRSASignatureRaw, &signing);
  ASSERT_TRUE(signature) << signing.code;
  EXPECT_TRUE(verifies(world.cert("demo-rsa-otp-sms"), digest, "SHA256", *signature));
  // One OTP request and one code authorisation: the retry holding the SAD asks for no new OTP.
  EXPECT_EQ(requestCount(*world.sim, "credentials/authorize"), 2u);
  // Two notifications are awaited, but only the first, which tells the user an OTP was sent, is
  // checked.
  const auto shown = world.waitForNotifications(2);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(),
            "A one-time password has been sent to you. Enter it when the PIN prompt asks for it.");

  // The next signature needs a new OTP again.
  TKError next;
  // The SAD was used up by the signature, so this attempt asks for a fresh OTP, which is the third
  // authorize call.
  EXPECT_FALSE(sign(*session, "demo-rsa-otp-sms", block, kSecKeyAlgorithmRSASignatureRaw, &next));
  EXPECT_EQ(next.code, TKErrorCodeAuthenticationNeeded);
  EXPECT_EQ(requestCount(*world.sim, "credentials/authorize"), 3u);
}

// An answer of 1018 to the OTP request must not be read as success. The signing attempt itself
// fails as an authentication failure, with no PIN operation run.
TEST_F(SessionTest, OtpRequestAnswered1018IsAFailure) {
  qelt::testing::InjectedFailure failure;
  failure.endpoint = "credentials/authorize";
  failure.overrideError = 1018;
  world.sim->injectFailure(failure);
  TKError error;
  EXPECT_FALSE(sign(*session, "demo-rsa-otp-sms",
                    type1Block(concat(kSha256Prefix, sha(message, "SHA256"))),
                    kSecKeyAlgorithmRSASignatureRaw, &error));
  EXPECT_EQ(error.code, TKErrorCodeAuthenticationFailed);
}

// The simulated phone confirms from its own thread while `sign` blocks waiting for the
// confirmation. The join comes after `sign` returns.
TEST_F(SessionTest, MobileAppConfirmedSignsTheSha256OfTheMessage) {
  world.startNotificationApplication();
  std::thread phone([&] { EXPECT_TRUE(world.sim->confirmMobile()); });
  TKError error;
  // A message algorithm: the token hashes `message` with SHA-256 itself, so the signature is
  // verified against sha(message, "SHA256").
  const auto signature = sign(*session, "demo-p256-bip", message,
                              kSecKeyAlgorithmECDSASignatureMessageX962SHA256, &error);
  phone.join();
  ASSERT_TRUE(signature) << error.code;
  EXPECT_TRUE(verifies(world.cert("demo-p256-bip"), sha(message, "SHA256"), "SHA256", *signature));
  const auto shown = world.waitForNotifications(3);
  ASSERT_GE(shown.size(), 2u);
  // The six-line waiting message, then the nil that closes it.
  size_t lines = 1;
  // The waiting message marks line breaks as the two characters backslash and n, so the search
  // steps two past each one. Five such marks give 6 lines.
  for (size_t at = 0; (at = shown[0].find("\\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 6u) << shown[0];
  EXPECT_EQ(shown[1], "<nil>");
}

// A decline is a refusal, giving an authentication failure. A dropped connection is only a
// communication error.
TEST_F(SessionTest, MobileAppDeclinedOrUnreachableFails) {
  world.startNotificationApplication();
  std::thread phone([&] { EXPECT_TRUE(world.sim->declineMobile()); });
  TKError declined;
  EXPECT_FALSE(sign(*session, "demo-rsa-zeq",
                    type1Block(concat(kSha256Prefix, sha(message, "SHA256"))),
                    kSecKeyAlgorithmRSASignatureRaw, &declined));
  phone.join();
  EXPECT_EQ(declined.code, TKErrorCodeAuthenticationFailed);

  qelt::testing::InjectedFailure unreachable;
  unreachable.endpoint = "credentials/authorize";
  unreachable.closeConnection = true;
  world.sim->injectFailure(unreachable);
  TKError failed;
  EXPECT_FALSE(sign(*session, "demo-rsa-zeq",
                    type1Block(concat(kSha256Prefix, sha(message, "SHA256"))),
                    kSecKeyAlgorithmRSASignatureRaw, &failed));
  EXPECT_EQ(failed.code, TKErrorCodeCommunicationError);  // no answer: not a refusal
  // Each attempt: waiting message, nil, the service's text.
  const auto shown = world.waitForNotifications(6);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[1], "<nil>");
  EXPECT_EQ(shown[4], "<nil>");
  EXPECT_EQ(shown[5], "Unknown error: the service did not answer.");
}

// The key ID is taken while the thumbprint still matches, and then the stored thumbprint is
// lowercased. The later lookup of that ID must fail instead of matching regardless of case.
TEST_F(SessionTest, KeyLabelDifferingOnlyInCaseIsNotFound) {
  const TKTokenObjectID key = keyID("demo-rsa-pin");
  for (CertInfo& cert : world.stored._certs.certs)
    if (cert.agreementUUID == "demo-rsa-pin")
      for (char& c : cert.thumbprint)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Writes the changed certificates back so the session reads the lowercased thumbprint.
  world.saveStored();
  TKError error;
  EXPECT_FALSE(session->tokenSession_signData_usingKey_algorithm_error(
      *session, type1Block(concat(kSha256Prefix, sha(message, "SHA256"))), key,
      TKTokenKeyAlgorithm(kSecKeyAlgorithmRSASignatureRaw), &error));
  // A key the stored certificates no longer name fails as an authentication failure, with nothing
  // sent to the service.
  EXPECT_EQ(error.code, TKErrorCodeAuthenticationFailed);
  EXPECT_TRUE(world.sim->requestLog().empty());
}

TEST_F(SessionTest, OnlySigningIsSupportedAndTheRestIsNotImplemented) {
  const auto rsa = keyID("demo-rsa-pin");
  const auto p256 = keyID("demo-p256-pin");
  const auto p384 = keyID("demo-p384-pin");
  // Asks only whether the session would take the operation, without signing or contacting the
  // service.
  auto supports = [&](const TKTokenObjectID& id, TKTokenOperation op, TKTokenKeyAlgorithm alg) {
    return session->tokenSession_supportsOperation_usingKey_algorithm(*session, op, id, alg);
  };
  using A = TKTokenKeyAlgorithm;
  // Raw RSA is supported only when PKCS#1 v1.5 digest signing is also in the algorithm's list. Raw
  // alone and a digest-specific PKCS#1 algorithm are both refused.
  EXPECT_TRUE(supports(
      rsa, TKTokenOperationSignData,
      A(kSecKeyAlgorithmRSASignatureRaw, {kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw})));
  EXPECT_FALSE(supports(rsa, TKTokenOperationSignData, A(kSecKeyAlgorithmRSASignatureRaw)));
  EXPECT_FALSE(
      supports(rsa, TKTokenOperationSignData, A(kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256)));
  // P-256 takes the SHA-256 message and digest algorithms but not a SHA-384 digest. P-384 takes
  // the SHA-384 digest but not the SHA-384 message algorithm.
  EXPECT_TRUE(
      supports(p256, TKTokenOperationSignData, A(kSecKeyAlgorithmECDSASignatureMessageX962SHA256)));
  EXPECT_TRUE(
      supports(p256, TKTokenOperationSignData, A(kSecKeyAlgorithmECDSASignatureDigestX962SHA256)));
  EXPECT_FALSE(
      supports(p256, TKTokenOperationSignData, A(kSecKeyAlgorithmECDSASignatureDigestX962SHA384)));
  EXPECT_TRUE(
      supports(p384, TKTokenOperationSignData, A(kSecKeyAlgorithmECDSASignatureDigestX962SHA384)));
  EXPECT_FALSE(
      supports(p384, TKTokenOperationSignData, A(kSecKeyAlgorithmECDSASignatureMessageX962SHA384)));
  EXPECT_FALSE(supports(rsa, TKTokenOperationDecryptData, A(kSecKeyAlgorithmRSAEncryptionRaw)));
  EXPECT_FALSE(supports(p256, TKTokenOperationPerformKeyExchange,
                        A(kSecKeyAlgorithmECDHKeyExchangeStandard)));
  // An object ID that names no key is refused for any operation.
  EXPECT_FALSE(supports({0x01}, TKTokenOperationSignData, A(kSecKeyAlgorithmRSASignatureRaw)));

  // Decryption and key exchange are answered with TKErrorCodeNotImplemented, and each posts a
  // notification. The first notification is the decryption one.
  TKError decrypt;
  EXPECT_FALSE(session->tokenSession_decryptData_usingKey_algorithm_error(
      *session, Bytes(256, 1), rsa, A(kSecKeyAlgorithmRSAEncryptionRaw), &decrypt));
  EXPECT_EQ(decrypt.code, TKErrorCodeNotImplemented);
  TKError exchange;
  EXPECT_FALSE(
      session->tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
          *session, Bytes(65, 4), p256, A(kSecKeyAlgorithmECDHKeyExchangeStandard), {}, &exchange));
  EXPECT_EQ(exchange.code, TKErrorCodeNotImplemented);
  const auto shown = world.waitForNotifications(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "[QeltToken] - {decryptData} NOT IMPLEMENT");
}

// An OTP flow is cancelled after the OTP request, then a PIN flow runs on a new session. No
// request may carry a requestID over from the cancelled flow.
TEST_F(SessionTest, CancelledOtpPromptLeavesNoRequestIdForAnotherCredential) {
  const Bytes block = type1Block(concat(kSha256Prefix, sha(message, "SHA256")));
  TKError otpNeeded;
  EXPECT_FALSE(
      sign(*session, "demo-rsa-otp-sms", block, kSecKeyAlgorithmRSASignatureRaw, &otpNeeded));
  ASSERT_EQ(otpNeeded.code, TKErrorCodeAuthenticationNeeded);
  TKError cancelled;
  EXPECT_FALSE(finish(*session, std::nullopt, &cancelled));
  EXPECT_EQ(cancelled.code, TKErrorCodeCanceledByUser);

  // A separate session with a different credential shows nothing from the cancelled OTP flow is
  // reused.
  auto other = newSession();
  TKError needed, finished, signing;
  EXPECT_FALSE(sign(*other, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &needed));
  EXPECT_TRUE(finish(*other, std::string("111111"), &finished));
  EXPECT_FALSE(finished.isSet());
  EXPECT_TRUE(sign(*other, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &signing))
      << signing.code;
  const auto log = world.sim->requestLog();
  // Exactly two authorize calls: the OTP request from the first session and the PIN authorization
  // from the second.
  ASSERT_EQ(requestCount(*world.sim, "credentials/authorize"), 2u);  // the OTP, the PIN
  EXPECT_EQ(log.back().path, "/rssp/v2/signatures/signHash");
  for (const auto& request : log)
    EXPECT_EQ(request.body.find("requestID"), std::string::npos) << request.body;
}

// Three phases share one session. A dropped connection keeps the SAD for a retry, an explicit
// refusal drops it, and a SAD obtained for the RSA key never serves the P-384 key.
TEST_F(SessionTest, SadKeptAfterNoAnswerDroppedWhenRefusedAndNeverSentForAnotherKey) {
  const Bytes digest = sha(message, "SHA256");
  const Bytes block = type1Block(concat(kSha256Prefix, digest));
  // Runs the full flow up to holding a SAD. The ASSERT inside the lambda leaves only the lambda,
  // not the test.
  auto authorise = [&] {
    TKError needed, finished;
    EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &needed));
    EXPECT_TRUE(finish(*session, std::string("111111"), &finished));
    ASSERT_TRUE(session->SADValue());
  };
  qelt::testing::InjectedFailure failure;
  failure.endpoint = "signatures/signHash";

  // After the retry, both signHash calls are counted: the one that got no answer and the one that
  // succeeded.
  authorise();  // no answer: the SAD serves the retry
  failure.closeConnection = true;
  world.sim->injectFailure(failure);
  TKError silent, retried;
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &silent));
  EXPECT_EQ(silent.code, TKErrorCodeCommunicationError);
  EXPECT_TRUE(session->SADValue());
  EXPECT_TRUE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &retried))
      << retried.code;
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 2u);

  // A service error answer (1008 here) also comes back as a communication error, but unlike
  // silence it drops the SAD. The next attempt therefore needs authentication again.
  authorise();  // refused: dropped, the next signature asks again
  failure.closeConnection = false;
  failure.error = 1008;
  failure.fieldsJson = R"({"errorDescription": "SAD unknown"})";
  world.sim->injectFailure(failure);
  TKError refused, next;
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &refused));
  EXPECT_EQ(refused.code, TKErrorCodeCommunicationError);
  EXPECT_FALSE(session->SADValue());
  EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &next));
  EXPECT_EQ(next.code, TKErrorCodeAuthenticationNeeded);

  // The SAD held for the RSA key must not be used for P-384. No signHash is sent, so the totals
  // stay at 3 signHash and 3 authorize calls.
  authorise();  // held for the RSA key: no SAD for the P-384 key
  TKError otherKey;
  EXPECT_FALSE(sign(*session, "demo-p384-pin", sha(message, "SHA384"),
                    kSecKeyAlgorithmECDSASignatureDigestX962SHA384, &otherKey));
  EXPECT_EQ(otherKey.code, TKErrorCodeAuthenticationNeeded);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 3u);
  EXPECT_EQ(requestCount(*world.sim, "credentials/authorize"), 3u);
}

// The service answers success with a signature the token must reject: one far too short, and one
// the right size that does not verify. Neither is returned.
TEST_F(SessionTest, SignatureThatDoesNotVerifyIsNotReturned) {
  world.startNotificationApplication();
  const Bytes block = type1Block(concat(kSha256Prefix, sha(message, "SHA256")));
  // 256 bytes is the size of a 2048-bit RSA signature, so this value fails verification on
  // content, not length.
  const std::string wrong256 = base64_encode(Bytes(256, 0x5A).data(), 256);
  for (const std::string& returned : {std::string("AAEC"), wrong256}) {
    SCOPED_TRACE(returned);
    TKError needed, finished, signing;
    EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &needed));
    EXPECT_TRUE(finish(*session, std::string("111111"), &finished));
    qelt::testing::InjectedFailure failure;
    failure.endpoint = "signatures/signHash";
    failure.error = 0;
    // Error 0 with "Success" makes the injected answer look like a normal reply, with the
    // signatures array replaced by `returned`.
    failure.fieldsJson =
        R"({"errorDescription": "Success", "signatures": [")" + returned + R"("]})";
    world.sim->injectFailure(failure);
    EXPECT_FALSE(sign(*session, "demo-rsa-pin", block, kSecKeyAlgorithmRSASignatureRaw, &signing));
    EXPECT_EQ(signing.code, TKErrorCodeCommunicationError);
  }
  // One notification per rejected signature, and the first one's text is checked.
  const auto shown = world.waitForNotifications(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0],
            "The signing service returned a signature that does not match your certificate. "
            "Nothing was signed.");
}

// Two sessions run the whole authorize-and-sign flow at the same time on different credentials.
// Each signature must verify and exactly two signHash calls must reach the service.
TEST_F(SessionTest, TwoThreadsSignAtOnce) {
  // Runs in its own thread. An ASSERT failure leaves only this lambda.
  auto run = [&](std::shared_ptr<QeltTokenSession> s, const std::string& credential,
                 const std::string& pin, SecKeyAlgorithm algorithm, const Bytes& input,
                 const Bytes& digest, const char* digestName) {
    TKError needed;
    EXPECT_FALSE(sign(*s, credential, input, algorithm, &needed));
    EXPECT_EQ(needed.code, TKErrorCodeAuthenticationNeeded);
    TKError finished;
    EXPECT_TRUE(finish(*s, pin, &finished));
    TKError error;
    const auto signature = sign(*s, credential, input, algorithm, &error);
    ASSERT_TRUE(signature) << credential << " " << error.code;
    EXPECT_TRUE(verifies(world.cert(credential), digest, digestName, *signature)) << credential;
  };
  const Bytes rsaDigest = sha(message, "SHA256");
  const Bytes p384Digest = sha(message, "SHA384");
  auto second = newSession();
  std::thread a(run, session, "demo-rsa-pin", "111111", kSecKeyAlgorithmRSASignatureRaw,
                type1Block(concat(kSha256Prefix, rsaDigest)), rsaDigest, "SHA256");
  // For ECDSA the digest itself is the input, while RSA signs the padded block built from its
  // digest.
  std::thread b(run, second, "demo-p384-pin", "333333",
                kSecKeyAlgorithmECDSASignatureDigestX962SHA384, p384Digest, p384Digest, "SHA384");
  a.join();
  b.join();
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 2u);
}

// A key of the caller's own, made here: the private key's DER and the key itself.
struct CallerKey {
  // Owns the generated key and frees it with EVP_PKEY_free; `der` holds its private-key DER for
  // SecKeyCreateWithPrivateKeyDER.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  Bytes der;
};

CallerKey makeKey(const char* algorithm, const char* parameter, unsigned int bits) {
  CallerKey made;
  // EVP_PKEY_Q_keygen's trailing argument depends on the type: a size_t bit count for RSA, a curve
  // name for EC. A nonzero `bits` picks the first form.
  made.key.reset(bits != 0 ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, size_t{bits})
                           : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, parameter));
  unsigned char* out = nullptr;
  // With `out` null, i2d_PrivateKey allocates the buffer, which is copied and then released with
  // OPENSSL_free. On failure `der` stays empty.
  const int length = i2d_PrivateKey(made.key.get(), &out);
  if (length > 0) made.der.assign(out, out + length);
  OPENSSL_free(out);
  return made;
}

TEST_F(SessionTest, SignsRawRsaWithTheCallersPrivateKey) {
  const CallerKey rsa = makeKey("RSA", nullptr, 2048);
  const SecKeyRef key = SecKeyCreateWithPrivateKeyDER(rsa.der);
  ASSERT_TRUE(key);
  const Bytes digest = sha(Bytes{'d', 'o', 'c'}, "SHA256");

  foundation::LogCapture log;
  // The padded block is handed in whole, and the caller's own key produces the signature locally,
  // with no service involved.
  const auto signature =
      session->signData_withPrivateKey(type1Block(concat(kSha256Prefix, digest)), key);
  ASSERT_TRUE(signature);
  // Exactly one log line is written, naming the call.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[QeltToken] - {signData - withPrivateKey}"});
  // A 2048-bit key gives a 256-byte signature.
  EXPECT_EQ(signature->size(), 256u);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(rsa.key.get(), nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_verify(ctx.get(), signature->data(), signature->size(), digest.data(),
                            digest.size()),
            1);
}

// Each case must yield no signature while still writing the single log line: no key, an EC key, a
// 255-byte block, and a 256-byte block of 0xFF, which as a number exceeds any 2048-bit modulus.
TEST_F(SessionTest, RawRsaSignatureWithAKeyThatCannotMakeItIsNone) {
  const SecKeyRef rsa = SecKeyCreateWithPrivateKeyDER(makeKey("RSA", nullptr, 2048).der);
  const SecKeyRef ec = SecKeyCreateWithPrivateKeyDER(makeKey("EC", "P-256", 0).der);
  ASSERT_TRUE(rsa);
  ASSERT_TRUE(ec);
  const Bytes block = type1Block(concat(kSha256Prefix, sha(Bytes{'x'}, "SHA256")));
  const struct {
    const char* name;
    SecKeyRef key;
    Bytes data;
  } cases[] = {{"no key", nullptr, block},
               {"EC key", ec, block},
               {"block shorter than the modulus", rsa, Bytes(block.begin() + 1, block.end())},
               {"block as large as the modulus", rsa, Bytes(256, 0xFF)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::LogCapture log;
    EXPECT_FALSE(session->signData_withPrivateKey(c.data, c.key));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[QeltToken] - {signData - withPrivateKey}"});
  }
}

// A new session starts with an empty PIN, an empty PIN hash and inactive. Values set on one
// session do not appear on another made afterwards from the same token.
TEST_F(SessionTest, PinPinHashAndActivityBelongToTheirSession) {
  EXPECT_EQ(session->pin(), "");
  EXPECT_EQ(session->pinHash(), "");
  EXPECT_FALSE(session->isSessionActive());
  session->setPin("111111");
  session->setPinHash("hash");
  session->setIsSessionActive(true);
  EXPECT_EQ(session->pin(), "111111");
  EXPECT_EQ(session->pinHash(), "hash");
  EXPECT_TRUE(session->isSessionActive());
  const auto other = newSession();
  EXPECT_EQ(other->pin(), "");
  EXPECT_EQ(other->pinHash(), "");
  EXPECT_FALSE(other->isSessionActive());
}

}  // namespace
}  // namespace token_test
