#pragma once
// One signature through a token session, in the order the token expects: sign → on
// "authentication needed" ask the session for its authentication operation, prompt for the PIN,
// finish the operation → sign again; at most three prompts.
#include <p11-kit/pkcs11.h>

#include <optional>

#include "platform/ctk/TKTokenSession.h"
#include "platform/pkcs11/mechanisms.h"
#include "platform/pkcs11/pin_prompt.h"

namespace qelt::pkcs11 {

constexpr int kMaxPinPrompts = 3;

struct SignResult {
  CK_RV rv = CKR_GENERAL_ERROR;
  Bytes signature;  // as the token returned it (before the PKCS#11 conversion)
};

SignResult signWithSession(TKTokenSession& session, const TKTokenKeychainKey& key,
                           const TKTokenKeyAlgorithm& algorithm, const Bytes& input,
                           PinPrompt& prompt);

}  // namespace qelt::pkcs11
