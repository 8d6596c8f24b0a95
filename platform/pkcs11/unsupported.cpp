// Entry points the token does not offer: it only lists its objects and signs.
#include "platform/pkcs11/entry_points.h"

namespace qelt::pkcs11::unsupported {

#define QELT_PKCS11_REFUSE(name, params) \
  CK_RV name params noexcept { return CKR_FUNCTION_NOT_SUPPORTED; }
QELT_PKCS11_UNSUPPORTED(QELT_PKCS11_REFUSE)
#undef QELT_PKCS11_REFUSE

}  // namespace qelt::pkcs11::unsupported
