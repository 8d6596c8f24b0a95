// The remote signing service's endpoints below /rssp/v2/ and the state they share.
#pragma once

#include <cpprest/json.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fixture.h"
#include "http_message.h"
#include "identity_provider.h"
#include "state_dir.h"

namespace rsspsim {

// An OTP as the service sent it. `purpose` is the endpoint that sent it; a request that sends
// two OTPs (to the old and to the new address or number) tells them apart by `target`.
struct SentOtp {
  std::string credentialID;  // empty for an owner OTP
  std::string user;          // the account's user name for an owner OTP
  std::string purpose;       // "credentials/authorize", "credentials/resetPassphrase", ...
  std::string target;        // "old" or "new" for two-OTP requests; empty otherwise
  std::string sentTo;        // the e-mail address or phone number it went to
  std::string otp, requestID, subject, message;
  std::chrono::steady_clock::time_point expires;
};

// A QR-code login between its code and its result.
struct QrLogin {
  std::string qrCodeUUID, responseID;
  std::string content;  // the text the QR code encodes
  int width = 0, height = 0;
  enum class State { Pending, Confirmed, Expired } state = State::Pending;
  size_t account = 0;  // the account that confirmed it
};

// Which sent OTP /control/otp asks for; empty members match any value.
struct OtpQuery {
  std::string credentialID, user, purpose, target;
};

// Changes to an account's answers through the control interface; an unset member stays as it is.
// For the two methods, a set nullopt goes back to answering the login method.
struct AccountAnswers {
  std::optional<std::optional<std::string>> preLoginMethod, getTwoFactorMethodAnswer;
  std::optional<bool> sso;
  std::optional<std::string> ssoClientId, ssoClientSecret;
};

class RsspService {
 public:
  RsspService(Fixture fixture, const ServiceMaterial& material);

  // `endpoint` is the path below /rssp/v2/ ("auth/login", …).
  HttpResponse handle(const std::string& endpoint, const HttpRequest& request);

  // Used by the control interface.
  // The newest OTP sent that matches the query, waiting up to `waitMs` for one to be sent when
  // none matches yet.
  std::optional<SentOtp> lastOtp(const OtpQuery& query, int waitMs);
  web::json::value pendingMobile();
  // Resolves the pending mobile-app request with this id, or the newest one when `id` is empty,
  // waiting up to `waitMs` for it to arrive.
  std::optional<std::string> resolveMobile(bool confirm, int waitMs, const std::string& id);
  bool setPin(const std::string& credentialID, const std::string& pin);
  void expireAccessTokens();
  // The newest QR-code login, or the one with this qrCodeUUID when not empty.
  std::optional<QrLogin> qrLogin(const std::string& qrCodeUUID);
  // Confirms the QR-code login for the account `user` (empty: the first account) or expires it;
  // false when there is no such pending login or account.
  bool confirmQrLogin(const std::string& qrCodeUUID, const std::string& user);
  bool expireQrLogin(const std::string& qrCodeUUID);
  // Changes what an account's pre-login and two-factor-method answers say and its single-sign-on
  // settings (two_factor_method.cpp); false when there is no such account.
  bool setAccountAnswers(const std::string& userType, const std::string& user,
                         const AccountAnswers& answers);
  // The identity provider on the same listener (its pages below /idp/).
  IdentityProvider& identityProvider() { return idp_; }

 private:
  struct AccessToken {
    int account = -1;  // index in the fixture's accounts; -1: relying-party token
    std::chrono::steady_clock::time_point expires;
  };
  struct RefreshToken {
    size_t account = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct AccountState {
    std::string password, email;  // changed by owner/changePassword and owner/changeEmail
    int attemptsLeft = 0;         // wrong passwords left before a lock
    std::chrono::steady_clock::time_point lockedUntil{};
    int otpAttemptsLeft = 0;  // wrong owner OTPs left before the owner's OTP block
    std::chrono::steady_clock::time_point otpLockedUntil{};
  };
  struct CredentialState {
    std::string pin;  // the passphrase; changed by changePassphrase and resetPassphrase
    std::string authorizationEmail, authorizationPhone;
    int attemptsLeft = 0;
    std::chrono::steady_clock::time_point lockedUntil{};
    std::optional<SentOtp> otp;  // authorisation OTP sent, until used or replaced
  };
  // A two-step change between its "request" and its "confirm", by its requestID.
  struct PendingChange {
    std::string endpoint;      // "credentials/resetPassphrase", "owner/changeEmail", ...
    std::string credentialID;  // empty for an owner change
    size_t account = 0;
    std::string newValue;            // the new e-mail address or phone number
    std::vector<std::string> codes;  // the one OTP, or the OTPs to the old and to the new value
    std::chrono::steady_clock::time_point expires;
  };
  struct Sad {
    std::string credentialID;
    std::string boundHash;  // base64; empty when the SAD signs any hash
    std::chrono::steady_clock::time_point expires;
  };
  enum class MobileState { Pending, Confirmed, Declined };
  struct MobileRequest {
    std::string id, kind, credentialID;
    web::json::value details;
    MobileState state = MobileState::Pending;
  };

