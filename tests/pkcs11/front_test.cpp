// The PKCS#11 front's pure parts: input preparation, signature conversion, objects, the error
// table and the sign loop against a scripted session.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <deque>

#include "platform/ctk/ctk.h"
#include "platform/pkcs11/error_mapping.h"
#include "platform/pkcs11/mechanisms.h"
#include "platform/pkcs11/objects.h"
#include "platform/pkcs11/sign_loop.h"
#include "test_support.h"

using namespace qelt::pkcs11;
using qelt_test::Credential;
using qelt_test::KeyKind;

// Checks the PKCS#11 front without a real token. candidateForms maps a mechanism and key shape to
// the token algorithms to try. prepareInput turns the caller's data into what the token takes for
// a given form, and pkcs11Signature converts the token's result to PKCS#11's layout. The error
// table and signWithSession are driven by ScriptedSession and ScriptedPrompt, which replay queued
// answers and record what they receive. objectsFromItems and attribute reading are checked against
// a generated RSA certificate.
TEST(FrontMechanisms, RsaPkcsPadsTheCallersDigestInfoIntoATypeOneBlock) {
  const KeyShape rsa{kSecAttrKeyTypeRSA, 2048, SecECCurve::none};
  const auto forms = candidateForms(CKM_RSA_PKCS, rsa);
  // CKM_RSA_PKCS gives a single form: raw RSA with the PKCS#1 v1.5 digest form in its chain, so
  // the front builds the padded block itself.
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_TRUE(forms[0].algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw));
  EXPECT_TRUE(forms[0].algorithm.supportsAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw));

  // A SHA-256 DigestInfo is a 19-byte prefix plus the 32-byte digest, 51 bytes in all.
  const Bytes digestInfo = qelt_test::digestInfoSha256(Bytes(32, 0xAB));
  CK_RV rv = CKR_GENERAL_ERROR;
  const auto block = prepareInput(forms[0], rsa, digestInfo, &rv);
  ASSERT_TRUE(block);
  EXPECT_EQ(rv, CKR_OK);
  // For a 2048-bit key the block is k = 256 bytes. It holds 00 01, then FF in bytes 2 to 203, a 00
  // separator at byte 204, and the 51-byte DigestInfo in bytes 205 to 255.
  ASSERT_EQ(block->size(), 256u);
  EXPECT_EQ((*block)[0], 0x00);
  EXPECT_EQ((*block)[1], 0x01);
  for (size_t i = 2; i < 256 - 52; ++i) ASSERT_EQ((*block)[i], 0xFF) << i;
  EXPECT_EQ((*block)[256 - 52], 0x00);
  EXPECT_TRUE(std::equal(digestInfo.begin(), digestInfo.end(), block->end() - 51));

  EXPECT_FALSE(prepareInput(forms[0], rsa, Bytes(246, 1), &rv));  // more than k - 11
  EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
}

TEST(FrontMechanisms, HashAndSignWrapsTheDigestWithItsPrefix) {
  const KeyShape rsa{kSecAttrKeyTypeRSA, 2048, SecECCurve::none};
  const Bytes message = {'a', 'b', 'c'};
  // digestInfoLength is prefix plus digest: 15+20 for SHA-1, and 19+32, 19+48 and 19+64 for
  // SHA-256, SHA-384 and SHA-512.
  struct Case {
    CK_MECHANISM_TYPE mechanism;
    SecKeyAlgorithm digestAlgorithm;
    size_t digestInfoLength;
  } cases[] = {{CKM_SHA1_RSA_PKCS, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, 35},
               {CKM_SHA256_RSA_PKCS, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, 51},
               {CKM_SHA384_RSA_PKCS, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, 67},
               {CKM_SHA512_RSA_PKCS, kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, 83}};
  for (const Case& c : cases) {
    const auto forms = candidateForms(c.mechanism, rsa);
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_TRUE(forms[0].algorithm.supportsAlgorithm(c.digestAlgorithm));
    CK_RV rv = CKR_OK;
    // For hash-and-sign mechanisms prepareInput hashes the message itself, so the block must end
    // with the prefix followed by that digest.
    const auto block = prepareInput(forms[0], rsa, message, &rv);
    ASSERT_TRUE(block);
    Bytes expected = digestInfoPrefix(forms[0].digest);
    const Bytes digest = digestOf(forms[0].digest, message);
    expected.insert(expected.end(), digest.begin(), digest.end());
    ASSERT_EQ(expected.size(), c.digestInfoLength);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block->end() - static_cast<long>(expected.size())));
  }
  // The test helper and the front must agree on the encoding: prefix followed by 32 digest bytes,
  // all zero here.
  EXPECT_EQ(qelt_test::digestInfoSha256(Bytes(32, 0)), [] {
    Bytes d = digestInfoPrefix(DigestKind::sha256);
    d.resize(51, 0);
    return d;
  }());
}

