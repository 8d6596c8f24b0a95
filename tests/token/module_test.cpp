// The module loaded the way an application loads it (dlopen + C_GetFunctionList), for what the
// command-line clients cannot show: the token going away under an open session, digests of
// every length, a forked child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Utils/encoding.h"
#include "session/token_registration.h"
#include "support/child_wait.h"
#include "support/digest.h"
#include "support/ecdsa_signature.h"
#include "token_environment.h"

// After the test framework: the REST library defines a macro U that its templates use.
#include <cpprest/json.h>

namespace token_test {
namespace {

using Bytes = std::vector<CK_BYTE>;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(world.modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    ASSERT_EQ(getList(&p11), CKR_OK);
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(p11->C_Initialize(&args), CKR_OK);
  }
  void TearDown() override {
    if (p11 != nullptr) p11->C_Finalize(nullptr);
    // The module stays loaded (-z nodelete); closing only drops our reference.
    if (handle != nullptr) dlclose(handle);
  }

  CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session, const std::string& thumbprint) {
    std::vector<CK_BYTE> id;
    for (size_t i = 0; i + 1 < thumbprint.size(); i += 2)
      id.push_back(static_cast<CK_BYTE>(std::stoi(thumbprint.substr(i, 2), nullptr, 16)));
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                            {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
    EXPECT_EQ(p11->C_FindObjectsInit(session, templ, 2), CKR_OK);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_FindObjects(session, &key, 1, &count), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(count, 1u);
    return key;
  }

  CK_SESSION_HANDLE openSession() {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  struct Signed {
    CK_RV rv = CKR_GENERAL_ERROR;
    CK_ULONG queriedLength = 0;  // the answer of the length query
    Bytes signature;
  };
  Signed sign(CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data) {
    Signed result;
    CK_MECHANISM mechanism{type, nullptr, 0};
    result.rv = p11->C_SignInit(session, &mechanism, key);
    if (result.rv != CKR_OK) return result;
    result.rv = p11->C_Sign(session, data.data(), data.size(), nullptr, &result.queriedLength);
    if (result.rv != CKR_OK) return result;
    result.signature.resize(result.queriedLength);
    CK_ULONG length = result.signature.size();
    result.rv = p11->C_Sign(session, data.data(), data.size(), result.signature.data(), &length);
    result.signature.resize(result.rv == CKR_OK ? length : 0);
    return result;
  }

  // True when the r‖s signature verifies, with OpenSSL and the credential's certificate,
  // against `digest` as the application gave it.
  bool verifiesWithCertificate(const std::string& credentialID, const Bytes& digest,
                               const Bytes& signature) {
    const std::string der = base64_decode(world.cert(credentialID).derEncode);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = certificate ? X509_get_pubkey(certificate) : nullptr;
    const bool verified = qelt_test::verifyRawEcdsa(key, digest, signature);
    EVP_PKEY_free(key);
    X509_free(certificate);
    return verified;
  }

  // The body of the last signing request the service received.
  web::json::value lastSignHashBody() {
    web::json::value body;
    for (const auto& request : world.sim->requestLog())
      if (request.path == "/rssp/v2/signatures/signHash")
        body = web::json::value::parse(request.body);
    return body;
  }

  TokenEnvironment world;
  void* handle = nullptr;
  CK_FUNCTION_LIST_PTR p11 = nullptr;
};

TEST_F(ModuleTest, TokenConfigurationRemovedWhileASessionIsOpen) {
  CK_SLOT_ID slot = 0;
  CK_ULONG slots = 1;
  ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &slots), CKR_OK);
  ASSERT_EQ(slots, 1u);
  CK_SESSION_HANDLE session = 0;
  ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  const CK_OBJECT_HANDLE key = privateKey(session, world.cert("demo-rsa-pin").thumbprint);

  // The manager logs out.
  EXPECT_EQ(token_registration::removeTokenConfigurations(), 1u);

  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CK_RV rv = p11->C_SignInit(session, &mechanism, key);
  if (rv == CKR_OK) {
    CK_BYTE data[] = "document";
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    rv = p11->C_Sign(session, data, sizeof data - 1, signature, &length);
  }
  EXPECT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(world.pinPromptCount(), 0);
  EXPECT_TRUE(world.sim->requestLog().empty());
  slots = 1;
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &slots), CKR_OK);
  EXPECT_EQ(slots, 0u);
}

using qelt_test::digestOf;