  HttpResponse preLogin(const HttpRequest& req, const web::json::value& body);
  HttpResponse login(const HttpRequest& req, const web::json::value& body);
  HttpResponse refresh(const std::string& refreshToken, const web::json::value& body);
  HttpResponse credentialsList(size_t account, const web::json::value& body);
  HttpResponse credentialsInfo(size_t account, const web::json::value& body);
  HttpResponse authorize(size_t account, const web::json::value& body);
  HttpResponse authorizeWithCode(const FixtureCredential& cred, const web::json::value& body);
  HttpResponse sendOtp(const FixtureCredential& cred, const web::json::value& body);
  HttpResponse authorizeOnMobile(const FixtureCredential& cred, const web::json::value& body);
  HttpResponse signHash(size_t account, const HttpRequest& req, const web::json::value& body);
  // QR-code login (qr_login.cpp), authorised by the relying party's "SSL2" credential alone.
  HttpResponse qrSendRequest(const HttpRequest& req, const web::json::value& body);
  HttpResponse qrGetResult(const HttpRequest& req, const web::json::value& body);
  // The account's two-factor method as a service call (two_factor_method.cpp); the pre-login
  // adds the single-sign-on settings.
  HttpResponse getTwoFactorMethod(const HttpRequest& req, const web::json::value& body);
  HttpResponse methodAnswer(const HttpRequest& req, const web::json::value& body, bool preLogin);
  // Single sign-on (sso_login.cpp): the pre-login answer's provider settings, and the login with
  // the code (or token) the provider issued.
  void addSsoSettings(size_t account, web::json::value& answer);
  HttpResponse loginSSO(const HttpRequest& req, const web::json::value& body);
  // Puts the login up for confirmation in the mobile app and waits for it (lock held by the
  // caller); nullopt when confirmed, else the refusal (1011 declined, 1012 not in time).
  std::optional<HttpResponse> confirmLoginOnMobile(std::unique_lock<std::mutex>& lock,
                                                   const web::json::value& zeqNotification,
                                                   const std::string& user);
  // Empty when the request carries one valid "SSL2" Authorization and the known relyingParty.
  std::string checkRelyingParty(const HttpRequest& req, const web::json::value& body);
  // The pending QR-code login to act on (lock held by the caller).
  QrLogin* findQrLogin(const std::string& qrCodeUUID);
  // A new session of the account: tokens, expiresIn and ownerInfo (lock held by the caller).
  web::json::value sessionAnswer(size_t account);
  // Changes of a credential's passphrase and authorisation e-mail or phone (change_requests.cpp).
  HttpResponse changePassphrase(size_t account, const web::json::value& body);
  HttpResponse resetPassphrase(size_t account, const web::json::value& body);
  HttpResponse changeContact(const std::string& endpoint, size_t account,
                             const web::json::value& body);
  // Changes of the owner's login password and e-mail address (owner_changes.cpp).
  HttpResponse changeOwnerPassword(size_t account, const web::json::value& body);
  HttpResponse changeOwnerEmail(size_t account, const web::json::value& body);
  // The forgotten-password reset, asked for with a relying-party token: an OTP to the owner's
  // e-mail, then that OTP with the new password.
  HttpResponse resetOwnerPassword(const web::json::value& body);
  // Counts a wrong owner OTP; answers 1004 or, when the counter is used up, 3011 (and blocks the
  // owner's OTP changes and drops their open requests); lock held by the caller.
  HttpResponse wrongOwnerOtp(size_t account, const std::string& blockedText);

