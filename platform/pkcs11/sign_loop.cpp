#include "platform/pkcs11/sign_loop.h"

#include "platform/pkcs11/error_mapping.h"

namespace qelt::pkcs11 {

namespace {

PinRequest requestFor(const TKTokenKeychainKey& key) {
  const auto& name = key.certificate()->commonName();
  PinRequest request;
  request.title = "Qeltkit";
  request.description = "Enter the code that authorises a signature with the certificate \"" +
                        (name ? *name : key.label()) + "\".";
  request.prompt = "Code:";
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
    if (error.code != TKErrorCodeAuthenticationNeeded || rounds == kMaxPinPrompts)
      return {rvForTokenError(error, codeRefused), {}};

    const auto constraint = key.constraints().find(TKTokenOperationSignData);
    TKError beginError;
    auto operation = session.tokenSession_beginAuthForOperation_constraint_error(
        session, TKTokenOperationSignData,
        constraint != key.constraints().end() ? constraint->second : TKTokenOperationConstraint(),
        &beginError);
    if (!operation) return {rvForTokenError(error, codeRefused), {}};

    if (auto* pinOperation = dynamic_cast<TKTokenSmartCardPINAuthOperation*>(operation.get())) {
      if (!pinOperation->smartCard())
        if (auto* cardSession = dynamic_cast<TKSmartCardTokenSession*>(&session))
          pinOperation->setSmartCard(cardSession->smartCard());
      std::optional<std::string> pin = prompt.askForPin(requestFor(key));
      pinOperation->setPIN(std::move(pin));
    }
    TKError finishError;
    const bool finished = operation->finishWithError(&finishError);
    if (auto* pinOperation = dynamic_cast<TKTokenSmartCardPINAuthOperation*>(operation.get()))
      pinOperation->setPIN(std::nullopt);  // the typed text does not outlive the operation
    if (finishError.code == TKErrorCodeAuthenticationFailed) codeRefused = true;
    if (!finished) {
      if (!finishError.isSet()) finishError.code = TKErrorCodeAuthenticationFailed;
      return {rvForTokenError(finishError, codeRefused), {}};
    }
  }
}

}  // namespace qelt::pkcs11
