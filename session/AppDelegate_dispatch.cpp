// The pre-login dispatch: the service says how a user logs in (single sign-on, or the two-factor
// method: password, confirmation in the mobile application, or both), and the matching login
// runs. Started by the older login window; returns when the whole attempt has ended.
#include "session/AppDelegate.h"
// Qt (through the delegate) before cpprest, whose U() macro breaks Qt's templates.

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "platform/foundation/strings.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"
#include "session/sso_requests.h"
#include "session/sso_session.h"

using web::json::value;

namespace {

RsspRequest userRequest(long userType, const std::string& user) {
  RsspRequest request = relyingPartyRequest(cfgInfo);
  request.user = user;
  request.userType = getUserType(userType);
  return request;
}

// Sends one of the dispatch's own requests, with the relying party's "SSL2" value as the only
// Authorization. Exceptions go to the caller's handler.
std::optional<RsspResponse> ask(RsspRequest& request, const std::string& path, const value& body,
                                const std::string& logTag,
                                AnswerNeeds needs = AnswerNeeds::nothing) {
  return postForResponse(cfgInfo, ssl2Headers(request), path, body, logTag, needs);
}

// The result codes of the pre-login and two-factor-method answers: true for 0, otherwise the
// alert and a new login window.
bool accepted(AppDelegate& delegate, const RsspResponse& response) {
  if (response.error == 0) return true;
  delegate.showMsg(refusedAnswerText(response), std::nullopt);
  delegate.loginQelt(nullptr);
  return false;
}

// Runs the login of a known two-factor method ("NONE" or "ZEQ"); false for any other text.
bool loginByMethod(AppDelegate& delegate, const std::string& method, long userType,
                   const std::string& user, const std::string& password) {
  if (method == "NONE") {
    if (!password.empty())
      delegate.process_LoginWithUserPW(userType, user, password);
    else
      delegate.process_LoginWithZEQ(userType, user);
    return true;
  }
  if (method == "ZEQ") {
    if (!password.empty()) {
      delegate.process_LoginTwoFactorWithZEQ(userType, user, password);
    } else {
      delegate.showMsg(foundation::localizedString("_ENTER_USERPW_"), std::nullopt);
      delegate.loginQelt(nullptr);
    }
    return true;
  }
  return false;
}

void showException(AppDelegate& delegate, const std::exception& e) {
  logFlowException(e);
  delegate.showMsg(e.what(), std::nullopt);
}

// "auth/loginSSO" with the code and state of the redirect now in cfgInfo; with the confirmation
// in the mobile application when the account's method is "ZEQ".
void loginSSO(AppDelegate& delegate, bool withMobileConfirmation) {
  try {
    RsspRequest request = relyingPartyRequest(cfgInfo);
    request.ssoCode = cfgInfo._rest.ssoCode;
    request.ssoState = cfgInfo._rest.ssoState;
    std::optional<RsspResponse> response;
    if (withMobileConfirmation) {
      const MobileConfirmation confirmation = makeMobileConfirmation();
      request.hashAlgorithmOID = confirmation.hashAlgorithmOID;
      request.hashes = confirmation.hashes;
      fillMobileConfirmationTexts(request);
      const value body = gen_loginSSOWithZEQ_json(request);
      // Closed by a later nil message (the credential list posts one once the token is there).
      delegate.showNotification(
          mobileWaitingMessage(request.scaIdentity, confirmation.verificationCode));
      response = ask(request, request.loginSSOPath, body, "loginSSOWithZEQ", AnswerNeeds::session);
    } else {
      response = ask(request, request.loginSSOPath, gen_loginSSO_json(request), "loginSSO",
                     AnswerNeeds::session);
    }
    if (!response) return;
    if (response->error == 0) {
      completeLogin(cfgInfo, *response, true);
      return;
    }
    delegate.showMsg(loggedErrorDescription(response->errorDescription), std::nullopt);
    delegate.loginQelt(nullptr);
  } catch (const std::exception& e) {
    showException(delegate, e);
  }
}

// The single-sign-on branch of the pre-login: authorisation in the browser, then the login.
void loginWithSingleSignOn(AppDelegate& delegate, const RsspResponse& preLogin,
                           const std::string& user) {
  RestInfo& rest = cfgInfo._rest;
  rest.ssoState = preLogin.state;
  rest.ssoScope = preLogin.scope;
  rest.ssoCodeChallenge = preLogin.codeChallenge;
  rest.ssoCodeChallengeMethod = preLogin.codeChallengeMethod;

  if (!web::uri::validate(preLogin.sso.redirectUri)) {
    showErr("Error Message", "Invali redirectUri");
    delegate.loginQelt(nullptr);
    return;
  }
  // The listener opens on our own redirect URI; the service's value is only checked.
  const RsspRequest defaults;
  bool authorised = false;
  ServiceInfo authorisedInfo;
  {
    loginsso_session session(
        defaults.ssoSessionName, preLogin.sso.clientId, preLogin.sso.clientSecret,
        ssoAuthorizationEndpoint(preLogin.sso.authUrl, user), preLogin.sso.tokenUrl,
        defaults.redirectUri, cfgInfo, web::http::experimental::listener::http_listener_config());
    authorised = session.run_session();
    session.listener().close();
    authorisedInfo = session.info();
  }
  if (!authorised) {
    delegate.loginQelt(nullptr);
    return;
  }
  cfgInfo = authorisedInfo;
  loginSSO(delegate, preLogin.twoFactorMethod == "ZEQ");
}

}  // namespace

void AppDelegate::process_preLogin(long userType, const std::string& user,
                                   const std::string& password) {
  loadConfig(cfgInfo);
  try {
    RsspRequest request = userRequest(userType, user);
    const auto response =
        ask(request, request.preLoginPath, get_preLoginBody(request), "get_preLoginBody");
    if (!response || !accepted(*this, *response)) return;
    if (response->ssoEnabled) {
      loginWithSingleSignOn(*this, *response, user);
      return;
    }
    if (response->twoFactorMethod.empty()) {
      processLogin(userType, user, password);
      return;
    }
    // Any other method ends the attempt without a word.
    loginByMethod(*this, response->twoFactorMethod, userType, user, password);
  } catch (const std::exception& e) {
    showException(*this, e);
  }
}

void AppDelegate::processLogin(long userType, const std::string& user,
                               const std::string& password) {
  loadConfig(cfgInfo);
  try {
    RsspRequest request = userRequest(userType, user);
    const auto response = ask(request, request.getTwoFactorMethodPath,
                              gen_twoFactorMethod_json(request), "getTwoFactorMethod");
    if (!response || !accepted(*this, *response)) return;
    if (!loginByMethod(*this, response->twoFactorMethod, userType, user, password)) {
      showErr("OTP", "UNDEFINED");
      showMsg(foundation::localizedString("_UNSUPPORT_OTP_"), std::nullopt);
    }
  } catch (const std::exception& e) {
    showException(*this, e);
  }
}
