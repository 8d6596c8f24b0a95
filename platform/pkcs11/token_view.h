#pragma once
// The token as the configuration registry shows it right now, and the driver objects built
// from it.
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <string>

#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/ctk/TKTokenDriver.h"
#include "platform/ctk/TKTokenSession.h"

namespace qelt::pkcs11 {

// The token configuration of the class (the first by instance id), read from the registry
// now; nullptr when the token is absent.
std::shared_ptr<TKTokenConfiguration> currentConfiguration(const std::string& classID);

struct BuiltToken {
  std::shared_ptr<TKToken> token;
  std::shared_ptr<TKTokenSession> session;
};
// Asks the driver for the token of `configuration` and the token for a session; nullopt-like
// (null members) with *rv = CKR_DEVICE_ERROR when either refuses.
BuiltToken buildToken(TKTokenDriver& driver,
                      const std::shared_ptr<TKTokenConfiguration>& configuration, CK_RV* rv);

// The signing mechanisms some key of the token supports, with key sizes and flags.
std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> supportedMechanisms(TKTokenSession& session);

}  // namespace qelt::pkcs11