// CKM_ECDSA takes the digest an application made, whatever its length: the service receives it
// at the curve's size, as the curve's hash, exactly as the message mechanism sends its own, and
// the signature verifies against the digest as given.
TEST_F(ModuleTest, EcdsaDigestOfAnyLengthVerifiesWithTheCertificate) {
  struct Curve {
    const char* credentialID;
    const char* pin;
    CK_MECHANISM_TYPE messageMechanism;
    const EVP_MD* curveHash;
    size_t size;
  };
  const std::string message = "a document of the application";
  const CK_SESSION_HANDLE session = openSession();
  for (const Curve& curve :
       {Curve{"demo-p256-pin", "222222", CKM_ECDSA_SHA256, EVP_sha256(), 32},
        Curve{"demo-p384-pin", "333333", CKM_ECDSA_SHA384, EVP_sha384(), 48}}) {
    SCOPED_TRACE(curve.credentialID);
    const CK_OBJECT_HANDLE key = privateKey(session, world.cert(curve.credentialID).thumbprint);
    world.setPinAnswers({std::string("PIN:") + curve.pin});
    const Signed byMessage =
        sign(session, curve.messageMechanism, key, Bytes(message.begin(), message.end()));
    ASSERT_EQ(byMessage.rv, CKR_OK);
    const web::json::value messageBody = lastSignHashBody();
    ASSERT_EQ(messageBody.at("documentDigests").at("hashes").at(0).as_string(),
              base64_encode(digestOf(curve.curveHash, message).data(),
                            static_cast<unsigned int>(curve.size)));

    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
      const Bytes digest = digestOf(md, message);
      SCOPED_TRACE(digest.size());
      world.setPinAnswers({std::string("PIN:") + curve.pin});
      const Signed signed_ = sign(session, CKM_ECDSA, key, digest);
      ASSERT_EQ(signed_.rv, CKR_OK);
      EXPECT_EQ(signed_.queriedLength, 2 * curve.size);
      EXPECT_TRUE(verifiesWithCertificate(curve.credentialID, digest, signed_.signature));

      Bytes handedOver(digest.begin(), digest.begin() + std::min(digest.size(), curve.size));
      handedOver.insert(handedOver.begin(), curve.size - handedOver.size(), 0x00);
      const web::json::value body = lastSignHashBody();
      EXPECT_EQ(body.at("documentDigests").at("hashes").at(0).as_string(),
                base64_encode(handedOver.data(), static_cast<unsigned int>(handedOver.size())));
      EXPECT_EQ(body.at("documentDigests").at("hashAlgorithmOID").as_string(),
                messageBody.at("documentDigests").at("hashAlgorithmOID").as_string());
      EXPECT_EQ(body.at("signAlgo").as_string(), messageBody.at("signAlgo").as_string());
    }
  }
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 10u);
}

// Waits (at most five seconds) until every other thread of this process sleeps, as an
// application forks from a quiet moment: a fork while another thread holds a lock (the
// allocator's, the TLS library's) leaves that lock held for ever in the child, whatever the
// module does.
void waitUntilOtherThreadsSleep() {
  const std::string self = std::to_string(static_cast<long>(gettid()));
  int quietChecks = 0;
  for (int i = 0; i < 500 && quietChecks < 3; ++i) {
    bool quiet = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      std::ifstream stat(task.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t end = line.rfind(')');  // the state follows the command name
      if (end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'S') quiet = false;
    }
    quietChecks = quiet ? quietChecks + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A child forked after its parent signed initialises the module afresh and sees the token. The
// REST library's worker threads are the parent's, which the child has not: its signature fails
// at once, with nothing sent to the service and no code asked of the user, instead of waiting for
// ever; the parent goes on.
TEST_F(ModuleTest, ForkedChildInitialisesAfreshAndCannotReachTheService) {
  const CK_SESSION_HANDLE session = openSession();
  const std::string credentialID = "demo-p384-pin";
  const CK_OBJECT_HANDLE key = privateKey(session, world.cert(credentialID).thumbprint);
  world.setPinAnswers({"PIN:333333", "PIN:333333", "PIN:333333"});
  ASSERT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 1)).rv, CKR_OK);
  const size_t requestsBefore = world.sim->requestLog().size();

  waitUntilOtherThreadsSleep();
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // No test macros here: the child writes the steps' answers to the pipe and ends.
    CK_ULONG slots = 0;
    CK_RV rv[4] = {p11->C_GetSlotList(CK_TRUE, nullptr, &slots), p11->C_Initialize(nullptr),
                   CKR_GENERAL_ERROR, CKR_GENERAL_ERROR};
    CK_SESSION_HANDLE own = 0;
    if (p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &own) == CKR_OK)
      rv[2] =
          sign(own, CKM_ECDSA, privateKey(own, world.cert(credentialID).thumbprint), Bytes(48, 7))
              .rv;
    rv[3] = p11->C_Finalize(nullptr);
    _exit(write(answer[1], rv, sizeof rv) == sizeof rv ? 0 : 1);
  }
  close(answer[1]);
  const std::optional<int> status = qelt_test::waitForChildWithin(child, std::chrono::seconds(60));
  CK_RV rv[4] = {0, 0, 0, 0};
  const bool answered = read(answer[0], rv, sizeof rv) == sizeof rv;
  close(answer[0]);
  ASSERT_TRUE(status) << "the child's signature did not end";
  ASSERT_TRUE(answered);
  EXPECT_EQ(rv[0], CKR_CRYPTOKI_NOT_INITIALIZED);  // the parent's initialisation is not the child's
  EXPECT_EQ(rv[1], CKR_OK);
  EXPECT_EQ(rv[2], CKR_DEVICE_ERROR);
  EXPECT_EQ(rv[3], CKR_OK);
  EXPECT_EQ(world.sim->requestLog().size(), requestsBefore);
  EXPECT_EQ(world.pinPromptCount(), 1);  // the parent's

  EXPECT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 2)).rv, CKR_OK);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 2u);
}

}  // namespace
}  // namespace token_test
