// The user logins: user name and password, and the two logins confirmed in the mobile
// application (without the password, or with it as a second factor). A successful answer ends in
// the credential list and the dashboard; a refused one in an alert and, mostly, a new login
// window.
#include "session/AppDelegate.h"
// Qt (through the delegate) before cpprest, whose U() macro breaks Qt's templates.

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "Utils/system_info.h"
#include "platform/foundation/strings.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"

using web::json::value;

namespace {

// The single-sign-on values a login holds only in memory (the pre-login's state and challenge,
// the redirect's code), written with its session.
void copySingleSignOnValues(const RestInfo& from, RestInfo& to) {
  for (std::string RestInfo::*member :
       {&RestInfo::ssoCode, &RestInfo::ssoState, &RestInfo::ssoToken, &RestInfo::ssoTokenType,
        &RestInfo::ssoScope, &RestInfo::ssoCodeChallenge, &RestInfo::ssoCodeChallengeMethod})
    to.*member = from.*member;
}

}  // namespace

void completeLogin(ServiceInfo& target, const RsspResponse& answer, bool ssoEnabled) {
  // Read again and changed under the file's lock: what the token stored meanwhile stays.
  const RestInfo login = target._rest;
  updateConfig(target, [&](ServiceInfo& latest) {
    copySingleSignOnValues(login, latest._rest);
    applyLoginAnswer(latest, answer, ssoEnabled);
  });
  if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) delegate->process_list();
}

namespace {

// The request of every user login, as far as the configuration and the user's entries fill it.
RsspRequest userLoginRequest(long userType, const std::string& user, const std::string& password) {
  RsspRequest request = relyingPartyRequest(cfgInfo);
  request.user = user;
  request.password = password;
  request.userType = getUserType(userType);
  request.clientInfo.macAddr = getMACAddress();
  return request;
}

// Decides what a parsed login answer leads to.
void handleLoginAnswer(AppDelegate& delegate, const RsspResponse& response) {
  if (response.error == 0) {
    completeLogin(cfgInfo, response, false);
    return;
  }
  delegate.showMsg(refusedAnswerText(response), std::nullopt);
  // A block asks for patience, not for another try.
  if (!isTemporaryBlock(response.error)) delegate.loginQelt(nullptr);
}

// Both mobile-app logins: the waiting message with the verification code while the service
// waits for the phone, closed with nil once the answer is in.
void loginWithMobileConfirmation(AppDelegate& delegate, long userType, const std::string& user,
                                 const std::string& password) {
  loadConfig(cfgInfo);
  try {
    const MobileConfirmation confirmation = makeMobileConfirmation();
    RsspRequest request = userLoginRequest(userType, user, password);
    request.hashAlgorithmOID = confirmation.hashAlgorithmOID;
    request.hashes = confirmation.hashes;
    fillMobileConfirmationTexts(request);
    const value body = gen_loginZEQ_json(request);
    const RestHeaders headers = userLoginHeaders(request);

    delegate.showNotification(
        mobileWaitingMessage(request.scaIdentity, confirmation.verificationCode));
    const auto response = postForResponse(cfgInfo, headers, request.authLoginPath, body, "LoginZEQ",
                                          AnswerNeeds::session);
    delegate.showNotification(std::nullopt);
    if (response) handleLoginAnswer(delegate, *response);
  } catch (const std::exception& e) {
    logFlowException(e);
    delegate.showMsg(e.what(), std::nullopt);
    delegate.loginQelt(nullptr);
  }
}

}  // namespace

void AppDelegate::process_LoginWithUserPW(long userType, const std::string& user,
                                          const std::string& password) {
  loadConfig(cfgInfo);
  try {
    RsspRequest request = userLoginRequest(userType, user, password);
    const value body = genLoginBody(request);
    const RestHeaders headers = userLoginHeaders(request);
    const auto response = postForResponse(cfgInfo, headers, request.authLoginPath, body, "Login",
                                          AnswerNeeds::session);
    if (response) handleLoginAnswer(*this, *response);
  } catch (const std::exception& e) {
    logFlowException(e);
    showMsg(e.what(), std::nullopt);
  }
}

void AppDelegate::process_LoginWithZEQ(long userType, const std::string& user) {
  loginWithMobileConfirmation(*this, userType, user, std::string());
}

void AppDelegate::process_LoginTwoFactorWithZEQ(long userType, const std::string& user,
                                                const std::string& password) {
  loginWithMobileConfirmation(*this, userType, user, password);
}
