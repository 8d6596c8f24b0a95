// The module driven through its function list as an application drives it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "module_fixture.h"

using namespace qelt_test;

namespace {
// Strips the trailing space padding of fixed-width PKCS#11 text fields, so a padded "Qeltkit"
// label becomes "Qeltkit". An all-space field gives npos + 1, which wraps to 0 and yields an empty
// string.
std::string field(const CK_UTF8CHAR* text, size_t size) {
  std::string value(reinterpret_cast<const char*>(text), size);
  return value.substr(0, value.find_last_not_of(' ') + 1);
}
}  // namespace

TEST_F(ModuleTest, OnlyTheFunctionListIsExported) {
  // The entry points are reached only through the function list in p11; dlsym must find no
  // exported C_Initialize or C_Sign.
  EXPECT_EQ(dlsym(library_, "C_Initialize"), nullptr);
  EXPECT_EQ(dlsym(library_, "C_Sign"), nullptr);
  // The fixture has already initialised the module, so a second C_Initialize is refused.
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  CK_C_INITIALIZE_ARGS args{};
  // pReserved must be null; any other value is an argument error.
  args.pReserved = reinterpret_cast<void*>(1);
  EXPECT_EQ(p11->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  // Unsupported functions answer CKR_FUNCTION_NOT_SUPPORTED even when given handle 1 and null
  // pointers.
  EXPECT_EQ(p11->C_Encrypt(1, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(p11->C_GenerateKeyPair(1, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
            CKR_FUNCTION_NOT_SUPPORTED);
  CK_INFO info;
  ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  // After C_Finalize every call reports that the module is not initialised, a second C_Finalize
  // included. The closing C_Initialize leaves the module as the test found it.
  ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(p11->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
}

// How GnuTLS (p11-kit) and NSS initialise a module: the first says it cannot let the library
// create threads, both may hand over locking functions.
TEST_F(ModuleTest, InitializeAcceptsTheThreadFlagAndKeepsCheckingLockingArguments) {
  ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
  CK_C_INITIALIZE_ARGS args{};
  // The thread flag combined with OS locking, as p11-kit passes them, must still give one slot
  // with a token.
  args.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK;
  ASSERT_EQ(p11->C_Initialize(&args), CKR_OK);
  CK_ULONG count = 0;
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);

  // Stub callbacks that do nothing: the test checks only how the module judges the set of
  // callbacks, and never locks through them.
  auto createMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
  auto mutexOp = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  CK_C_INITIALIZE_ARGS ownLocks{};
  ownLocks.CreateMutex = createMutex;
  ownLocks.DestroyMutex = mutexOp;
  ownLocks.LockMutex = mutexOp;
  ownLocks.UnlockMutex = mutexOp;
  // These refusals leave the module uninitialised, so each later C_Initialize is judged afresh.
  ownLocks.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS;  // only the caller's locks: not enough
  EXPECT_EQ(p11->C_Initialize(&ownLocks), CKR_CANT_LOCK);
  ownLocks.UnlockMutex = nullptr;  // some but not all of them
  ownLocks.flags |= CKF_OS_LOCKING_OK;
  // A partial set of the four callbacks is an argument error even when OS locking is allowed.
  EXPECT_EQ(p11->C_Initialize(&ownLocks), CKR_ARGUMENTS_BAD);
  ownLocks.UnlockMutex = mutexOp;
  // The full set of callbacks with OS locking allowed succeeds and leaves the module initialised.
  EXPECT_EQ(p11->C_Initialize(&ownLocks), CKR_OK);
}

TEST_F(ModuleTest, SlotAndTokenFollowTheRegistry) {
  CK_ULONG count = 0;
  // With tokenPresent set to CK_TRUE and a null list, the call only reports the count.
  ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 1u);
  CK_SLOT_ID slot = 0;
  CK_ULONG none = 0;
  // A list of zero capacity gets CKR_BUFFER_TOO_SMALL. The next call passes the count of 1, so the
  // single slot id lands in slot.
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &none), CKR_BUFFER_TOO_SMALL);
  ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);

  CK_TOKEN_INFO token;
  ASSERT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
  EXPECT_EQ(field(token.label, sizeof token.label), "Qeltkit");
  // The flags report a write-protected token that authenticates outside the application, which is
  // why C_Login elsewhere passes no PIN.
  EXPECT_EQ(token.flags, CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED | CKF_USER_PIN_INITIALIZED |
                             CKF_PROTECTED_AUTHENTICATION_PATH);
  CK_SLOT_INFO slotInfo;
  ASSERT_EQ(p11->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
  EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
  // There is only one slot, so the next id is invalid.
  EXPECT_EQ(p11->C_GetSlotInfo(slot + 1, &slotInfo), CKR_SLOT_ID_INVALID);

  // A logout in the manager removes the configuration: seen at the next query.
  unregister();
  // The slot stays listed when all slots are asked for, but not among slots with a token: the
  // count is 0 with CK_TRUE and 1 with CK_FALSE.
  ASSERT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_TOKEN_NOT_PRESENT);
  ASSERT_EQ(p11->C_GetSlotInfo(slot, &slotInfo), CKR_OK);
  EXPECT_FALSE(slotInfo.flags & CKF_TOKEN_PRESENT);
  CK_SESSION_HANDLE session;
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
            CKR_TOKEN_NOT_PRESENT);
  CK_ULONG mechanisms = 0;
  EXPECT_EQ(p11->C_GetMechanismList(slot, nullptr, &mechanisms), CKR_TOKEN_NOT_PRESENT);

  // Re-registering brings the token back in the same slot, with no reinitialising needed.
  registerAll();
  EXPECT_EQ(p11->C_GetTokenInfo(slot, &token), CKR_OK);
}

