#pragma once
// Bodies of the pre-login dispatch's own requests: the two-factor-method question and the two
// forms of the single-sign-on login ("auth/loginSSO"), with and without the confirmation in the
// mobile application. Each reads the request and changes nothing.
#include <cpprest/json.h>

#include "Utils/rest_request.h"

// "auth/getTwoFactorMethod": relyingParty, lang, userType, user, profile.
web::json::value gen_twoFactorMethod_json(const RsspRequest& request);
// "auth/loginSSO": the authorisation code of the redirect ("code"), or, without one, the
// request's "token" and "tokenType"; then "state" and "redirectUri".
web::json::value gen_loginSSO_json(const RsspRequest& request);
// The same with "zeqNotification", for an account that confirms its logins on the phone.
web::json::value gen_loginSSOWithZEQ_json(const RsspRequest& request);
