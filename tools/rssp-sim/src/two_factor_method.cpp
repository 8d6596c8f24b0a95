// auth/getTwoFactorMethod, and what the pre-login and two-factor-method answers say per account:
// by default the account's login method, or any text a test sets (also "" or an unknown one) to
// see how a client dispatches on it.
#include "body_schema.h"
#include "result_codes.h"
#include "rssp_service.h"

namespace rsspsim {

using web::json::value;

HttpResponse RsspService::preLogin(const HttpRequest& req, const value& body) {
  return methodAnswer(req, body, true);
}

HttpResponse RsspService::getTwoFactorMethod(const HttpRequest& req, const value& body) {
  return methodAnswer(req, body, false);
}

// Tells the client which second factor the account uses. An unknown user is answered like a
// password account, so that the answer does not tell which accounts exist (its login then gets
// 3000); a locked account gets 3002.
HttpResponse RsspService::methodAnswer(const HttpRequest& req, const value& body, bool preLogin) {
  std::vector<KeyRule> rules = {{"lang", JsonType::String, true},
                                {"profile", JsonType::String, true},
                                {"relyingParty", JsonType::String, true},
                                {"user", JsonType::String, true},
                                {"userType", JsonType::String, true}};
  if (preLogin) rules.push_back({"ssoInfo", JsonType::Boolean, true});
  std::string err = checkKeys(body, rules);
  if (err.empty() && !isUserType(body.at("userType").as_string()))
    err = "unknown \"userType\" \"" + body.at("userType").as_string() + "\"";
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  err = checkRelyingParty(req, body);
  if (!err.empty()) return errorAnswer(code::kRelyingPartyRefused, err);

  std::lock_guard<std::mutex> lock(mutex_);
  std::string method = "NONE";
  const int found =
      findAccount(fixture_, body.at("userType").as_string(), body.at("user").as_string());
  const FixtureAccount* a = nullptr;
  if (found >= 0) {
    if (auto locked = lockedAccount(static_cast<size_t>(found))) return *locked;
    a = &fixture_.accounts[static_cast<size_t>(found)];
    method =
        (preLogin ? a->preLoginMethod : a->getTwoFactorMethodAnswer).value_or(a->twoFactorMethod);
  }
  value v = successBody();
  v["twoFactorMethod"] = value::string(method);
  if (!preLogin) return jsonAnswer(v);
  v["ssoEnabled"] = value::boolean(false);
  // A client that asks for single-sign-on details gets them for the accounts that use it.
  if (a && a->sso && body.at("ssoInfo").as_bool()) addSsoSettings(static_cast<size_t>(found), v);
  return jsonAnswer(v);
}

bool RsspService::setAccountAnswers(const std::string& userType, const std::string& user,
                                    const AccountAnswers& answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int found = findAccount(fixture_, userType, user);
  if (found < 0) return false;
  FixtureAccount& a = fixture_.accounts[static_cast<size_t>(found)];
  if (answers.preLoginMethod) a.preLoginMethod = *answers.preLoginMethod;
  if (answers.getTwoFactorMethodAnswer)
    a.getTwoFactorMethodAnswer = *answers.getTwoFactorMethodAnswer;
  if (answers.sso) a.sso = *answers.sso;
  if (answers.ssoClientId) a.ssoClientId = *answers.ssoClientId;
  if (answers.ssoClientSecret) a.ssoClientSecret = *answers.ssoClientSecret;
  return true;
}

}  // namespace rsspsim
