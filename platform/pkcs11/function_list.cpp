/*
 * Builds the module's CK_FUNCTION_LIST once from the entry-point lists and hands out its address.
 */
#include "platform/pkcs11/function_list.h"

#include "platform/pkcs11/entry_points.h"

namespace qelt::pkcs11 {

namespace {
CK_FUNCTION_LIST makeList() {
  // Zero-initialized, so any member that no list assigns stays a null pointer.
  CK_FUNCTION_LIST list{};
  list.version = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
#define QELT_PKCS11_SET_API(name, params) list.name = api::name;
#define QELT_PKCS11_SET_UNSUPPORTED(name, params) list.name = unsupported::name;
  QELT_PKCS11_IMPLEMENTED(QELT_PKCS11_SET_API)
  QELT_PKCS11_UNSUPPORTED(QELT_PKCS11_SET_UNSUPPORTED)
  QELT_PKCS11_NOT_PARALLEL(QELT_PKCS11_SET_UNSUPPORTED)
#undef QELT_PKCS11_SET_API
#undef QELT_PKCS11_SET_UNSUPPORTED
  list.C_GetFunctionList = getFunctionList;
  return list;
}
}  // namespace

CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list) noexcept {
  // The function-local static is built once, on the first call even when list is null, with
  // initialization the language makes thread-safe. It lives until exit, so the returned pointer
  // stays valid.
  static CK_FUNCTION_LIST functions = makeList();
  if (list == nullptr) return CKR_ARGUMENTS_BAD;
  *list = &functions;
  return CKR_OK;
}

}  // namespace qelt::pkcs11