  // Checks the single Authorization header "Bearer <user access token>"; empty when valid, and
  // then `account` is the token's account.
  std::string checkUserToken(const HttpRequest& req, size_t& account);
  // Checks the single Authorization header "Bearer <access token>" of a user or of the relying
  // party; empty when valid, and then `account` is the token's account (-1: relying party).
  std::string checkBearer(const HttpRequest& req, int& account);
  // Checks the "SSL2 …" credential; empty when valid.
  std::string checkSsl2(const std::string& credential);
  // Counts one wrong try against a counter; when none is left, starts the counter over, sets the
  // lock to last lockoutSeconds from now and returns true.
  bool lockAfterWrongTry(int& attemptsLeft,
                         std::chrono::steady_clock::time_point& lockedUntil) const;
  // Counts a wrong login (or old) password; answers 3000 or, when the counter is used up, 3002
  // (lock held by the caller).
  HttpResponse wrongOwnerPassword(size_t account);
  // The account's lock as a 3002 answer while it lasts (lock held by the caller).
  std::optional<HttpResponse> lockedAccount(size_t account);
  // Waits (lock held by the caller) until the mobile request is resolved or `seconds` pass.
  MobileState waitForMobile(std::unique_lock<std::mutex>& lock, const std::string& id, int seconds);
  // Counts a wrong code; answers 1004 or, when the counter is used up, 1005 (and drops the
  // credential's pending OTPs and changes).
  HttpResponse wrongCode(const std::string& credentialID, CredentialState& state);
  // 1005 while the credential's block lasts (lock held by the caller).
  std::optional<HttpResponse> blockedCredential(const CredentialState& state);
  // Makes, records and returns an OTP for a new request, or for `requestID` when given (the
  // second OTP of a request); lock held by the caller.
  SentOtp sendOtpTo(const OtpQuery& who, const std::string& sentTo, const web::json::value& body,
                    const std::string& requestID = std::string());
  // The pending change `requestID` of this endpoint and credential (or owner), or its answer:
  // 1009 when unknown or of another one, 1010 (and dropped) when its OTPs have expired.
  PendingChange* findChange(const std::string& requestID, const std::string& endpoint,
                            const std::string& credentialID, size_t account, HttpResponse& refusal);
  void dropChanges(const std::string& credentialID, size_t account);
  HttpResponse issueSad(const FixtureCredential& cred, const std::string& boundHash);
  // The credential with this id when the account holds it.
  const FixtureCredential* findCredential(const std::string& id, size_t account) const;
  std::string newAccessToken(int account);

  Fixture fixture_;
  const ServiceMaterial& material_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable mobileChanged_;
  std::map<std::string, AccessToken> accessTokens_;
  std::map<std::string, RefreshToken> refreshTokens_;
  std::map<std::string, CredentialState> credentials_;
  std::map<std::string, Sad> sads_;
  std::vector<MobileRequest> mobile_;
  std::vector<SentOtp> sentOtps_;  // oldest first, for /control/otp
  std::condition_variable otpSent_;
  std::map<std::string, PendingChange> changes_;
  std::vector<AccountState> accounts_;  // by index in the fixture's accounts
  std::vector<QrLogin> qrLogins_;       // oldest first
  IdentityProvider idp_;                // has a lock of its own
};

// {"error": 0, "errorDescription": "Success"}, to which an answer adds its members.
web::json::value successBody();
// {"error": code, "errorDescription": text, "remainingCounter": remaining}: a wrong password or
// code, with the wrong tries left before the lock.
HttpResponse wrongTryAnswer(int code, const std::string& description, int remaining);
// {"error": code, "errorDescription": text, "tempLockoutDuration": seconds}.
HttpResponse blockAnswer(int code, const std::string& description, int seconds);
// Seconds until `until`, rounded up, at least 1.
int secondsLeft(std::chrono::steady_clock::time_point until);
// Six random decimal digits.
std::string newOtpCode();

// One of the user types the service knows ("USERNAME", "PERSONAL-ID", …).
bool isUserType(const std::string& userType);

// The zeqNotification object of a mobile-app login: its keys, a base64 SHA-256 hash and a positive
// validityPeriod; empty when it holds, else what is wrong.
std::string checkZeqNotification(const web::json::value& zeq);

// {"error": code, "errorDescription": text} as a 200 answer.
HttpResponse errorAnswer(int code, const std::string& description);
HttpResponse jsonAnswer(const web::json::value& body);

}  // namespace rsspsim
