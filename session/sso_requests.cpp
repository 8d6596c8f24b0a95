#include "session/sso_requests.h"

#include "Utils/request_bodies.h"
#include "session/login_helpers.h"

using web::json::value;

web::json::value gen_twoFactorMethod_json(const RsspRequest& request) {
  // The pre-login's question without asking for the single-sign-on settings.
  value body = get_preLoginBody(request);
  body.erase("ssoInfo");
  return body;
}

web::json::value gen_loginSSO_json(const RsspRequest& request) {
  // The login's members, then what the authorisation in the browser gave.
  value body = genLoginBody(request);
  if (!request.ssoCode.empty()) {
    body["code"] = value::string(request.ssoCode);
  } else {
    body["token"] = value::string(request.ssoToken);
    body["tokenType"] = value::string(request.ssoTokenType);
  }
  body["state"] = value::string(request.ssoState);
  body["redirectUri"] = value::string(request.redirectUri);
  return body;
}

web::json::value gen_loginSSOWithZEQ_json(const RsspRequest& request) {
  value body = gen_loginSSO_json(request);
  body["zeqNotification"] = gen_zeqNotification_json(request);
  return body;
}
