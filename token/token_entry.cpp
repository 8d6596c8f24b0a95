// The module's driver: the front asks it for the token of our registered configuration.
#include <memory>

#include "platform/pkcs11/module.h"
#include "session/token_registration.h"
#include "token/TokenDriver.h"

QELT_PKCS11_REGISTER_DRIVER(token_registration::kDriverClassID,
                            [] { return std::make_shared<TokenDriver>(); })
