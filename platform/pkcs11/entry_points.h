/*
 * Lists every PKCS#11 function of the module once, split into three X-macro lists by who answers
 * it: functions implemented in the api namespace, functions refused as unsupported, and the two
 * parallel-session functions. Each entry is X(name, (parameter types)). The parameter types sit in
 * their own parentheses so the whole list travels as one macro argument despite its commas. This
 * header expands the lists into declarations in qelt::pkcs11::api and qelt::pkcs11::unsupported,
 * and function_list.cpp expands the same lists again to fill the CK_FUNCTION_LIST. Adding a
 * function therefore means one new line in the right list plus a definition in the matching
 * namespace.
 */
#pragma once
// Declarations of every PKCS#11 entry point of the module, in namespaces so that they never
// clash with another module's C symbols. One X-macro list drives the declarations and the
// function list.
#include <p11-kit/pkcs11.h>

// Implemented in api.cpp: X(name, (parameters)).
#define QELT_PKCS11_IMPLEMENTED(X)                                                              \
  X(C_Initialize, (CK_VOID_PTR))                                                                \
  X(C_Finalize, (CK_VOID_PTR))                                                                  \
  X(C_GetInfo, (CK_INFO_PTR))                                                                   \
  X(C_GetSlotList, (CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR))                                    \
  X(C_GetSlotInfo, (CK_SLOT_ID, CK_SLOT_INFO_PTR))                                              \
  X(C_GetTokenInfo, (CK_SLOT_ID, CK_TOKEN_INFO_PTR))                                            \
  X(C_GetMechanismList, (CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR))                      \
  X(C_GetMechanismInfo, (CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR))                 \
  X(C_OpenSession, (CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR))       \
  X(C_CloseSession, (CK_SESSION_HANDLE))                                                        \
  X(C_CloseAllSessions, (CK_SLOT_ID))                                                           \
  X(C_GetSessionInfo, (CK_SESSION_HANDLE, CK_SESSION_INFO_PTR))                                 \
  X(C_Login, (CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG))                      \
  X(C_Logout, (CK_SESSION_HANDLE))                                                              \
  X(C_GetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))     \
  X(C_FindObjectsInit, (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))                         \
  X(C_FindObjects, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR))           \
  X(C_FindObjectsFinal, (CK_SESSION_HANDLE))                                                    \
  X(C_SignInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                        \
  X(C_Sign, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))              \
  X(C_SignUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                   \
  X(C_SignFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                                \
  X(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                   \
  X(C_GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))

// Refused with CKR_FUNCTION_NOT_SUPPORTED in unsupported.cpp.
#define QELT_PKCS11_UNSUPPORTED(X)                                                                \
  X(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))                        \
  X(C_InitPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG))                                    \
  X(C_SetPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG))          \
  X(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                          \
  X(C_SetOperationState,                                                                          \
    (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))               \
  X(C_CreateObject, (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))        \
  X(C_CopyObject,                                                                                 \
    (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))      \
  X(C_DestroyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))                                       \
  X(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))                         \
  X(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))       \
  X(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                       \
  X(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))             \
  X(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))       \
  X(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                               \
  X(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                       \
  X(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))             \
  X(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))       \
  X(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                               \
  X(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))                                          \
  X(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))              \
  X(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                   \
  X(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))                                           \
  X(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))                                \
  X(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                   \
  X(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))         \
  X(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                        \
  X(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))                  \
  X(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                   \
  X(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))                                    \
  X(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))                 \
  X(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))       \
  X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)) \
  X(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)) \
  X(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))   \
  X(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)) \
  X(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,              \
                    CK_OBJECT_HANDLE_PTR))                                                        \
  X(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,          \
                        CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))  \
  X(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,          \
                CK_BYTE_PTR, CK_ULONG_PTR))                                                       \
  X(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,   \
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))                              \
  X(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,        \
                  CK_ULONG, CK_OBJECT_HANDLE_PTR))                                                \
  X(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))

// The legacy functions of parallel sessions, answered CKR_FUNCTION_NOT_PARALLEL in
// unsupported.cpp.
#define QELT_PKCS11_NOT_PARALLEL(X)           \
  X(C_GetFunctionStatus, (CK_SESSION_HANDLE)) \
  X(C_CancelFunction, (CK_SESSION_HANDLE))

namespace qelt::pkcs11::api {
// Pastes the name before its parenthesized types, so X(C_Sign, (CK_SESSION_HANDLE, ...)) becomes
// CK_RV C_Sign(CK_SESSION_HANDLE, ...) noexcept; with unnamed parameters. Because of noexcept, an
// exception reaching the function boundary calls std::terminate instead of unwinding into the
// calling C code. A pointer to such a function still fits the plain function-pointer member of
// CK_FUNCTION_LIST.
#define QELT_PKCS11_DECLARE(name, params) CK_RV name params noexcept;
// Each entry here needs a definition in qelt::pkcs11::api, because function_list.cpp takes its
// address, and a missing one leaves an undefined symbol at link time. The parameter types must
// match the CK_FUNCTION_LIST member of the same name, or that assignment fails to compile.
QELT_PKCS11_IMPLEMENTED(QELT_PKCS11_DECLARE)
#undef QELT_PKCS11_DECLARE
}  // namespace qelt::pkcs11::api

namespace qelt::pkcs11::unsupported {
// The helper is defined again after the #undef above, so both namespaces get the same declaration
// text. It is undefined after each use so that function_list.cpp and other includers can reuse the
// name.
#define QELT_PKCS11_DECLARE(name, params) CK_RV name params noexcept;
// The unsupported list and the parallel-session list both expand into this one namespace. If a
// name appeared both here and in the implemented list, both declarations would compile, and
// makeList would install the refusal, because it assigns these lists after the implemented one.
QELT_PKCS11_UNSUPPORTED(QELT_PKCS11_DECLARE)
QELT_PKCS11_NOT_PARALLEL(QELT_PKCS11_DECLARE)
#undef QELT_PKCS11_DECLARE
}  // namespace qelt::pkcs11::unsupported