TEST_F(ModuleTest, SessionsAreReadOnly) {
  CK_SESSION_HANDLE session;
  // A read-write session is refused at open with CKR_TOKEN_WRITE_PROTECTED.
  EXPECT_EQ(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_TOKEN_WRITE_PROTECTED);
  // CKF_SERIAL_SESSION is mandatory; flags without it get CKR_SESSION_PARALLEL_NOT_SUPPORTED.
  EXPECT_EQ(p11->C_OpenSession(1, 0, nullptr, nullptr, &session),
            CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  session = openSession();
  CK_SESSION_INFO info;
  ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION));
  // A closed handle is gone: a second close and an info query both report it as invalid.
  EXPECT_EQ(p11->C_CloseSession(session), CKR_OK);
  EXPECT_EQ(p11->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
}

// Calls in order, each with the answer it must get.
struct Call {
  // Label printed with a failed expectation, naming the step.
  const char* what;
  std::function<CK_RV()> call;
  CK_RV expected;
};

// Uses EXPECT rather than ASSERT, so every call runs and each wrong answer is reported with its
// label. Later steps depend on earlier ones, so one wrong answer may show up again in the steps
// after it.
void runCalls(const std::vector<Call>& calls) {
  for (const Call& c : calls) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(ModuleTest, EveryAnswerButATooSmallBufferOrALengthQueryEndsTheSignature) {
  const CK_SESSION_HANDLE s = openSession();
  const Credentials& c = credentials();
  const CK_OBJECT_HANDLE ecKey = privateKeyOf(s, c.p384);
  const CK_OBJECT_HANDLE rsaKey = privateKeyOf(s, c.rsa);
  CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
  CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
  // A 48-byte digest for the P-384 key; 512 bytes hold any signature used here.
  Bytes digest(48, 5), signature(512);
  CK_ULONG length = 0;
  // The module writes the length back on each call, so full resets it to the 512-byte capacity
  // before each signing call.
  auto full = [&] {
    length = signature.size();
    return &length;
  };
  auto initEc = [&] { return p11->C_SignInit(s, &ecdsa, ecKey); };
  auto initRsa = [&] { return p11->C_SignInit(s, &sha256Rsa, rsaKey); };
  // Feeds the first 5 digest bytes. What is tested is whether an update is accepted in the current
  // state, not the data it carries.
  auto update = [&] { return p11->C_SignUpdate(s, digest.data(), 5); };
  // The steps check these rules. An argument error ends the operation, so the next init succeeds.
  // A single-part C_Sign during a multi-part operation is refused and ends it. An update under
  // CKM_ECDSA is unsupported and ends the operation. A length query or too small a buffer keeps
  // the operation, so init then answers CKR_OPERATION_ACTIVE, and the next sign succeeds exactly
  // once.
  runCalls({
      {"init", initEc, CKR_OK},
      {"sign: null data of 300 bytes",
       [&] { return p11->C_Sign(s, nullptr, 300, signature.data(), full()); }, CKR_ARGUMENTS_BAD},
      {"init after the argument error", initEc, CKR_OK},
      {"sign: no length pointer",
       [&] { return p11->C_Sign(s, digest.data(), 48, signature.data(), nullptr); },
       CKR_ARGUMENTS_BAD},
      {"init after the argument error", initRsa, CKR_OK},
      {"update: null part of 5 bytes", [&] { return p11->C_SignUpdate(s, nullptr, 5); },
       CKR_ARGUMENTS_BAD},
      {"update after the argument error", update, CKR_OPERATION_NOT_INITIALIZED},
      {"init", initRsa, CKR_OK},
      {"update", update, CKR_OK},
      {"single-part sign during a multi-part one",
       [&] { return p11->C_Sign(s, digest.data(), 48, signature.data(), full()); },
       CKR_OPERATION_ACTIVE},
      {"final after the refused sign",
       [&] { return p11->C_SignFinal(s, signature.data(), full()); },
       CKR_OPERATION_NOT_INITIALIZED},
      {"init", initRsa, CKR_OK},
      {"update", update, CKR_OK},
      {"final: no length pointer", [&] { return p11->C_SignFinal(s, signature.data(), nullptr); },
       CKR_ARGUMENTS_BAD},
      {"init after the argument error", initEc, CKR_OK},
      {"update of a single-part mechanism", update, CKR_FUNCTION_NOT_SUPPORTED},
      {"init", initEc, CKR_OK},
      {"length query", [&] { return p11->C_Sign(s, digest.data(), 48, nullptr, &length); }, CKR_OK},
      {"too small a buffer",
       [&] {
         // 10 bytes is below the 96 a P-384 signature needs; the module refuses the buffer but
         // keeps the operation for the next call.
         length = 10;
         return p11->C_Sign(s, digest.data(), 48, signature.data(), &length);
       },
       CKR_BUFFER_TOO_SMALL},
      {"init while the signature goes on", initEc, CKR_OPERATION_ACTIVE},
      {"sign", [&] { return p11->C_Sign(s, digest.data(), 48, signature.data(), full()); }, CKR_OK},
      {"sign once more",
       [&] { return p11->C_Sign(s, digest.data(), 48, signature.data(), full()); },
       CKR_OPERATION_NOT_INITIALIZED},
  });
  // Only the one completed signature reached the token; refusals, length queries and too small
  // buffers cost no token call.
  EXPECT_EQ(signCalls(), 1u);
}

TEST_F(ModuleTest, LoginStateIsTheApplicationsAndFollowsItsSessions) {
  const CK_SESSION_HANDLE first = openSession();
  const CK_SESSION_HANDLE second = openSession();
  // Returns the session's state from C_GetSessionInfo and expects the query to succeed.
  auto stateOf = [&](CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    return info.state;
  };
  // Builds a deferred call with session and type copied, so the closure stays valid when runCalls
  // runs it later. It passes no PIN, with length 0, since the token authenticates outside the
  // application.
  auto login = [&](CK_SESSION_HANDLE session, CK_USER_TYPE type) {
    return [=] { return p11->C_Login(session, type, nullptr, 0); };
  };
  auto logout = [&](CK_SESSION_HANDLE session) { return [=] { return p11->C_Logout(session); }; };
  CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
  const CK_OBJECT_HANDLE key = privateKeyOf(first, credentials().p384);
  // The steps check these rules. CKU_SO is refused both before and after the user login, because
  // every session is read-only. The login belongs to the application, so a user login from a
  // second session finds it already done. A context-specific login needs an active operation in
  // that very session.
  runCalls({
      {"logout before any login", logout(first), CKR_USER_NOT_LOGGED_IN},
      {"context-specific login without an operation", login(first, CKU_CONTEXT_SPECIFIC),
       CKR_OPERATION_NOT_INITIALIZED},
      {"security officer beside read-only sessions", login(first, CKU_SO),
       CKR_SESSION_READ_ONLY_EXISTS},
      {"unknown user type", login(first, 7), CKR_USER_TYPE_INVALID},
      {"user login", login(first, CKU_USER), CKR_OK},
      {"user login again, from the other session", login(second, CKU_USER),
       CKR_USER_ALREADY_LOGGED_IN},
      {"security officer while the user is logged in", login(second, CKU_SO),
       CKR_SESSION_READ_ONLY_EXISTS},
      {"init", [&] { return p11->C_SignInit(first, &ecdsa, key); }, CKR_OK},
      {"context-specific login for the signature", login(first, CKU_CONTEXT_SPECIFIC), CKR_OK},
      {"context-specific login in the session that signs nothing",
       login(second, CKU_CONTEXT_SPECIFIC), CKR_OPERATION_NOT_INITIALIZED},
  });
  // A session opened after the login shares the login state.
  const CK_SESSION_HANDLE third = openSession();
  for (CK_SESSION_HANDLE session : {first, second, third})
    EXPECT_EQ(stateOf(session), CKS_RO_USER_FUNCTIONS) << session;

  // Logging out from any session ends the login for all of them.
  runCalls({{"logout from another session", logout(second), CKR_OK},
            {"logout again", logout(first), CKR_USER_NOT_LOGGED_IN}});
  for (CK_SESSION_HANDLE session : {first, second, third})
    EXPECT_EQ(stateOf(session), CKS_RO_PUBLIC_SESSION) << session;

  // Closing the application's last session ends its login; closing others does not.
  runCalls({{"user login", login(third, CKU_USER), CKR_OK},
            {"close", [&] { return p11->C_CloseSession(first); }, CKR_OK},
            {"close", [&] { return p11->C_CloseSession(second); }, CKR_OK}});
  // third is still open, so the application's login survives the closing of first and second.
  EXPECT_EQ(stateOf(third), CKS_RO_USER_FUNCTIONS);
  ASSERT_EQ(p11->C_CloseSession(third), CKR_OK);
  // Closing the last session ended the login, so a fresh session starts public.
  const CK_SESSION_HANDLE fourth = openSession();
  EXPECT_EQ(stateOf(fourth), CKS_RO_PUBLIC_SESSION);
  runCalls({{"user login", login(fourth, CKU_USER), CKR_OK},
            {"close all", [&] { return p11->C_CloseAllSessions(1); }, CKR_OK}});
  // C_CloseAllSessions on slot 1 also ends the login.
  const CK_SESSION_HANDLE fifth = openSession();
  EXPECT_EQ(stateOf(fifth), CKS_RO_PUBLIC_SESSION);
  // C_Finalize ends the login too: after C_Initialize, a new session starts public.
  runCalls({{"logout after close all", logout(fifth), CKR_USER_NOT_LOGGED_IN},
            {"user login", login(fifth, CKU_USER), CKR_OK},
            {"finalize", [&] { return p11->C_Finalize(nullptr); }, CKR_OK},
            {"initialize", [&] { return p11->C_Initialize(nullptr); }, CKR_OK}});
  EXPECT_EQ(stateOf(openSession()), CKS_RO_PUBLIC_SESSION);
}

TEST_F(ModuleTest, NoParallelFunctionsAndNoRandomGenerator) {
  const CK_SESSION_HANDLE s = openSession();
  Bytes buffer(16);
  // Functions run only serially, and there is no generator. A handle 100 past s gets
  // CKR_SESSION_HANDLE_INVALID, so the session is checked before the missing generator is
  // reported. After C_Finalize, not being initialised outranks everything, even for a handle that
  // was valid before.
  runCalls({
      {"function status", [&] { return p11->C_GetFunctionStatus(s); }, CKR_FUNCTION_NOT_PARALLEL},
      {"cancel function", [&] { return p11->C_CancelFunction(s); }, CKR_FUNCTION_NOT_PARALLEL},
      {"generate random", [&] { return p11->C_GenerateRandom(s, buffer.data(), buffer.size()); },
       CKR_RANDOM_NO_RNG},
      {"seed random", [&] { return p11->C_SeedRandom(s, buffer.data(), buffer.size()); },
       CKR_RANDOM_NO_RNG},
      {"generate random, no session",
       [&] { return p11->C_GenerateRandom(s + 100, buffer.data(), 16); },
       CKR_SESSION_HANDLE_INVALID},
      {"finalize", [&] { return p11->C_Finalize(nullptr); }, CKR_OK},
      {"generate random, not initialised",
       [&] { return p11->C_GenerateRandom(s, buffer.data(), 16); }, CKR_CRYPTOKI_NOT_INITIALIZED},
      {"initialize", [&] { return p11->C_Initialize(nullptr); }, CKR_OK},
  });
}

// A child forked after its parent opened sessions, logged in and signed: it is not initialised,
// initialises afresh and signs with sessions of its own; the parent goes on with its own.
TEST_F(ModuleTest, ForkedChildInitialisesAfresh) {
  const CK_SESSION_HANDLE parentSession = openSession();
  const Credential& p384 = credentials().p384;
  const CK_OBJECT_HANDLE key = privateKeyOf(parentSession, p384);
  ASSERT_EQ(p11->C_Login(parentSession, CKU_USER, nullptr, 0), CKR_OK);
  ASSERT_EQ(sign(parentSession, CKM_ECDSA, key, Bytes(48, 1)).rv, CKR_OK);
  CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
  // The parent must still be able to complete this pending operation after the child has run.
  ASSERT_EQ(p11->C_SignInit(parentSession, &ecdsa, key), CKR_OK);  // left open over the fork

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // Uses _exit rather than return or exit, so the child does not run the test framework's teardown
  // or the static destructors copied from the parent.
  if (child == 0) {
    // No test macros here: the answer is the exit status, 0 or the number of the failed step.
    CK_ULONG count = 0;
    CK_SESSION_INFO info{};
    const Bytes digest = sha384(Bytes{'c', 'h', 'i', 'l', 'd'});
    int step = 0;
    auto check = [&](bool ok) {
      ++step;
      if (!ok) _exit(step);
    };
    // The first two checks show that inherited module state counts as uninitialised, including the
    // parent's session handle.
    check(p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_CRYPTOKI_NOT_INITIALIZED);
    check(p11->C_GetSessionInfo(parentSession, &info) == CKR_CRYPTOKI_NOT_INITIALIZED);
    // A fresh C_Initialize works once, and the child then sees the registered slot.
    check(p11->C_Initialize(nullptr) == CKR_OK);
    check(p11->C_Initialize(nullptr) == CKR_CRYPTOKI_ALREADY_INITIALIZED);
    check(p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count == 1);
    const CK_SESSION_HANDLE own = openSession();
    // The child's own session starts public: the parent's login does not carry over.
    check(p11->C_GetSessionInfo(own, &info) == CKR_OK && info.state == CKS_RO_PUBLIC_SESSION);
    const Signed childSignature = sign(own, CKM_ECDSA, privateKeyOf(own, p384), digest);
    check(childSignature.rv == CKR_OK && verifyEcdsaRaw(p384, digest, childSignature.signature));
    check(p11->C_Finalize(nullptr) == CKR_OK);
    _exit(0);
  }
  // A nonzero exit status is the number of the failed check, from 1 to 8.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed at step " << WEXITSTATUS(status);

  CK_SESSION_INFO info{};
  // The parent keeps both its login and its pending ECDSA operation, which the C_Sign below
  // completes without a new init.
  ASSERT_EQ(p11->C_GetSessionInfo(parentSession, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
  const Bytes digest(48, 2);
  // 96 bytes fit the P-384 signature exactly.
  Bytes signature(96);
  CK_ULONG length = signature.size();
  ASSERT_EQ(p11->C_Sign(parentSession, const_cast<uint8_t*>(digest.data()), digest.size(),
                        signature.data(), &length),
            CKR_OK);
  EXPECT_TRUE(verifyEcdsaRaw(p384, digest, signature));
  // The count covers both processes: the parent's first signature, the child's and this one make
  // 3.
  EXPECT_EQ(signCalls(), 3u);
}

// CKM_ECDSA takes a digest of any length: ECDSA reads it at the curve's size, and the
// signature verifies against the digest as given.
TEST_F(ModuleTest, EcdsaTakesADigestOfAnyLength) {
  const CK_SESSION_HANDLE session = openSession();
  const Credential& p384 = credentials().p384;
  const CK_OBJECT_HANDLE key = privateKeyOf(session, p384);
  const Bytes message = {'a', 'n', 'y', ' ', 'l', 'e', 'n', 'g', 't', 'h'};
  Bytes sha512(64);
  unsigned int n = 0;
  EVP_Digest(message.data(), message.size(), sha512.data(), &n, EVP_sha512(), nullptr);
  // Digests of 20, 32, 48 and 64 bytes, each verified against exactly the bytes that were signed.
  for (const Bytes& digest : {sha1(message), sha256(message), sha384(message), sha512}) {
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(session, &ecdsa, key), CKR_OK);
    CK_ULONG length = 0;
    // A length query with a null buffer keeps the operation, so the second C_Sign under the same
    // init produces the signature.
    ASSERT_EQ(
        p11->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(), nullptr, &length),
        CKR_OK)
        << digest.size();
    // 96 bytes, the two 48-byte halves of a P-384 signature, for every digest length in the loop.
    EXPECT_EQ(length, 96u);
    Bytes signature(length);
    ASSERT_EQ(p11->C_Sign(session, const_cast<uint8_t*>(digest.data()), digest.size(),
                          signature.data(), &length),
              CKR_OK)
        << digest.size();
    EXPECT_TRUE(verifyEcdsaRaw(p384, digest, signature)) << digest.size();
  }
}

TEST_F(ModuleTest, ObjectsPairByIdAndCarryTheirAttributes) {
  const CK_SESSION_HANDLE session = openSession();
  // Three credentials with three objects each make 9.
  EXPECT_EQ(find(session, {}).size(), 9u);
  const Credentials& c = credentials();
  for (const Credential* credential : {&c.rsa, &c.p256, &c.p384}) {
    Bytes id = sha1(credential->der);
    const auto objects = find(session, {{CKA_ID, id.data(), id.size()}});
    ASSERT_EQ(objects.size(), 3u) << credential->commonName;
    std::set<CK_OBJECT_CLASS> classes;
    for (CK_OBJECT_HANDLE object : objects) {
      CK_OBJECT_CLASS cls;
      char label[128];
      // CKA_LABEL is read into a 128-byte buffer; ulValueLen then holds the label's actual length.
      CK_ATTRIBUTE read[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label}};
      ASSERT_EQ(p11->C_GetAttributeValue(session, object, read, 2), CKR_OK);
      classes.insert(cls);
      const std::string text(label, read[1].ulValueLen);
      // A certificate is labelled with its common name, and both keys with the credential's
      // thumbprint.
      EXPECT_EQ(text, cls == CKO_CERTIFICATE ? credential->commonName : credential->thumbprint);
    }
    EXPECT_EQ(classes,
              (std::set<CK_OBJECT_CLASS>{CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}));
  }

  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  Bytes id = sha1(c.p384.der);
  const auto certs =
      find(session, {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_ID, id.data(), id.size()}});
  ASSERT_EQ(certs.size(), 1u);
  // Two-call read of the certificate's DER: the length first, then the bytes, which must equal the
  // registered DER.
  CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
  ASSERT_EQ(p11->C_GetAttributeValue(session, certs[0], &value, 1), CKR_OK);
  Bytes der(value.ulValueLen);
  value.pValue = der.data();
  ASSERT_EQ(p11->C_GetAttributeValue(session, certs[0], &value, 1), CKR_OK);
  EXPECT_EQ(der, c.p384.der);

  const CK_OBJECT_HANDLE key = privateKeyOf(session, c.p384);
  // Each flag starts at the opposite of its expected value, so the checks pass only if the module
  // wrote every one of them.
  CK_BBOOL sensitive = CK_FALSE, extractable = CK_TRUE, canSign = CK_FALSE, decrypt = CK_TRUE;
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE flags[] = {{CKA_SENSITIVE, &sensitive, 1},
                          {CKA_EXTRACTABLE, &extractable, 1},
                          {CKA_SIGN, &canSign, 1},
                          {CKA_DECRYPT, &decrypt, 1},
                          {CKA_KEY_TYPE, &type, sizeof type}};
  ASSERT_EQ(p11->C_GetAttributeValue(session, key, flags, 5), CKR_OK);
  EXPECT_EQ(sensitive, CK_TRUE);
  EXPECT_EQ(extractable, CK_FALSE);
  EXPECT_EQ(canSign, CK_TRUE);
  EXPECT_EQ(decrypt, CK_FALSE);
  EXPECT_EQ(type, CKK_EC);
  CK_ATTRIBUTE secret{CKA_VALUE, nullptr, 0};
  // The private value is never given out: the call fails with CKR_ATTRIBUTE_SENSITIVE and marks
  // the length as unavailable.
  EXPECT_EQ(p11->C_GetAttributeValue(session, key, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(p11->C_GetAttributeValue(session, 9999, &secret, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ModuleTest, MechanismsAreWhatTheSessionSupports) {
  CK_ULONG count = 0;
  ASSERT_EQ(p11->C_GetMechanismList(1, nullptr, &count), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> list(count);
  ASSERT_EQ(p11->C_GetMechanismList(1, list.data(), &count), CKR_OK);
  // Both lists are sorted, so the comparison does not depend on the order the module reports.
  std::sort(list.begin(), list.end());
  std::vector<CK_MECHANISM_TYPE> expected = {
      CKM_RSA_PKCS,        CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS,
      CKM_SHA512_RSA_PKCS, CKM_ECDSA,         CKM_ECDSA_SHA256,    CKM_ECDSA_SHA384};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list, expected);

  CK_MECHANISM_INFO info;
  ASSERT_EQ(p11->C_GetMechanismInfo(1, CKM_ECDSA, &info), CKR_OK);
  EXPECT_EQ(info.ulMinKeySize, 384u);  // the P-256 key takes no bare digest
  EXPECT_EQ(info.ulMaxKeySize, 384u);
  EXPECT_TRUE(info.flags & CKF_SIGN);
  // CKM_ECDSA_SHA256 is the P-256 key's mechanism, hence a maximum size of 256.
  ASSERT_EQ(p11->C_GetMechanismInfo(1, CKM_ECDSA_SHA256, &info), CKR_OK);
  EXPECT_EQ(info.ulMaxKeySize, 256u);
  EXPECT_EQ(p11->C_GetMechanismInfo(1, CKM_RSA_PKCS_PSS, &info), CKR_MECHANISM_INVALID);

  const CK_SESSION_HANDLE session = openSession();
  const Credentials& c = credentials();
  // Each of these mechanism and key pairs is refused, and the zero sign count at the end shows
  // none reached the token. The 51 bytes are the size of a SHA-256 DigestInfo.
  EXPECT_EQ(sign(session, CKM_ECDSA, privateKeyOf(session, c.p256), Bytes(32, 1)).rv,
            CKR_MECHANISM_INVALID);
  EXPECT_EQ(sign(session, CKM_RSA_PKCS, privateKeyOf(session, c.p256), Bytes(51, 1)).rv,
            CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(sign(session, CKM_ECDSA_SHA256, privateKeyOf(session, c.p384), Bytes(3, 1)).rv,
            CKR_MECHANISM_INVALID);
  EXPECT_EQ(sign(session, CKM_RSA_PKCS_PSS, privateKeyOf(session, c.rsa), Bytes(32, 1)).rv,
            CKR_MECHANISM_INVALID);
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  const auto certs = find(session, {{CKA_CLASS, &certClass, sizeof certClass}});
  // certs[0] is a certificate, not a key, so it is refused as a key handle.
  EXPECT_EQ(sign(session, CKM_RSA_PKCS, certs[0], Bytes(51, 1)).rv, CKR_KEY_HANDLE_INVALID);
  EXPECT_EQ(signCalls(), 0u);
}

TEST_F(ModuleTest, SignaturesVerifyWithTheCertificate) {
  const CK_SESSION_HANDLE session = openSession();
  const Credentials& c = credentials();
  const Bytes message = {'Q', 'e', 'l', 't', 'k', 'i', 't', ' ', 's', 'i', 'g', 'n', 's'};

  // CKM_RSA_PKCS signs a DigestInfo prepared by the caller; the 256-byte signature matches a
  // 2048-bit key.
  auto rsaPkcs =
      sign(session, CKM_RSA_PKCS, privateKeyOf(session, c.rsa), digestInfoSha256(sha256(message)));
  ASSERT_EQ(rsaPkcs.rv, CKR_OK);
  EXPECT_EQ(rsaPkcs.signature.size(), 256u);
  EXPECT_TRUE(verifyRsaDigestInfo(c.rsa, digestInfoSha256(sha256(message)), rsaPkcs.signature));

  // CKM_SHA256_RSA_PKCS hashes the message itself, so its signature verifies against the same
  // DigestInfo as the raw mechanism's.
  auto sha256Rsa = sign(session, CKM_SHA256_RSA_PKCS, privateKeyOf(session, c.rsa), message);
  ASSERT_EQ(sha256Rsa.rv, CKR_OK);
  EXPECT_TRUE(verifyRsaDigestInfo(c.rsa, digestInfoSha256(sha256(message)), sha256Rsa.signature));

  auto ecdsa384 = sign(session, CKM_ECDSA, privateKeyOf(session, c.p384), sha384(message));
  ASSERT_EQ(ecdsa384.rv, CKR_OK);
  // Raw r and s of 48 bytes each for P-384; the P-256 signature below has 32 each, 64 in all.
  EXPECT_EQ(ecdsa384.signature.size(), 96u);
  EXPECT_TRUE(verifyEcdsaRaw(c.p384, sha384(message), ecdsa384.signature));

  auto ecdsa256 = sign(session, CKM_ECDSA_SHA256, privateKeyOf(session, c.p256), message);
  ASSERT_EQ(ecdsa256.rv, CKR_OK);
  EXPECT_EQ(ecdsa256.signature.size(), 64u);
  EXPECT_TRUE(verifyEcdsaRaw(c.p256, sha256(message), ecdsa256.signature));

  auto ecdsaSha384 = sign(session, CKM_ECDSA_SHA384, privateKeyOf(session, c.p384), message);
  ASSERT_EQ(ecdsaSha384.rv, CKR_OK);
  EXPECT_TRUE(verifyEcdsaRaw(c.p384, sha384(message), ecdsaSha384.signature));

  // Multi-part: the same message in pieces.
  for (CK_MECHANISM_TYPE mechanism : {CKM_SHA256_RSA_PKCS, CKM_ECDSA_SHA256}) {
    const Credential& credential = mechanism == CKM_ECDSA_SHA256 ? c.p256 : c.rsa;
    CK_MECHANISM m{mechanism, nullptr, 0};
    ASSERT_EQ(p11->C_SignInit(session, &m, privateKeyOf(session, credential)), CKR_OK);
    // The 13-byte message is split into 5 and 8 bytes.
    Bytes first(message.begin(), message.begin() + 5), rest(message.begin() + 5, message.end());
    ASSERT_EQ(p11->C_SignUpdate(session, first.data(), first.size()), CKR_OK);
    ASSERT_EQ(p11->C_SignUpdate(session, rest.data(), rest.size()), CKR_OK);
    CK_ULONG length = 0;
    // C_SignFinal with a null buffer returns only the length and keeps the operation for the
    // second call.
    ASSERT_EQ(p11->C_SignFinal(session, nullptr, &length), CKR_OK);
    Bytes signature(length);
    ASSERT_EQ(p11->C_SignFinal(session, signature.data(), &length), CKR_OK);
    if (mechanism == CKM_ECDSA_SHA256)
      EXPECT_TRUE(verifyEcdsaRaw(c.p256, sha256(message), signature));
    else
      EXPECT_TRUE(verifyRsaDigestInfo(c.rsa, digestInfoSha256(sha256(message)), signature));
  }
  // Single-part mechanisms take no update.
  CK_MECHANISM raw{CKM_ECDSA, nullptr, 0};
  ASSERT_EQ(p11->C_SignInit(session, &raw, privateKeyOf(session, c.p384)), CKR_OK);
  EXPECT_EQ(p11->C_SignUpdate(session, const_cast<uint8_t*>(message.data()), message.size()),
            CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ModuleTest, LengthQueryAndSmallBufferReachNoToken) {
  const CK_SESSION_HANDLE session = openSession();
  const Credentials& c = credentials();
  CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11->C_SignInit(session, &m, privateKeyOf(session, c.rsa)), CKR_OK);
  // A second init while one operation is active is refused and leaves the first one in place.
  EXPECT_EQ(p11->C_SignInit(session, &m, privateKeyOf(session, c.rsa)), CKR_OPERATION_ACTIVE);
  Bytes data = {1, 2, 3};
  CK_ULONG length = 0;
  ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), nullptr, &length), CKR_OK);
  // The RSA key needs 256 bytes, and this length is given back both for the query and for the too
  // small buffer.
  EXPECT_EQ(length, 256u);
  Bytes small(10);
  length = small.size();
  EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), small.data(), &length),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 256u);
  // Neither the query nor the refused buffer reached the token.
  EXPECT_EQ(signCalls(), 0u);
  Bytes signature(length);
  ASSERT_EQ(p11->C_Sign(session, data.data(), data.size(), signature.data(), &length), CKR_OK);
  EXPECT_EQ(signCalls(), 1u);
  EXPECT_TRUE(verifyRsaDigestInfo(c.rsa, digestInfoSha256(sha256(data)), signature));
  // A completed signature ends the operation, so signing again needs a new init.
  EXPECT_EQ(p11->C_Sign(session, data.data(), data.size(), signature.data(), &length),
            CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(ModuleTest, TokenErrorsReachTheApplicationAsReturnValues) {
  const CK_SESSION_HANDLE session = openSession();
  const CK_OBJECT_HANDLE key = privateKeyOf(session, credentials().p384);
  struct Row {
    const char* error;
    CK_RV expected;
  } rows[] = {{"-8", CKR_DATA_INVALID},      {"-2", CKR_DEVICE_ERROR},
              {"-4", CKR_FUNCTION_CANCELED}, {"-5", CKR_FUNCTION_FAILED},
              {"0", CKR_FUNCTION_FAILED},    {"-6", CKR_FUNCTION_FAILED}};
  // Each error value is set before one signature and must give its row's return value; 0, -5 and
  // -6 all give CKR_FUNCTION_FAILED.
  for (const Row& row : rows) {
    setenv("QELT_FAKE_SIGN_ERROR", row.error, 1);
    EXPECT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 1)).rv, row.expected) << row.error;
  }
  unsetenv("QELT_FAKE_SIGN_ERROR");
  // An exception in the token stops at the entry point and ends the operation.
  setenv("QELT_FAKE_THROW", "1", 1);
  // An exception from the token becomes CKR_GENERAL_ERROR. The successful signature after it shows
  // that the operation ended and the module still works.
  EXPECT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 1)).rv, CKR_GENERAL_ERROR);
  unsetenv("QELT_FAKE_THROW");
  EXPECT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 1)).rv, CKR_OK);
  setenv("QELT_FAKE_PIN", "1234", 1);
  setenv("QELT_FAKE_NO_AUTH", "1", 1);
  EXPECT_EQ(sign(session, CKM_ECDSA, key, Bytes(48, 1)).rv, CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ModuleTest, PinPromptFlow) {
  const CK_SESSION_HANDLE session = openSession();
  const Credential& p384 = credentials().p384;
  const CK_OBJECT_HANDLE key = privateKeyOf(session, p384);
  // The PIN holds a percent sign. Pinentry answers are percent-escaped, so the answer 12%2534
  // stands for the PIN 12%34.
  setenv("QELT_FAKE_PIN", "12%34", 1);
  struct Row {
    std::vector<std::string> answers;
    const char* refusal;
    CK_RV expected;
    size_t prompts;
  } rows[] = {
      {{"12%2534"}, nullptr, CKR_OK, 1},
      {{"0000", "12%2534"}, nullptr, CKR_OK, 2},
      {{"0000", "1111", "2222", "12%2534"}, nullptr, CKR_PIN_INCORRECT, 3},
      {{"CANCEL"}, nullptr, CKR_FUNCTION_CANCELED, 1},
      {{"0000", "12%2534"}, "final", CKR_PIN_INCORRECT, 1},
  };
  // prompts counts GETPIN commands. A wrong PIN is asked for again, up to three prompts, so the
  // third row's fourth answer is never used. CANCEL ends the signature after one prompt. With the
  // refusal set to final, the first wrong PIN ends the signature even though the right one comes
  // next.
  for (const Row& row : rows) {
    pinentry_->setAnswers(row.answers);
    if (row.refusal != nullptr) setenv("QELT_FAKE_PIN_REFUSAL", row.refusal, 1);
    const Bytes digest = sha384(Bytes{9, 9});
    auto result = sign(session, CKM_ECDSA, key, digest);
    EXPECT_EQ(result.rv, row.expected) << row.answers[0];
    const auto commands = pinentry_->loggedCommands();
    EXPECT_EQ(static_cast<size_t>(std::count(commands.begin(), commands.end(), "GETPIN")),
              row.prompts)
        << row.answers[0];
    // Every dialog sets its title before any prompt.
    EXPECT_EQ(commands.front(), "SETTITLE Qeltkit");
    if (row.expected == CKR_OK) {
      EXPECT_TRUE(verifyEcdsaRaw(p384, digest, result.signature));
    }
  }
}

