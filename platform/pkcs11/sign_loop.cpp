/*
 * Signs one input through a token session, authenticating whenever the session asks. Each round
 * signs; on authentication-needed it begins the session's sign authorisation under the key's
 * constraint, asks the prompt for a PIN through requestFor when the operation takes one, finishes
 * it and signs again. codeRefused carries a refused code into the next prompt's error line and
 * into the returned rv.
 */
#include "platform/pkcs11/sign_loop.h"

#include "platform/foundation/strings.h"
#include "platform/pkcs11/error_mapping.h"

namespace qelt::pkcs11 {

namespace {

// The prompt's texts in the interface language; after a refused code it carries the error line.
PinRequest requestFor(const TKTokenKeychainKey& key, bool codeRefused) {
  // Falls back to the key's label when the certificate's subject has no common name.
  const auto& name = key.certificate()->commonName();
  PinRequest request;
  request.title = "Qeltkit";
  request.description = foundation::formatLocalized(
      foundation::localizedString("_PIN_PROMPT_DESCRIPTION_"), {name ? *name : key.label()});
  request.prompt = foundation::localizedString("_PIN_PROMPT_");
  if (codeRefused) request.error = foundation::localizedString("_PIN_PROMPT_ERROR_");
  return request;
}

}  // namespace

SignResult signWithSession(TKTokenSession& session, const TKTokenKeychainKey& key,
                           const TKTokenKeyAlgorithm& algorithm, const Bytes& input,
                           PinPrompt& prompt) {
  bool codeRefused = false;
  for (int rounds = 0;; ++rounds) {
    TKError error;
    auto signature = session.tokenSession_signData_usingKey_algorithm_error(
        session, input, key.objectID(), algorithm, &error);
    if (signature) return {CKR_OK, std::move(*signature)};
    // Any other error ends the loop at once, and so does authentication still needed after
    // kMaxPinPrompts rounds. With 3, prompts happen in rounds 0, 1 and 2, and a sign still asking
    // for authentication in round 3 returns.
    if (error.code != TKErrorCodeAuthenticationNeeded || rounds == kMaxPinPrompts)
      return {rvForTokenError(error, codeRefused), {}};

    // A key without a signing constraint gets a default-constructed one.
    const auto constraint = key.constraints().find(TKTokenOperationSignData);
    TKError beginError;
    auto operation = session.tokenSession_beginAuthForOperation_constraint_error(
        session, TKTokenOperationSignData,
        constraint != key.constraints().end() ? constraint->second : TKTokenOperationConstraint(),
        &beginError);
    if (!operation) return {rvForTokenError(error, codeRefused), {}};

    // Only PIN operations prompt; any other operation is finished as it is.
    if (auto* pinOperation = dynamic_cast<TKTokenSmartCardPINAuthOperation*>(operation.get())) {
      if (!pinOperation->smartCard())
        if (auto* cardSession = dynamic_cast<TKSmartCardTokenSession*>(&session))
          pinOperation->setSmartCard(cardSession->smartCard());
      std::optional<std::string> pin = prompt.askForPin(requestFor(key, codeRefused));
      pinOperation->setPIN(std::move(pin));
    }
    TKError finishError;
    const bool finished = operation->finishWithError(&finishError);
    if (auto* pinOperation = dynamic_cast<TKTokenSmartCardPINAuthOperation*>(operation.get()))
      pinOperation->setPIN(std::nullopt);  // the typed text does not outlive the operation
    if (finishError.code == TKErrorCodeAuthenticationFailed) {
      codeRefused = true;
      // A refused code on the last round ends here: signing again would only start another
      // authorisation (a one-time password sent) that no prompt will ever answer.
      if (rounds + 1 == kMaxPinPrompts) return {rvForTokenError(finishError, codeRefused), {}};
    }
    if (!finished) {
      // An unfinished operation that set no error is reported as a failed authentication.
      if (!finishError.isSet()) finishError.code = TKErrorCodeAuthenticationFailed;
      return {rvForTokenError(finishError, codeRefused), {}};
    }
  }
}

}  // namespace qelt::pkcs11
