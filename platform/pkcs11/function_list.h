#pragma once
// The module's PKCS#11 function list: implemented entry points (api.cpp) and the refusals
// (unsupported.cpp). No exception leaves any of them.
#include <p11-kit/pkcs11.h>

namespace qelt::pkcs11 {

CK_RV getFunctionList(CK_FUNCTION_LIST_PTR_PTR list) noexcept;

}  // namespace qelt::pkcs11
