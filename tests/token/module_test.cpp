// The module loaded the way an application loads it (dlopen + C_GetFunctionList), for what the
// command-line clients cannot show: the token going away under an open session.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include "session/token_registration.h"
#include "token_environment.h"

namespace token_test {
namespace {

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

}  // namespace
}  // namespace token_test
