/*
 * Defines the error domain string and fills a caller's error slot; credentialLocked is left
 * untouched.
 */
#include "platform/ctk/TKError.h"

const char* const TKErrorDomain = "CryptoTokenKit";

void TKSetError(TKError* slot, long code, std::string localizedDescription) {
  if (slot == nullptr) return;
  slot->domain = TKErrorDomain;
  slot->code = code;
  slot->localizedDescription = std::move(localizedDescription);
}
