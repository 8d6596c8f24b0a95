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
#include "state_dir.h"

namespace rsspsim {

struct SentOtp {
  std::string credentialID, otp, requestID, subject, message;
  std::chrono::steady_clock::time_point expires;
};

class RsspService {
 public:
  RsspService(Fixture fixture, const ServiceMaterial& material);

  // `endpoint` is the path below /rssp/v2/ ("auth/login", …).
  HttpResponse handle(const std::string& endpoint, const HttpRequest& request);

  // Used by the control interface.
  // The last OTP sent for a credential; with an empty id, the last OTP sent for any credential.
  std::optional<SentOtp> lastOtp(const std::string& credentialID);
  web::json::value pendingMobile();
  // Resolves the pending mobile-app request with this id, or the newest one when `id` is empty,
  // waiting up to `waitMs` for it to arrive.
  std::optional<std::string> resolveMobile(bool confirm, int waitMs, const std::string& id);
  bool setPin(const std::string& credentialID, const std::string& pin);
  void expireAccessTokens();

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
    int attemptsLeft = 0;  // wrong passwords left before a lock
    std::chrono::steady_clock::time_point lockedUntil{};
  };
  struct CredentialState {
    std::string pin;
    int attemptsLeft = 0;
    std::chrono::steady_clock::time_point lockedUntil{};
    std::optional<SentOtp> otp;  // last OTP sent, until used or replaced
    std::optional<SentOtp> lastSentOtp;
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

  // Checks the single Authorization header "Bearer <user access token>"; empty when valid, and
  // then `account` is the token's account.
  std::string checkUserToken(const HttpRequest& req, size_t& account);
  // Checks the "SSL2 …" credential; empty when valid.
  std::string checkSsl2(const std::string& credential);
  // The account's lock as a 3002 answer while it lasts (lock held by the caller).
  std::optional<HttpResponse> lockedAccount(size_t account);
  // Waits (lock held by the caller) until the mobile request is resolved or `seconds` pass.
  MobileState waitForMobile(std::unique_lock<std::mutex>& lock, const std::string& id, int seconds);
  // Counts a wrong code; answers 1004 or, when the counter is used up, 1005.
  HttpResponse wrongCode(CredentialState& state);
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
  std::optional<SentOtp> latestOtp_;
  std::vector<AccountState> accounts_;  // by index in the fixture's accounts
};

// {"error": code, "errorDescription": text} as a 200 answer.
HttpResponse errorAnswer(int code, const std::string& description);
HttpResponse jsonAnswer(const web::json::value& body);

}  // namespace rsspsim
