// A credential's passphrase (its PIN for signing) and its authorisation e-mail and phone: changed
// with the old passphrase, or in two steps confirmed by one-time passwords.
#include <algorithm>

#include "body_schema.h"
#include "result_codes.h"
#include "rssp_service.h"

namespace rsspsim {
namespace {

using web::json::value;
using Clock = std::chrono::steady_clock;

// Answers a "request" step: the success body plus "responseID", the key the client sends back as
// "requestID" in the "confirm" step.
HttpResponse responseIdAnswer(const std::string& requestID) {
  value v = successBody();
  v["responseID"] = value::string(requestID);
  return jsonAnswer(v);
}

}  // namespace

// Finds the pending change and checks that it was opened on the same endpoint, for the same
// credential and by the same account. Any difference is refused like an unknown ID, so a requestID
// from another endpoint or account cannot be used. An expired entry is erased here, so a later try
// with the same ID gets the mismatch error rather than the expiry error. The pointer goes into
// changes_ and is valid only until that map changes. The callers in this file hold mutex_ when
// they call it.
RsspService::PendingChange* RsspService::findChange(const std::string& requestID,
                                                    const std::string& endpoint,
                                                    const std::string& credentialID, size_t account,
                                                    HttpResponse& refusal) {
  auto it = changes_.find(requestID);
  if (it == changes_.end() || it->second.endpoint != endpoint ||
      it->second.credentialID != credentialID || it->second.account != account) {
    refusal = errorAnswer(code::kAuthorizationMismatch, "Unknown requestID for this request");
    return nullptr;
  }
  if (Clock::now() >= it->second.expires) {
    changes_.erase(it);
    refusal = errorAnswer(code::kOtpExpired, "The one-time password has expired");
    return nullptr;
  }
  return &it->second;
}

// With an empty credentialID, drops the entries that have no credential and belong to `account`.
// With a non-empty one, drops every entry of that credential, whatever its account. The loop takes
// erase's returned iterator, so it can erase while it walks.
void RsspService::dropChanges(const std::string& credentialID, size_t account) {
  for (auto it = changes_.begin(); it != changes_.end();) {
    const bool match = credentialID.empty()
                           ? it->second.credentialID.empty() && it->second.account == account
                           : it->second.credentialID == credentialID;
    it = match ? changes_.erase(it) : std::next(it);
  }
}

// Checks run in this order: the body's keys, a non-empty new passphrase, the credential, its mode,
// then the stored state under the lock. A success restores the full count of attempts.
HttpResponse RsspService::changePassphrase(size_t account, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"oldPassphrase", JsonType::String, true},
                                     {"newPassphrase", JsonType::String, true},
                                     {"profile", JsonType::String, true}});
  // as_string is used only when checkKeys found no error, because only then is "newPassphrase"
  // known to be a string.
  if (err.empty() && body.at("newPassphrase").as_string().empty())
    err = "\"newPassphrase\" must not be empty";
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  // Only EXPLICIT/PIN and IMPLICIT/CARVEX credentials carry a passphrase (isCodeMode).
  if (!isCodeMode(c->authMode))
    return errorAnswer(code::kAuthorizationMismatch, "This credential has no passphrase");
  std::lock_guard<std::mutex> lock(mutex_);
  CredentialState& state = credentials_[c->credentialID];
  // The block is checked before the old passphrase is compared, so a blocked credential is refused
  // even with the right passphrase.
  if (auto blocked = blockedCredential(state)) return *blocked;
  if (body.at("oldPassphrase").as_string() != state.pin) return wrongCode(c->credentialID, state);
  state.pin = body.at("newPassphrase").as_string();
  state.attemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

