// A small token for the PKCS#11 front's tests: it signs locally with OpenSSL keys found by
// key label in $QELT_FAKE_KEY_DIR/<label>.pem and mimics the remote token's behaviour where the
// front depends on it. Steered per call by the environment:
//   QELT_FAKE_PIN            signing needs this code first (-9 until a PIN operation gave it)
//   QELT_FAKE_PIN_REFUSAL    "final": a wrong code ends the operation (NO); else it asks again
//   QELT_FAKE_NO_AUTH        begin-auth gives no operation
//   QELT_FAKE_SIGN_ERROR     signing fails with this code (0: nil without error)
//   QELT_FAKE_SIGN_LOG       a line is appended here for every signing call that reaches us
//   QELT_FAKE_THROW          signing throws
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/ctk/ctk.h"
#include "platform/pkcs11/module.h"

namespace {

// Plugs a fake driver into the PKCS#11 front. FakeDriver makes a FakeToken for each configuration;
// the token loads the configuration's items at construction and opens a new FakeSession on each
// request. A session answers which algorithms each key shape supports, signs through signLocally,
// and hands out FakePINOperation objects. The session's authorised flag is the state it shares
// with those operations: a correct PIN sets it and a successful signature clears it. env treats
// unset and empty variables alike.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Loads <dir>/<label>.pem and signs input as given. Returns nullopt if the directory variable is
// unset, the file is missing or not a private key, or OpenSSL fails. With raw set, RSA padding is
// off, so input must already be a full modulus-sized block (256 bytes for RSA-2048). EVP_PKEY_sign
// shrinks length from the 1024-byte buffer to the real signature size.
std::optional<std::vector<uint8_t>> signLocally(const std::string& label,
                                                const std::vector<uint8_t>& input, bool raw) {
  const char* dir = env("QELT_FAKE_KEY_DIR");
  if (dir == nullptr) return std::nullopt;
  FILE* file = std::fopen((std::string(dir) + "/" + label + ".pem").c_str(), "r");
  if (file == nullptr) return std::nullopt;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<uint8_t> signature(1024);
  size_t length = signature.size();
  // For EC keys raw is false, so no padding is set; the input is signed as a digest and comes back
  // as a DER ECDSA signature.
  bool ok = EVP_PKEY_sign_init(ctx) == 1 &&
            (!raw || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1) &&
            EVP_PKEY_sign(ctx, signature.data(), &length, input.data(), input.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  signature.resize(length);
  return signature;
}

class FakeSession;

// Keeps a reference to the session that created it so that a correct PIN can authorise that
// session; the session must outlive the operation.
class FakePINOperation : public TKTokenSmartCardPINAuthOperation {
 public:
  explicit FakePINOperation(FakeSession& session) : session_(session) {}
  bool finishWithError(TKError* error) override;

 private:
  FakeSession& session_;
};

class FakeSession : public TKSmartCardTokenSession {
 public:
  explicit FakeSession(TKToken& token) : TKSmartCardTokenSession(token) {}
  // Set by a correct PIN; cleared only after a signature succeeds.
  bool authorised = false;

  // Accepts only signing with a key that can sign, and only one exact form per key shape: RSA raw
  // with the PKCS#1 v1.5 digest form in its chain, message ECDSA SHA-256 on P-256, or digest ECDSA
  // SHA-384 on P-384.
  bool tokenSession_supportsOperation_usingKey_algorithm(TKTokenSession&, TKTokenOperation operation,
                                                         const TKTokenObjectID& keyObjectID,
                                                         const TKTokenKeyAlgorithm& algorithm) override {
    auto key = token()->keychainContents().keyForObjectID_error(keyObjectID);
    if (!key || operation != TKTokenOperationSignData || !key->canSign()) return false;
    if (key->keyType() == kSecAttrKeyTypeRSA)
      return algorithm.isAlgorithm(kSecKeyAlgorithmRSASignatureRaw) &&
             algorithm.supportsAlgorithm(kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw);
    if (key->keyType() == kSecAttrKeyTypeECSECPrimeRandom && key->keySizeInBits() == 256)
      return algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256);
    if (key->keyType() == kSecAttrKeyTypeECSECPrimeRandom && key->keySizeInBits() == 384)
      return algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureDigestX962SHA384);
    return false;
  }

