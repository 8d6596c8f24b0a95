/*
 * Makes the signing session directly, with no library loading or fork check.
 */
#include "token/token_session_factory.h"

#include "token/QeltTokenSession.h"

std::shared_ptr<TKTokenSession> makeTokenSession(TKToken& token) {
  return QeltTokenSession::initWithToken(token);
}
