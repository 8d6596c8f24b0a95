// Entry points the token does not offer: it only lists its objects and signs. Its sessions are
// never parallel ones, so the legacy functions of those answer as the standard has them answer.
#include "platform/pkcs11/entry_points.h"

namespace qelt::pkcs11::unsupported {

#define QELT_PKCS11_REFUSE(name, params) \
  CK_RV name params noexcept { return CKR_FUNCTION_NOT_SUPPORTED; }
QELT_PKCS11_UNSUPPORTED(QELT_PKCS11_REFUSE)
#undef QELT_PKCS11_REFUSE

#define QELT_PKCS11_NOT_PARALLEL_ANSWER(name, params) \
  CK_RV name params noexcept { return CKR_FUNCTION_NOT_PARALLEL; }
QELT_PKCS11_NOT_PARALLEL(QELT_PKCS11_NOT_PARALLEL_ANSWER)
#undef QELT_PKCS11_NOT_PARALLEL_ANSWER

}  // namespace qelt::pkcs11::unsupported