  std::optional<std::vector<uint8_t>> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession&, const std::vector<uint8_t>& data, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, TKError* error) override {
    // Logged before any check, so tests can count calls that then fail or throw.
    if (const char* log = env("QELT_FAKE_SIGN_LOG")) {
      const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (fd >= 0) {
        (void)!write(fd, "sign\n", 5);
        close(fd);
      }
    }
    if (env("QELT_FAKE_THROW") != nullptr) throw std::runtime_error("token failure");
    auto key = token()->keychainContents().keyForObjectID_error(keyObjectID, error);
    if (!key) return std::nullopt;
    if (env("QELT_FAKE_PIN") != nullptr && !authorised) {
      TKSetError(error, TKErrorCodeAuthenticationNeeded);
      return std::nullopt;
    }
    // Checked after the PIN gate, so an unauthorised call still reports authentication-needed
    // first.
    if (const char* code = env("QELT_FAKE_SIGN_ERROR")) {
      TKSetError(error, std::atol(code));
      return std::nullopt;
    }
    std::vector<uint8_t> input = data;
    // For the message form, the token hashes the data itself: input becomes its 32-byte SHA-256
    // digest.
    if (algorithm.isAlgorithm(kSecKeyAlgorithmECDSASignatureMessageX962SHA256)) {
      input.assign(32, 0);
      unsigned int length = 0;
      EVP_Digest(data.data(), data.size(), input.data(), &length, EVP_sha256(), nullptr);
    }
    auto signature = signLocally(key->label(), input, key->keyType() == kSecAttrKeyTypeRSA);
    // A local signing failure becomes a communication error and leaves authorised set.
    if (!signature) {
      TKSetError(error, TKErrorCodeCommunicationError);
      return std::nullopt;
    }
    authorised = false;  // one authorisation per signature
    return signature;
  }

  std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession&, TKTokenOperation, const TKTokenOperationConstraint& constraint,
      TKError*) override {
    if (env("QELT_FAKE_NO_AUTH") != nullptr || constraint != "PIN") return nullptr;
    return std::make_shared<FakePINOperation>(*this);
  }
};

// A missing or empty PIN counts as cancelled. Otherwise the card is marked sensitive and a
// matching PIN authorises the session. A wrong PIN sets authentication-failed, and the return
// value says whether the operation may be tried again: true unless the refusal variable is
// "final".
bool FakePINOperation::finishWithError(TKError* error) {
  if (!PIN() || PIN()->empty()) {
    TKSetError(error, TKErrorCodeCanceledByUser);
    return false;
  }
  if (smartCard()) smartCard()->setSensitive(true);
  if (*PIN() == env("QELT_FAKE_PIN")) {
    session_.authorised = true;
    return true;
  }
  TKSetError(error, TKErrorCodeAuthenticationFailed, "wrong code");
  const char* refusal = env("QELT_FAKE_PIN_REFUSAL");
  return !(refusal != nullptr && std::string(refusal) == "final");
}

class FakeToken : public TKSmartCardToken {
 public:
  FakeToken(std::shared_ptr<TKTokenDriver> driver, const TKTokenConfiguration& configuration)
      : TKSmartCardToken(std::make_shared<TKSmartCard>(), std::nullopt, configuration.instanceID(),
                         std::move(driver)) {
    keychainContents().fillWithItems(configuration.keychainItems());
  }
  // Each call creates a new session, so authorisation never carries over between sessions.
  std::shared_ptr<TKTokenSession> token_createSessionWithError(TKToken& token, TKError*) override {
    return std::make_shared<FakeSession>(token);
  }
};

class FakeDriver : public TKSmartCardTokenDriver {
 public:
  std::shared_ptr<TKToken> tokenDriver_tokenForConfiguration_error(
      TKTokenDriver& driver, const std::shared_ptr<TKTokenConfiguration>& configuration,
      TKError*) override {
    // shared_from_this needs the driver to be owned by a shared_ptr, which the registration
    // factory below supplies.
    return std::make_shared<FakeToken>(driver.shared_from_this(), *configuration);
  }
};

}  // namespace

QELT_PKCS11_REGISTER_DRIVER("org.qeltkit.tests.FakeToken",
                            [] { return std::make_shared<FakeDriver>(); })