TEST(FrontMechanisms, EcdsaFormsFollowTheCurve) {
  const KeyShape p256{kSecAttrKeyTypeECSECPrimeRandom, 256, SecECCurve::P256};
  const KeyShape p384{kSecAttrKeyTypeECSECPrimeRandom, 384, SecECCurve::P384};
  CK_RV rv = CKR_OK;
  // Plain CKM_ECDSA picks the digest form sized to the curve: SHA-384 for P-384 and SHA-256 for
  // P-256.
  const auto raw384 = candidateForms(CKM_ECDSA, p384);
  ASSERT_EQ(raw384.size(), 1u);
  EXPECT_TRUE(raw384[0].algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384));
  const auto raw256 = candidateForms(CKM_ECDSA, p256);
  ASSERT_EQ(raw256.size(), 1u);
  EXPECT_TRUE(raw256[0].algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA256));

  // A digest of any length is handed over at the curve's size, as ECDSA reads it: the leftmost
  // bytes of a longer one, a shorter one behind zero bytes.
  Bytes digest(64);
  // Filling the bytes with 1 to 64 makes cutting and padding visible in the results.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i + 1);
  const auto first = [&](size_t n) {
    return Bytes(digest.begin(), digest.begin() + static_cast<long>(n));
  };
  const auto zerosThen = [&](size_t zeros, size_t n) {
    Bytes padded(zeros, 0x00);
    const Bytes head = first(n);
    padded.insert(padded.end(), head.begin(), head.end());
    return padded;
  };
  // Each case gives the curve, the digest length and the exact bytes the token must receive. For
  // example, 20 bytes on P-384 become 28 zero bytes followed by the 20, 64 bytes on P-256 are cut
  // to the first 32, and an empty digest becomes 32 zero bytes.
  struct Case {
    const KeyShape* key;
    const SignForm* form;
    size_t length;
    Bytes handedOver;
  } cases[] = {
      {&p256, &raw256[0], 0, Bytes(32, 0x00)},    {&p256, &raw256[0], 20, zerosThen(12, 20)},
      {&p256, &raw256[0], 32, first(32)},         {&p256, &raw256[0], 48, first(32)},
      {&p256, &raw256[0], 64, first(32)},         {&p384, &raw384[0], 20, zerosThen(28, 20)},
      {&p384, &raw384[0], 32, zerosThen(16, 32)}, {&p384, &raw384[0], 48, first(48)},
      {&p384, &raw384[0], 64, first(48)},
  };
  for (const Case& c : cases) {
    // rv is reset to an error each time, so each success must be written by prepareInput itself.
    rv = CKR_GENERAL_ERROR;
    const auto input = prepareInput(*c.form, *c.key, first(c.length), &rv);
    EXPECT_EQ(rv, CKR_OK) << c.key->bits << " " << c.length;
    ASSERT_TRUE(input) << c.key->bits << " " << c.length;
    EXPECT_EQ(*input, c.handedOver) << c.key->bits << " " << c.length;
  }

  // CKM_ECDSA_SHA256 on P-256 gives two forms in order. The first, the message form, gets the data
  // unchanged; the second gets the data's SHA-256.
  const auto sha256 = candidateForms(CKM_ECDSA_SHA256, p256);
  ASSERT_EQ(sha256.size(), 2u);
  EXPECT_TRUE(sha256[0].algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256));
  const Bytes message(1000, 7);
  EXPECT_EQ(*prepareInput(sha256[0], p256, message, &rv), message);  // the session hashes it
  EXPECT_EQ(*prepareInput(sha256[1], p256, message, &rv), qelt_test::sha256(message));
  // A mechanism for the other key family gives no forms.
  EXPECT_TRUE(candidateForms(CKM_RSA_PKCS, p256).empty());
  EXPECT_TRUE(candidateForms(CKM_ECDSA, {kSecAttrKeyTypeRSA, 2048, SecECCurve::none}).empty());
}

