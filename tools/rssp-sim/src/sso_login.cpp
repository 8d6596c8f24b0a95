// Single sign-on on the service's side: the pre-login answer of an account that signs in at the
// identity provider, and auth/loginSSO, which opens the session for the code (or the provider's
// access token) that sign-in produced.
#include <strings.h>

#include "body_schema.h"
#include "result_codes.h"
#include "rssp_service.h"

namespace rsspsim {

using web::json::value;

// Builds the provider request from the fixture account, using the account's current password from
// accounts_ rather than the fixture's. It opens the sign-in with idp_.begin and copies what that
// call returned into the pre-login answer: the client id, secret and redirect URI, and the state
// and PKCE challenge the client must send on.
void RsspService::addSsoSettings(size_t account, value& answer) {
  const FixtureAccount& a = fixture_.accounts[account];
  SsoAuthorization request;
  request.account = account;
  request.user = a.user;
  request.password = accounts_[account].password;
  request.clientId = a.ssoClientId;
  request.clientSecret = a.ssoClientSecret;
  request.scope = a.ssoScope;
  request.redirectUri = IdentityProvider::kRedirectUri;
  const SsoAuthorization opened = idp_.begin(request);
  value sso = value::object();
  sso["authUrl"] = value::string(idp_.authUrl());
  sso["tokenUrl"] = value::string(idp_.tokenUrl());
  sso["clientId"] = value::string(opened.clientId);
  sso["clientSecret"] = value::string(opened.clientSecret);
  sso["redirectUri"] = value::string(opened.redirectUri);
  // Overwrites the false that the pre-login answer already holds for every account.
  answer["ssoEnabled"] = value::boolean(true);
  answer["sso"] = sso;
  answer["state"] = value::string(opened.state);
  answer["scope"] = value::string(opened.scope);
  answer["codeChallenge"] = value::string(opened.codeChallenge);
  answer["codeChallengeMethod"] = value::string(opened.codeChallengeMethod);
}

// The body names no user: the code (or token) says whose sign-in it was. A code is good for one
// login; its state must be the one the provider sent back with it.
HttpResponse RsspService::loginSSO(const HttpRequest& req, const value& body) {
  // "code", "token" and "tokenType" are optional here because their combination is checked below.
  // "state" and "redirectUri" are required even when a token is sent.
  std::string err = checkKeys(body, {{"clientInfo", JsonType::ObjectOrNull, true},
                                     {"lang", JsonType::String, true},
                                     {"profile", JsonType::String, true},
                                     {"relyingParty", JsonType::String, true},
                                     {"rememberMe", JsonType::Boolean, true},
                                     {"code", JsonType::String, false},
                                     {"token", JsonType::String, false},
                                     {"tokenType", JsonType::String, false},
                                     {"state", JsonType::String, true},
                                     {"redirectUri", JsonType::String, true},
                                     {"zeqNotification", JsonType::Object, false}});
  if (err.empty()) err = checkClientInfo(body);
  const bool withCode = body.has_field("code");
  // Either token field alone counts as token mode, so exactly one mode must be present. For
  // example, "code" with "tokenType" makes both flags true and is refused.
  const bool withToken = body.has_field("token") || body.has_field("tokenType");
  if (err.empty() && withCode == withToken)
    err = "either \"code\", or \"token\" and \"tokenType\", expected";
  // "token" without "tokenType", or the reverse, passes the check above and is caught here.
  if (err.empty() && withToken && !(body.has_field("token") && body.has_field("tokenType")))
    err = "\"token\" and \"tokenType\" go together";
  const bool mobile = body.has_field("zeqNotification");
  if (err.empty() && mobile) err = checkZeqNotification(body.at("zeqNotification"));
  // Malformed bodies get kInvalidRequest before the relying party is checked. A refused relying
  // party gets its own code.
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  err = checkRelyingParty(req, body);
  if (!err.empty()) return errorAnswer(code::kRelyingPartyRefused, err);

  std::optional<size_t> account;
  if (withCode) {
    // redeemCode fills err with the reason whenever it returns no account.
    account = idp_.redeemCode(body.at("code").as_string(), body.at("state").as_string(),
                              body.at("redirectUri").as_string(), err);
  } else if (strcasecmp(body.at("tokenType").as_string().c_str(), "Bearer") != 0) {
    err = "tokenType must be \"Bearer\"";
  } else {
    account = idp_.accountOfToken(body.at("token").as_string());
    if (!account) err = "unknown single sign-on token";
  }
  // All three refusals above end here with kAuthorizationMismatch and the message left in err.
  if (!account) return errorAnswer(code::kAuthorizationMismatch, err);

  // The provider calls run without the service mutex. The lock covers the lock check, the fixture
  // and the session, and it is handed to confirmLoginOnMobile.
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto locked = lockedAccount(*account)) return *locked;
  const FixtureAccount& holder = fixture_.accounts[*account];
  // A ZEQ account that signs in without "zeqNotification" is refused, so its sign-in cannot skip
  // the mobile confirmation.
  if (holder.twoFactorMethod == "ZEQ" && !mobile)
    return errorAnswer(code::kAuthorizationMismatch,
                       "This account confirms its logins in the mobile application");
  if (mobile)
    if (auto refused = confirmLoginOnMobile(lock, body.at("zeqNotification"), holder.user))
      return *refused;
  // The session opens only after the lock check and, for mobile clients, the confirmation succeed.
  return jsonAnswer(sessionAnswer(*account));
}

}  // namespace rsspsim