// The "request" step sends one OTP and stores it under its requestID. The "confirm" step checks
// that requestID, then authorizeCode against the stored OTP, and only then sets the new
// passphrase.
HttpResponse RsspService::resetPassphrase(size_t account, const value& body) {
  std::string type;
  std::string err =
      checkTwoStepBody(body, type, {"credentialID"},
                       {"authorizeCode", "newPassphrase", "credentialID"}, {"newPassphrase"});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  if (!isCodeMode(c->authMode))
    return errorAnswer(code::kAuthorizationMismatch, "This credential has no passphrase");
  const std::string endpoint = "credentials/resetPassphrase";
  std::lock_guard<std::mutex> lock(mutex_);
  CredentialState& state = credentials_[c->credentialID];
  if (auto blocked = blockedCredential(state)) return *blocked;

  // An empty authorisation e-mail sends the code to the phone, for example "" and "+84…" → the
  // phone; a non-empty e-mail always wins.
  if (type == "request") {
    // The code goes where the credential's OTPs go: its authorisation e-mail, else its phone.
    const std::string& to =
        state.authorizationEmail.empty() ? state.authorizationPhone : state.authorizationEmail;
    SentOtp otp = sendOtpTo({c->credentialID, "", endpoint, ""}, to, body);
    changes_[otp.requestID] =
        PendingChange{endpoint, c->credentialID, account, "", {otp.otp}, otp.expires};
    return responseIdAnswer(otp.requestID);
  }
  HttpResponse refusal;
  PendingChange* change =
      findChange(body.at("requestID").as_string(), endpoint, c->credentialID, account, refusal);
  if (!change) return refusal;
  // codes holds the single OTP stored by the request step. A wrong code leaves the entry in place,
  // so the client can try again until it expires or the credential is blocked.
  if (body.at("authorizeCode").as_string() != change->codes.at(0))
    return wrongCode(c->credentialID, state);
  // Erased only after the code matched, so each requestID completes one reset at most.
  changes_.erase(body.at("requestID").as_string());
  state.pin = body.at("newPassphrase").as_string();
  state.attemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

// credentials/changeEmail and credentials/changePhone: "request" sends one OTP to the current and
// one to the new address (or number); "confirm" with both makes the new one current.
HttpResponse RsspService::changeContact(const std::string& endpoint, size_t account,
                                        const value& body) {
  // The endpoint picks the key names: credentials/changeEmail uses newEmail, otpOldEmail and
  // otpNewEmail. Any other endpoint uses the phone keys.
  const bool email = endpoint == "credentials/changeEmail";
  const char* newKey = email ? "newEmail" : "newPhone";
  const char* oldOtpKey = email ? "otpOldEmail" : "otpOldPhone";
  const char* newOtpKey = email ? "otpNewEmail" : "otpNewPhone";
  std::string type;
  std::string err = checkTwoStepBody(body, type, {newKey, "credentialID"},
                                     {"credentialID", oldOtpKey, newOtpKey}, {newKey});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  std::lock_guard<std::mutex> lock(mutex_);
  CredentialState& state = credentials_[c->credentialID];
  // A reference into the stored state, so the assignment in the confirm step replaces the stored
  // e-mail or phone itself.
  std::string& current = email ? state.authorizationEmail : state.authorizationPhone;
  if (auto blocked = blockedCredential(state)) return *blocked;

  if (type == "request") {
    const std::string newValue = body.at(newKey).as_string();
    // The first OTP goes to the current contact, and its requestID names the pending change. The
    // second send is given that requestID, so one responseID covers both codes.
    SentOtp toOld = sendOtpTo({c->credentialID, "", endpoint, "old"}, current, body);
    SentOtp toNew =
        sendOtpTo({c->credentialID, "", endpoint, "new"}, newValue, body, toOld.requestID);
    // codes is stored as {old, new}, in the order the confirm step compares them. The change
    // expires with the first OTP.
    changes_[toOld.requestID] = PendingChange{endpoint, c->credentialID,        account,
                                              newValue, {toOld.otp, toNew.otp}, toOld.expires};
    return responseIdAnswer(toOld.requestID);
  }
  HttpResponse refusal;
  PendingChange* change =
      findChange(body.at("requestID").as_string(), endpoint, c->credentialID, account, refusal);
  if (!change) return refusal;
  // Both OTPs must match. One wrong code of the two is handled like any wrong code, and the entry
  // stays for another try.
  if (body.at(oldOtpKey).as_string() != change->codes.at(0) ||
      body.at(newOtpKey).as_string() != change->codes.at(1))
    return wrongCode(c->credentialID, state);
  // Copied before the erase, because `change` points into changes_ and would dangle once its entry
  // is erased.
  current = change->newValue;
  changes_.erase(body.at("requestID").as_string());
  state.attemptsLeft = fixture_.maxAttempts;
  return jsonAnswer(successBody());
}

}  // namespace rsspsim