TEST_F(ModuleTest, RemovedOrChangedTokenIsSeenBySessions) {
  const CK_SESSION_HANDLE session = openSession();
  const Credentials& c = credentials();
  CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
  ASSERT_EQ(p11->C_SignInit(session, &m, privateKeyOf(session, c.p384)), CKR_OK);
  // The registration is removed while a signature is pending in an open session.
  unregister();
  Bytes digest(48, 3), signature(96);
  CK_ULONG length = signature.size();
  // Both the pending signature and a new search see the missing token, and the zero sign count
  // shows nothing reached it.
  EXPECT_EQ(p11->C_Sign(session, digest.data(), digest.size(), signature.data(), &length),
            CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(p11->C_FindObjectsInit(session, nullptr, 0), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(signCalls(), 0u);

  // A new login registers other certificates: the open session shows them.
  registerToken(kTestClass, kTestInstance, {&c.p256});
  // Only the P-256 credential is registered now, giving three objects, and the same session signs
  // with it.
  EXPECT_EQ(find(session, {}).size(), 3u);
  EXPECT_EQ(sign(session, CKM_ECDSA_SHA256, privateKeyOf(session, c.p256), Bytes{1}).rv, CKR_OK);
}

TEST_F(ModuleTest, TwoThreadsSignAtOnce) {
  const Credentials& c = credentials();
  // Each thread opens its own session and writes only its own counter. A failed signature is
  // skipped, so its counter falls short of 5 and the checks after the join report it.
  auto worker = [&](const Credential* credential, CK_MECHANISM_TYPE mechanism, int* verified) {
    const CK_SESSION_HANDLE session = openSession();
    const CK_OBJECT_HANDLE key = privateKeyOf(session, *credential);
    for (int i = 0; i < 5; ++i) {
      const Bytes message = {static_cast<uint8_t>(i), 'x'};
      auto result = sign(session, mechanism, key, message);
      if (result.rv != CKR_OK) continue;
      const bool ok = mechanism == CKM_ECDSA_SHA256
                          ? verifyEcdsaRaw(*credential, sha256(message), result.signature)
                          : verifyRsaDigestInfo(*credential, digestInfoSha256(sha256(message)),
                                                result.signature);
      *verified += ok ? 1 : 0;
    }
    p11->C_CloseSession(session);
  };
  int rsaVerified = 0, ecVerified = 0;
  std::thread a(worker, &c.rsa, CKM_SHA256_RSA_PKCS, &rsaVerified);
  std::thread b(worker, &c.p256, CKM_ECDSA_SHA256, &ecVerified);
  a.join();
  b.join();
  EXPECT_EQ(rsaVerified, 5);
  EXPECT_EQ(ecVerified, 5);
  // Five signatures per thread make ten, each reaching the token.
  EXPECT_EQ(signCalls(), 10u);
}
