/*
 * Gives each test a loaded PKCS#11 module over a freshly registered token. SetUp builds an
 * isolated environment, writes the private keys of the three shared credentials, registers the
 * token and installs the scripted pinentry. Only then does it load the library and call
 * C_Initialize. The environment has to come first, because the registry, key and deployment paths
 * come from the variables it sets. Helpers open sessions on slot 1, search by template, find a
 * credential's private key by the SHA-1 of its certificate DER, sign, and count the signatures the
 * fake token logged.
 */
#pragma once
// Loads the test module as an application would (dlopen + C_GetFunctionList) over a token
// registered from three test credentials (RSA-2048, P-256, P-384).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace qelt_test {

constexpr char kTestClass[] = "org.qeltkit.tests.FakeToken";
constexpr char kTestInstance[] = "BAF2A62594F16466B909A814AEBD6617";

struct Credentials {
  Credential rsa = makeCredential(KeyKind::rsa2048, "RSA Holder");
  Credential p256 = makeCredential(KeyKind::p256, "P-256 Holder");
  Credential p384 = makeCredential(KeyKind::p384, "P-384 Holder");
};

// Generates the three credentials on the first call and returns the same object after that. The
// object is never destroyed, so the keys are made once per process and every test shares them.
inline const Credentials& credentials() {
  static const Credentials* made = new Credentials;
  return *made;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<IsolatedEnvironment>();
    // Tests set these variables with setenv, which changes the whole process, so without this they
    // would carry over into the next test.
    for (const char* name : {"QELT_FAKE_PIN", "QELT_FAKE_PIN_REFUSAL", "QELT_FAKE_NO_AUTH",
                             "QELT_FAKE_SIGN_ERROR", "QELT_FAKE_THROW"})
      unsetenv(name);
    setenv("QELT_FAKE_KEY_DIR", env_->path("keys").c_str(), 1);
    setenv("QELT_FAKE_SIGN_LOG", env_->path("sign-log").c_str(), 1);
    const Credentials& c = credentials();
    // Key files are named by certificate thumbprint, the same uppercase hex that registerToken
    // uses as the key object's label.
    for (const Credential* credential : {&c.rsa, &c.p256, &c.p384})
      writeFile(env_->path("keys/" + credential->thumbprint + ".pem"), pemPrivateKey(*credential));
    registerAll();
    pinentry_ = std::make_unique<FakePinentry>(*env_);

    library_ = dlopen(QELT_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT returns from SetUp early and can leave p11 null, which TearDown checks for.
    ASSERT_NE(library_, nullptr) << dlerror();
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    ASSERT_EQ(getList(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  }

  void TearDown() override {
    if (p11 != nullptr) p11->C_Finalize(nullptr);
  }

  void registerAll() {
    const Credentials& c = credentials();
    registerToken(kTestClass, kTestInstance, {&c.rsa, &c.p256, &c.p384});
  }
  void unregister() { std::remove(registryFile(kTestClass, kTestInstance).c_str()); }

  CK_SESSION_HANDLE openSession() {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> templ) {
    EXPECT_EQ(p11->C_FindObjectsInit(session, templ.data(), templ.size()), CKR_OK);
    // One C_FindObjects call returns at most 64 handles, so further matches would be cut off.
    std::vector<CK_OBJECT_HANDLE> found(64);
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    found.resize(count);
    return found;
  }

  CK_OBJECT_HANDLE privateKeyOf(CK_SESSION_HANDLE session, const Credential& credential) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    // A key's CKA_ID is matched against the SHA-1 of its certificate DER. Exactly one key is
    // expected, and no match yields CK_INVALID_HANDLE.
    Bytes id = sha1(credential.der);
    auto found = find(session, {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}});
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }

  struct Signed {
    CK_RV rv;
    Bytes signature;
  };
  Signed sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
              Bytes data) {
    CK_MECHANISM m{mechanism, nullptr, 0};
    CK_RV rv = p11->C_SignInit(session, &m, key);
    if (rv != CKR_OK) return {rv, {}};
    Bytes signature(1024);
    CK_ULONG length = signature.size();
    rv = p11->C_Sign(session, data.data(), data.size(), signature.data(), &length);
    // A failed C_SignInit or C_Sign returns its code with an empty signature. On success the
    // 1024-byte buffer is cut to the length the module reported.
    signature.resize(rv == CKR_OK ? length : 0);
    return {rv, signature};
  }

  size_t signCalls() const {
    // Counts lines in the file that QELT_FAKE_SIGN_LOG names. A missing log reads as empty and
    // gives 0.
    const std::string log = readFile(env_->path("sign-log"));
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  std::unique_ptr<IsolatedEnvironment> env_;
  std::unique_ptr<FakePinentry> pinentry_;
  void* library_ = nullptr;
  CK_FUNCTION_LIST_PTR p11 = nullptr;
};

}  // namespace qelt_test
