#pragma once
// Errors of the token layer: the TKErrorDomain codes and an optional error out-parameter.
#include <string>

extern const char* const TKErrorDomain;

enum TKErrorCode : long {
  TKErrorCodeNotImplemented = -1,
  TKErrorCodeCommunicationError = -2,
  TKErrorCodeCanceledByUser = -4,
  TKErrorCodeAuthenticationFailed = -5,
  TKErrorCodeObjectNotFound = -6,
  TKErrorCodeBadParameter = -8,
  TKErrorCodeAuthenticationNeeded = -9,
};

// An error of the token layer (domain, code, description). code 0 means "no error set".
struct TKError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;  // NSLocalizedDescriptionKey; empty when none
  // With TKErrorCodeAuthenticationFailed: the credential refuses every code for now (blocked),
  // so that the caller can tell the user it is locked rather than that the code was wrong.
  bool credentialLocked = false;

  bool isSet() const { return code != 0; }
};

// Puts an error into an optional slot (`slot` may be null: then nothing happens).
void TKSetError(TKError* slot, long code, std::string localizedDescription = {});
