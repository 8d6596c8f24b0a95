// The account owner's login password (changed with the old one) and e-mail address (changed in two
// steps, confirmed by one OTP sent to the old and one to the new address).
#include "body_schema.h"
#include "result_codes.h"
#include "rssp_service.h"

namespace rsspsim {
namespace {

using web::json::value;
using Clock = std::chrono::steady_clock;

}  // namespace

// A wrong old password counts against the same attempts as a wrong login password, so that the
// endpoint cannot be used to guess the password past the login's lock.
HttpResponse RsspService::changeOwnerPassword(size_t account, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"oldPassword", JsonType::String, true},
                                     {"newPassword", JsonType::String, true},
                                     {"profile", JsonType::String, true}});
  if (err.empty() && body.at("newPassword").as_string().empty())
    err = "\"newPassword\" must not be empty";
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto locked = lockedAccount(account)) return *locked;
  AccountState& state = accounts_[account];
  if (body.at("oldPassword").as_string() != state.password) return wrongOwnerPassword(account);
  state.password = body.at("newPassword").as_string();
  state.attemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

// Wrong OTPs count on the owner's own OTP counter; when it is used up the e-mail change is blocked
// (3011) for the lockout time, while the login stays open.
HttpResponse RsspService::changeOwnerEmail(size_t account, const value& body) {
  std::string type;
  std::string err =
      checkTwoStepBody(body, type, {"newEmail"}, {"otpOldEmail", "otpNewEmail"}, {"newEmail"});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const std::string endpoint = "owner/changeEmail";
  const std::string& user = fixture_.accounts[account].user;
  std::lock_guard<std::mutex> lock(mutex_);
  AccountState& state = accounts_[account];
  if (Clock::now() < state.otpLockedUntil)
    return blockAnswer(code::kOwnerOtpBlocked, "The e-mail change is temporarily blocked",
                       secondsLeft(state.otpLockedUntil));

  if (type == "request") {
    const std::string newEmail = body.at("newEmail").as_string();
    SentOtp toOld = sendOtpTo({"", user, endpoint, "old"}, state.email, body);
    SentOtp toNew = sendOtpTo({"", user, endpoint, "new"}, newEmail, body, toOld.requestID);
    changes_[toOld.requestID] =
        PendingChange{endpoint, "", account, newEmail, {toOld.otp, toNew.otp}, toOld.expires};
    value v = successBody();
    v["responseID"] = value::string(toOld.requestID);
    return jsonAnswer(v);
  }
  HttpResponse refusal;
  PendingChange* change =
      findChange(body.at("requestID").as_string(), endpoint, "", account, refusal);
  if (!change) return refusal;
  if (body.at("otpOldEmail").as_string() != change->codes.at(0) ||
      body.at("otpNewEmail").as_string() != change->codes.at(1))
    return wrongOwnerOtp(account, "The e-mail change is temporarily blocked");
  state.email = change->newValue;
  changes_.erase(body.at("requestID").as_string());
  state.otpAttemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

HttpResponse RsspService::wrongOwnerOtp(size_t account, const std::string& blockedText) {
  AccountState& state = accounts_[account];
  if (lockAfterWrongTry(state.otpAttemptsLeft, state.otpLockedUntil)) {
    dropChanges("", account);
    return blockAnswer(code::kOwnerOtpBlocked, blockedText, fixture_.lockoutSeconds);
  }
  return wrongTryAnswer(code::kWrongCode, "Wrong one-time password", state.otpAttemptsLeft);
}

// The user is named in the body because the caller holds only the relying party's token. The OTP
// goes to the owner's e-mail and counts on the owner's OTP counter; the new password replaces the
// old one for the next login.
HttpResponse RsspService::resetOwnerPassword(const value& body) {
  std::string type;
  std::string err =
      checkTwoStepBody(body, type, {"user", "userType"},
                       {"user", "userType", "authorizeCode", "newPassword"}, {"newPassword"});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const int found =
      findAccount(fixture_, body.at("userType").as_string(), body.at("user").as_string());
  if (found < 0) return errorAnswer(code::kInvalidRequest, "Unknown user");
  const auto account = static_cast<size_t>(found);
  const std::string endpoint = "owner/resetPassword";
  const std::string blockedText = "The password reset is temporarily blocked";
  std::lock_guard<std::mutex> lock(mutex_);
  AccountState& state = accounts_[account];
  if (Clock::now() < state.otpLockedUntil)
    return blockAnswer(code::kOwnerOtpBlocked, blockedText, secondsLeft(state.otpLockedUntil));

  if (type == "request") {
    SentOtp otp = sendOtpTo({"", fixture_.accounts[account].user, endpoint, ""}, state.email, body);
    changes_[otp.requestID] = PendingChange{endpoint, "", account, "", {otp.otp}, otp.expires};
    value v = successBody();
    v["responseID"] = value::string(otp.requestID);
    return jsonAnswer(v);
  }
  HttpResponse refusal;
  PendingChange* change =
      findChange(body.at("requestID").as_string(), endpoint, "", account, refusal);
  if (!change) return refusal;
  if (body.at("authorizeCode").as_string() != change->codes.at(0))
    return wrongOwnerOtp(account, blockedText);
  changes_.erase(body.at("requestID").as_string());
  state.password = body.at("newPassword").as_string();
  state.attemptsLeft = fixture_.maxAttempts;
  state.otpAttemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

}  // namespace rsspsim
