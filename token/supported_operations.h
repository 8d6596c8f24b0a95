#pragma once
// What the token's keys can do, read from the keychain items alone: applications ask it for every
// key and mechanism when they list the mechanisms, which must not load the signing side.
#include "platform/ctk/TKTokenSession.h"
#include "platform/security/SecKey.h"

// Whether the key `keyObjectID` of `token` performs `operation` with `algorithm`.
bool tokenSupportsOperation(TKToken& token, TKTokenOperation operation,
                            const TKTokenObjectID& keyObjectID,
                            const TKTokenKeyAlgorithm& algorithm);