TEST(FrontMechanisms, SignatureConversion) {
  const KeyShape rsa{kSecAttrKeyTypeRSA, 2048, SecECCurve::none};
  Bytes shortSignature(255, 0x42);
  // A 255-byte RSA signature is left-padded with one zero byte to the 256-byte modulus length.
  auto padded = pkcs11Signature(rsa, shortSignature);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 256u);
  EXPECT_EQ((*padded)[0], 0x00);
  // A 257-byte result is refused unless its extra first byte is zero; in that case it is trimmed
  // to 256.
  EXPECT_FALSE(pkcs11Signature(rsa, Bytes(257, 0x42)));
  Bytes leadingZero(257, 0x42);
  leadingZero[0] = 0;
  EXPECT_EQ(pkcs11Signature(rsa, leadingZero)->size(), 256u);

  // ECDSA DER with a short r: r is left-padded inside r‖s.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  BN_set_word(r, 0x0102);
  BN_set_word(s, 0x0304);
  // set0 hands r and s over to sig, so ECDSA_SIG_free below also frees them.
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates the DER buffer; it is released with OPENSSL_free once the bytes have
  // been copied.
  const int len = i2d_ECDSA_SIG(sig, &der);
  const Bytes derBytes(der, der + len);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  const KeyShape p384{kSecAttrKeyTypeECSECPrimeRandom, 384, SecECCurve::P384};
  auto raw = pkcs11Signature(p384, derBytes);
  ASSERT_TRUE(raw);
  // For P-384 each half is 48 bytes. r = 0x0102 lands in bytes 46 and 47 and s = 0x0304 in bytes
  // 94 and 95, with zeros before each.
  ASSERT_EQ(raw->size(), 96u);
  EXPECT_EQ((*raw)[46], 0x01);
  EXPECT_EQ((*raw)[47], 0x02);
  EXPECT_EQ((*raw)[94], 0x03);
  EXPECT_EQ((*raw)[95], 0x04);
  EXPECT_FALSE(pkcs11Signature(p384, Bytes(96, 1)));  // not DER
  // signatureLength gives the PKCS#11 size: 2 × 48 bytes for P-384, and the modulus bytes for
  // RSA-2048.
  EXPECT_EQ(signatureLength(p384), 96u);
  EXPECT_EQ(signatureLength(rsa), 256u);
}

TEST(FrontErrors, TokenErrorsMapToReturnValues) {
  // With refused set, authentication-failed becomes CKR_PIN_INCORRECT. Without it,
  // authentication-failed and every unmapped code, 0 included, give CKR_FUNCTION_FAILED.
  struct Row {
    long code;
    bool refused;
    CK_RV expected;
  } rows[] = {
      {TKErrorCodeBadParameter, false, CKR_DATA_INVALID},
      {TKErrorCodeAuthenticationNeeded, false, CKR_USER_NOT_LOGGED_IN},
      {TKErrorCodeCanceledByUser, false, CKR_FUNCTION_CANCELED},
      {TKErrorCodeAuthenticationFailed, false, CKR_FUNCTION_FAILED},
      {TKErrorCodeAuthenticationFailed, true, CKR_PIN_INCORRECT},
      {TKErrorCodeCommunicationError, false, CKR_DEVICE_ERROR},
      {0, false, CKR_FUNCTION_FAILED},
      {TKErrorCodeNotImplemented, false, CKR_FUNCTION_FAILED},
  };
  for (const Row& row : rows) {
    TKError error;
    error.code = row.code;
    EXPECT_EQ(rvForTokenError(error, row.refused), row.expected) << row.code << " " << row.refused;
  }
}

namespace {

// A session answering from a script: each signing call takes the next error code (0 = sign).
class ScriptedSession : public TKSmartCardTokenSession {
 public:
  using TKSmartCardTokenSession::TKSmartCardTokenSession;
  // One code is taken per signing call; once the queue is empty, every further call reports
  // authentication-needed.
  std::deque<long> signAnswers;
  std::deque<std::pair<bool, long>> finishAnswers;  // (result, error code)
  // The PIN that each finish call received, in call order.
  std::vector<std::optional<std::string>> pinsSeen;
  int signCalls = 0;
  // When false, begin-auth returns no operation.
  bool giveOperation = true;

  class Operation : public TKTokenSmartCardPINAuthOperation {
   public:
    explicit Operation(ScriptedSession& s) : session(s) {}
    // Records the PIN and pops the next scripted answer. A row must queue at least as many finish
    // answers as the loop makes finish calls.
    bool finishWithError(TKError* error) override {
      session.pinsSeen.push_back(PIN());
      auto [result, code] = session.finishAnswers.front();
      session.finishAnswers.pop_front();
      if (code != 0) TKSetError(error, code);
      return result;
    }
    ScriptedSession& session;
  };

