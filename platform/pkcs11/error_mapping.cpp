/*
 * Turns a token error into a PKCS#11 return value, and lets an earlier refused PIN turn
 * authentication errors into CKR_PIN_INCORRECT.
 */
#include "platform/pkcs11/error_mapping.h"

namespace qelt::pkcs11 {

CK_RV rvForTokenError(const TKError& error, bool codeRefused) {
  switch (error.code) {
    case TKErrorCodeBadParameter:
      return CKR_DATA_INVALID;
    case TKErrorCodeAuthenticationNeeded:
      return codeRefused ? CKR_PIN_INCORRECT : CKR_USER_NOT_LOGGED_IN;
    case TKErrorCodeCanceledByUser:
      return CKR_FUNCTION_CANCELED;
    case TKErrorCodeAuthenticationFailed:
      // A locked credential takes precedence over codeRefused, so a lock shows as CKR_PIN_LOCKED
      // even after a wrong code.
      if (error.credentialLocked) return CKR_PIN_LOCKED;
      return codeRefused ? CKR_PIN_INCORRECT : CKR_FUNCTION_FAILED;
    case TKErrorCodeCommunicationError:
      return CKR_DEVICE_ERROR;
    default:  // nil without an error, and every other code
      return CKR_FUNCTION_FAILED;
  }
}

}  // namespace qelt::pkcs11
