#pragma once
// The one place where a token error becomes a PKCS#11 return value.
#include <p11-kit/pkcs11.h>

#include "platform/ctk/TKError.h"

namespace qelt::pkcs11 {

// `error` is what the token put into its error slot (code 0: nothing, i.e. nil without error);
// `codeRefused`: an earlier PIN operation of this signature refused the typed code.
CK_RV rvForTokenError(const TKError& error, bool codeRefused);

}  // namespace qelt::pkcs11