  std::optional<std::vector<uint8_t>> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession&, const std::vector<uint8_t>&, const TKTokenObjectID&,
      const TKTokenKeyAlgorithm&, TKError* error) override {
    ++signCalls;
    const long code = signAnswers.empty() ? TKErrorCodeAuthenticationNeeded : signAnswers.front();
    if (!signAnswers.empty()) signAnswers.pop_front();
    // Code 0 signs and returns a fixed three-byte result; any other code is set in the error slot.
    if (code == 0) return std::vector<uint8_t>{1, 2, 3};
    TKSetError(error, code);
    return std::nullopt;
  }
  std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession&, TKTokenOperation, const TKTokenOperationConstraint&, TKError*) override {
    if (!giveOperation) return nullptr;
    return std::make_shared<Operation>(*this);
  }
};

// Replays queued PIN answers and gives nullopt once they run out. Every request must carry the
// expected title and mention the certificate holder.
class ScriptedPrompt : public PinPrompt {
 public:
  std::deque<std::optional<std::string>> answers;
  int asked = 0;
  std::optional<std::string> askForPin(const PinRequest& request) override {
    ++asked;
    EXPECT_EQ(request.title, "Qeltkit");
    EXPECT_NE(request.description.find("Loop Holder"), std::string::npos);
    auto answer = answers.empty() ? std::nullopt : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
};

}  // namespace

TEST(FrontSignLoop, PromptsUntilSignedRefusedOrCancelled) {
  qelt_test::IsolatedEnvironment env;
  // The prompt's texts come from the bundle's string tables.
  setenv("QELTKIT_BUNDLE_DIR", QELT_TEST_BUILD_BUNDLE, 1);
  // Unsets the variable however the test ends, so later tests do not inherit it.
  struct Unset {
    ~Unset() { unsetenv("QELTKIT_BUNDLE_DIR"); }
  } unset;
  const Credential credential = qelt_test::makeCredential(KeyKind::p384, "Loop Holder");
  auto key = TKTokenKeychainKey::create(SecCertificateCreateWithData(credential.der), {0x5F, 0xC1, 0x80});
  key->setConstraints({{TKTokenOperationSignData, "PIN"}});
  // Each row scripts the sign answers, finish answers and prompt answers, then expects a return
  // value, a prompt count and a sign-call count. In "wrong code asked again", "1" is refused with
  // -5 while finish returns true, so the loop prompts again. "2" then succeeds and the third sign
  // call returns 0: 2 prompts and 3 sign calls.
  struct Row {
    const char* name;
    std::deque<long> sign;
    std::deque<std::pair<bool, long>> finish;
    std::deque<std::optional<std::string>> pins;
    CK_RV expected;
    int prompts;
    int signCalls;
  } rows[] = {
      {"signs at once", {0}, {}, {}, CKR_OK, 0, 1},
      {"PIN then signs", {-9, 0}, {{true, 0}}, {"1234"}, CKR_OK, 1, 2},
      {"wrong code asked again", {-9, -9, 0}, {{true, -5}, {true, 0}}, {"1", "2"}, CKR_OK, 2, 3},
      // The last refusal ends it: signing again would only start another authorisation.
      {"three refusals", {-9, -9, -9, -9}, {{true, -5}, {true, -5}, {true, -5}}, {"1", "2", "3"},
       CKR_PIN_INCORRECT, 3, 3},
      {"cancelled", {-9}, {{false, -4}}, {std::nullopt}, CKR_FUNCTION_CANCELED, 1, 1},
      {"refusal ends it", {-9}, {{false, -5}}, {"1"}, CKR_PIN_INCORRECT, 1, 1},
      {"later failure after refusal", {-9, -5}, {{true, -5}}, {"1"}, CKR_PIN_INCORRECT, 1, 2},
      {"failure without refusal", {-5}, {}, {}, CKR_FUNCTION_FAILED, 0, 1},
      {"bad input", {-8}, {}, {}, CKR_DATA_INVALID, 0, 1},
  };
  for (Row& row : rows) {
    // A fresh token, session and prompt for each row keep the queues and counters from leaking
    // between rows.
    auto token = std::make_shared<TKSmartCardToken>(std::make_shared<TKSmartCard>(), std::nullopt,
                                                    "I", nullptr);
    ScriptedSession session(*token);
    session.signAnswers = row.sign;
    session.finishAnswers = row.finish;
    ScriptedPrompt prompt;
    prompt.answers = row.pins;
    const SignResult result = signWithSession(
        session, *key, TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384), Bytes(48, 1), prompt);
    EXPECT_EQ(result.rv, row.expected) << row.name;
    EXPECT_EQ(prompt.asked, row.prompts) << row.name;
    EXPECT_EQ(session.signCalls, row.signCalls) << row.name;
    // Compares only the PINs that were both seen and scripted; a cancelled prompt's nullopt must
    // reach the operation as no PIN.
    for (size_t i = 0; i < session.pinsSeen.size() && i < row.pins.size(); ++i)
      EXPECT_EQ(session.pinsSeen[i], row.pins[i]) << row.name;
  }
}

