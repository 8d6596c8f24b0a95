// QeltTokenSession.so: the token's signing side, loaded by the PKCS#11 module on first use.
#include "token/token_session_factory.h"

extern "C" __attribute__((visibility("default"))) void qeltTokenCreateSession(
    TKToken* token, std::shared_ptr<TKTokenSession>* session) {
  if (token != nullptr && session != nullptr) *session = makeTokenSession(*token);
}
