// Building blocks of the simulated service's own tests: the relying-party and user credentials as
// a client sends them, logins and Bearer calls with the required body keys.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "simulated_service.h"
// After GoogleTest (which the tests include first): the REST library's U() macro must not reach
// its templates. Tests built on the manager's test support have it turned off by their build.
#ifndef _TURN_OFF_PLATFORM_STRING
#define _TURN_OFF_PLATFORM_STRING
#endif
#include <cpprest/json.h>

namespace qelt::testing::simtest {

using web::json::value;
using Bytes = std::vector<unsigned char>;

inline constexpr char kProfile[] = "rssp-119.432-v2.0";

std::string b64(const Bytes& data);
std::string b64(const std::string& text);
Bytes unb64(const std::string& text);

// The answer's JSON (expecting HTTP 200) and its result code.
value json(const HttpReply& r);
int resultCode(const HttpReply& r);

// The relying-party values the client reads from deployment.json.
struct Deployment {
  value v;
  std::string get(const char* key) const { return v.at(key).as_string(); }
};
Deployment readDeployment(const SimulatedService& sim);

// Builds the "SSL2" credential as a client does: base64 of user:password:sig:T:G, with G the
// RSA-SHA1 signature of user+password+sig+T made with the PKCS#12 key. The overrides let a test
// tamper with one part while the rest stays right.
struct Ssl2Parts {
  std::string user, password, sig, stamp;
  std::string signedData;  // when set, signed instead of the concatenation
  EVP_PKEY* otherKey = nullptr;
};
std::string nowStamp(long offsetSeconds = 0);
std::string buildSsl2(const Deployment& d, Ssl2Parts parts);

std::string loginBody(const Deployment& d, const std::string& lang = "EN");
// The pre-login body exactly as the login window sends it.
value preLoginBody(const Deployment& d, const std::string& user,
                   const std::string& userType = "USERNAME");
std::string basic(const std::string& userType, const std::string& user,
                  const std::string& password);
HeaderList jsonHeaders(const std::string& authorization);

struct Session {
  std::string accessToken, refreshToken;
};
// A user login ("SSL2" and Basic) of a "USERNAME" account, its answer as it came.
HttpReply loginAs(SimulatedService& sim, const std::string& user, const std::string& password);
// The demo account's session (expects success).
Session login(SimulatedService& sim);
// A Bearer call with "lang" "EN" and "profile" added to the body.
HttpReply call(SimulatedService& sim, const Session& s, const std::string& endpoint, value body,
               HeaderList extra = {});

value clientInfo();
// The "zeqNotification" of a mobile-app login (30 seconds to confirm).
value zeqNotification();
// A credentials/authorize body with a code (a PIN, or an OTP with its requestID).
value codeAuthorization(const std::string& credentialID, const std::string& code,
                        const std::string& requestID = "");

}  // namespace qelt::testing::simtest