TEST(FrontSignLoop, NoAuthenticationOperationMeansNotLoggedIn) {
  const Credential credential = qelt_test::makeCredential(KeyKind::p384, "Loop Holder");
  auto key = TKTokenKeychainKey::create(SecCertificateCreateWithData(credential.der), {1});
  auto token = std::make_shared<TKSmartCardToken>(std::make_shared<TKSmartCard>(), std::nullopt, "I", nullptr);
  ScriptedSession session(*token);
  // With the sign script empty, the first call reports authentication-needed. With no operation to
  // begin, the loop ends before any prompt.
  session.giveOperation = false;
  ScriptedPrompt prompt;
  EXPECT_EQ(signWithSession(session, *key, TKTokenKeyAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384),
                            Bytes(48, 1), prompt).rv,
            CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(prompt.asked, 0);
}

TEST(FrontObjects, CertificateAndKeysShareTheLabelsTwentyBytes) {
  const Credential rsa = qelt_test::makeCredential(KeyKind::rsa2048, "Holder");
  SecCertificateRef cert = SecCertificateCreateWithData(rsa.der);
  auto certItem = TKTokenKeychainCertificate::create(cert, {0x5F, 0xC1, 0x00});
  certItem->setLabel("Holder");
  auto key = TKTokenKeychainKey::create(cert, {0x5F, 0xC1, 0x80});
  key->setLabel(rsa.thumbprint);
  key->setCanSign(true);
  // One certificate and one signing key give three objects, private key first and certificate
  // last. All three carry the SHA-1 of the certificate DER as CKA_ID.
  const auto objects = objectsFromItems({certItem, key});
  ASSERT_EQ(objects.size(), 3u);
  const Bytes id = qelt_test::sha1(rsa.der);
  for (const auto& object : objects) EXPECT_EQ(object.attributes.at(CKA_ID), id) << object.objectClass;

  const TokenObject& priv = objects[0];
  ASSERT_EQ(priv.objectClass, CKO_PRIVATE_KEY);
  CK_BYTE modulus[512];
  CK_BBOOL sensitive = CK_FALSE;
  // Reads four attributes at once. The modulus fits and CKA_SENSITIVE reads true, while the
  // private exponent and the value length come back as CK_UNAVAILABLE_INFORMATION. With mixed
  // failures, either of the two failure codes is accepted.
  CK_ATTRIBUTE read[] = {{CKA_MODULUS, modulus, sizeof modulus},
                         {CKA_SENSITIVE, &sensitive, sizeof sensitive},
                         {CKA_PRIVATE_EXPONENT, nullptr, 0},
                         {CKA_VALUE_LEN, nullptr, 0}};
  const CK_RV rv = readAttributes(priv, read, 4);
  EXPECT_TRUE(rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(read[0].ulValueLen, 256u);
  EXPECT_EQ(sensitive, CK_TRUE);
  EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(read[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);

  CK_BYTE tiny[4];
  CK_ATTRIBUTE small[] = {{CKA_MODULUS, tiny, sizeof tiny}};
  // A 4-byte buffer cannot hold the 256-byte modulus, so the call fails and the length is marked
  // unavailable.
  EXPECT_EQ(readAttributes(priv, small, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);

  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  // The class in the template separates objects that share the same id: the certificate matches,
  // and the private key, with the same id but another class, does not.
  CK_ATTRIBUTE match[] = {{CKA_CLASS, &certClass, sizeof certClass},
                          {CKA_ID, const_cast<uint8_t*>(id.data()), id.size()}};
  EXPECT_TRUE(matchesTemplate(objects[2], match, 2));
  EXPECT_FALSE(matchesTemplate(objects[0], match, 2));
}
