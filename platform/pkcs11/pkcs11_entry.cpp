// The module's one exported symbol; every other entry point is reached through the list.
#include "platform/pkcs11/function_list.h"

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  return qelt::pkcs11::getFunctionList(list);
}
