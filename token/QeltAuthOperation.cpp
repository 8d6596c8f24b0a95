#include "token/QeltAuthOperation.h"

#include "Utils/rssp_operations.h"
#include "Utils/session_globals.h"
#include "token/QeltTokenSession.h"
#include "token/TokenDriver.h"
#include "token/service_answer.h"
#include "token/token_texts.h"

using token_texts::log;

QeltAuthOperation::QeltAuthOperation(std::shared_ptr<QeltTokenSession> session)
    : session_(std::move(session)) {
  log("[QeltToken] - {TokenAuthOperation} initWithSession");
}

std::shared_ptr<QeltAuthOperation> QeltAuthOperation::initWithSession(
    std::shared_ptr<QeltTokenSession> session) {
  return std::make_shared<QeltAuthOperation>(std::move(session));
}

bool QeltAuthOperation::finishWithError(TKError* error) {
  log("[QeltToken] - {TokenAuthOperation} finishWithError");
  if (!PIN() || PIN()->empty()) {
    // The prompt ended without a code: the OTP request it was for is over.
    drop_billCode(session_->ThumbprintValue());
    TKSetError(error, TKErrorCodeCanceledByUser);
    return false;
  }
  const RsspResponse answer = authOpt(*PIN(), session_->ThumbprintValue());
  if (answer.error == 0 || answer.error == 1018) {
    session_->setSAD(answer.SAD);
  } else if (answer.error == 1004) {
    // A wrong code: the signature is tried again, finds no SAD and the prompt comes back.
    const std::string text =
        token_texts::localizedWithInteger("_INVALID_AUTHORIZATION_CODE_", answer.remainingCounter);
    TKSetError(error, TKErrorCodeAuthenticationFailed, text);
    TokenDriver::showNotification(text);
  } else {
    // No answer is the service's failure, a blocked credential no wrong code: each says so.
    TKSetError(
        error,
        service_answer::answered(answer) ? TKErrorCodeAuthenticationFailed
                                         : TKErrorCodeCommunicationError,
        token_texts::localizedWithInteger("_INVALID_AUTHORIZATION_CODE_", answer.remainingCounter));
    if (error != nullptr)
      error->credentialLocked = answer.error == service_answer::kCredentialBlocked;
    TokenDriver::showNotification(shownErrorDescription(answer.errorDescription));
    return false;
  }
  log("[QeltToken] - {TokenAuthOperation} OK");
  if (smartCard()) smartCard()->setSensitive(true);
  return true;
}
