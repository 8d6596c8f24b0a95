#pragma once
// The session a QeltToken opens. Programs that link the whole token get a QeltTokenSession at
// once (token_session_factory.cpp); the PKCS#11 module gets one whose signing side, with the REST
// library and the session bus, is loaded only when a session is first asked to do something
// (token_session_loader.cpp), so that listing the token's objects loads neither.
#include <memory>

#include "platform/ctk/TKTokenSession.h"

std::shared_ptr<TKTokenSession> makeTokenSession(TKToken& token);

// The signing side's library, beside the module, and the function it exports.
inline constexpr const char* kTokenSessionLibrary = "QeltTokenSession.so";
inline constexpr const char* kTokenSessionEntry = "qeltTokenCreateSession";
// qeltTokenCreateSession(token, session): `*session` = a new QeltTokenSession of `*token`.
using TokenSessionEntry = void (*)(TKToken* token, std::shared_ptr<TKTokenSession>* session);
