/*
 * Builds the password-reset requests and the texts of their refusals. Every request goes through
 * send, which runs a builder for the headers, path and body, posts it, and turns any exception
 * into an answer flagged as one. Each builder starts from baseRequest. loginRelyingParty stores
 * the token that both later steps read, and requestCode stores the request identifier that confirm
 * reads, so the calls must come in that order. A step that fails leaves the stored value it would
 * have replaced as it was.
 */
#include "session/password_reset_requests.h"

#include <exception>
#include <utility>

#include "Utils/code_tables.h"
#include "Utils/logging.h"
#include "Utils/relying_party.h"
#include "Utils/request_bodies.h"
#include "Utils/system_info.h"
#include "platform/foundation/strings.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"

namespace {

// Looks up the localized template for `key` and fills in `number` as its only argument.
std::string formatted(const char* key, int32_t number) {
  return foundation::formatLocalized(foundation::localizedString(key), {std::to_string(number)});
}

}  // namespace

std::string resetRefusalText(const RsspResponse& response) {
  // A temporary block takes precedence over the service's description, so the lockout length
  // replaces whatever text came with it.
  if (isTemporaryBlock(response.error))
    return formatted("_TEMP_BLOCK_", response.tempLockoutDuration);
  return loggedErrorDescription(response.errorDescription);
}

std::string confirmRefusalText(const RsspResponse& response) {
  // Any other code, a temporary block among them, falls through to the step 1 texts.
  if (response.error == 3000) return formatted("_INVALID_OLDPW_", response.remainingCounter);
  if (response.error == 1004) return formatted("_INVALID_OTPCODE_", response.remainingCounter);
  return resetRefusalText(response);
}

PasswordResetRequests::PasswordResetRequests(ServiceInfo info, long userTypeIndex, std::string user,
                                             std::function<void(const std::string&)> showException)
    : info_(std::move(info)),
      user_(std::move(user)),
      userType_(getUserType(userTypeIndex)),
      showException_(std::move(showException)) {}

RsspRequest PasswordResetRequests::baseRequest() const {
  RsspRequest request;
  request.user = user_;
  request.userType = userType_;
  setLangFromId(request, info_._lang.language);
  request.relyingParty = info_._rest.channel_code;
  return request;
}

PasswordResetAnswer PasswordResetRequests::send(const RequestBuilder& build,
                                                const std::string& logTag) {
  // Building the request may throw as well as sending it and reading the answer.
  try {
    RestHeaders headers;
    std::string path;
    const web::json::value body = build(headers, path);
    return {postForResponse(info_, headers, path, body, logTag), false};
  } catch (const std::exception& e) {
    logFlowException(e);
    // An empty handler is skipped; the exception is logged either way.
    if (showException_) showException_(e.what());
    return {std::nullopt, true};
  }
}

PasswordResetAnswer PasswordResetRequests::loginRelyingParty() {
  PasswordResetAnswer answer = send(
      [this](RestHeaders& headers, std::string& path) {
        RsspRequest request = baseRequest();
        request.ssl2Credential = get_ssl2_cre(info_);
        request.clientInfo.macAddr = getMACAddress();
        // The relying party's own credential, with no user password beside it.
        headers = ssl2Headers(request);
        path = request.authLoginPath;
        return genLoginBody(request);
      },
      "Login");
  // The token is replaced only on result 0, so a refused login leaves it empty or as an earlier
  // login left it.
  if (answer.response && answer.response->error == 0)
    relyingPartyToken_ = answer.response->accessToken;
  return answer;
}

PasswordResetAnswer PasswordResetRequests::requestCode() {
  PasswordResetAnswer answer = send(
      [this](RestHeaders& headers, std::string& path) {
        RsspRequest request = baseRequest();
        request.accessToken = relyingPartyToken_;
        headers = bearerHeaders(request);
        path = request.ownerResetPasswordPath;
        return get_resetPw_step1Body(request);
      },
      "resetPw_step1");
  // The identifier is kept only on result 0; confirm sends whatever this member holds.
  if (answer.response && answer.response->error == 0) requestID_ = answer.response->responseID;
  return answer;
}

PasswordResetAnswer PasswordResetRequests::confirm(const std::string& code,
                                                   const std::string& newPassword) {
  // The builder runs within send, before confirm returns, so capturing `code` and `newPassword` by
  // reference is enough.
  return send(
      [&](RestHeaders& headers, std::string& path) {
        RsspRequest request = baseRequest();
        request.accessToken = relyingPartyToken_;
        request.requestID = requestID_;
        request.oldPassword = code;  // the confirm body sends this member as "authorizeCode"
        request.newPassword = newPassword;
        headers = bearerHeaders(request);
        path = request.ownerResetPasswordPath;
        return get_resetPw_step2Body(request);
      },
      "resetPw_step2");
}
