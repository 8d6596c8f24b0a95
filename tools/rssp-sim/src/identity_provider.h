// The simulated identity provider of single sign-on, on the service's own listener: a sign-in
// page (/idp/authorize) that redirects the browser with an authorisation code, and a token
// endpoint (/idp/token) for the authorization_code grant. auth/preLogin opens an authorisation
// for an account; auth/loginSSO redeems the code the page issued.
#pragma once

#include <cpprest/json.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_message.h"

namespace rsspsim {

// What auth/preLogin hands to the provider and to the client for one sign-in.
struct SsoAuthorization {
  size_t account = 0;
  std::string user;      // the account's user name: the only one this sign-in accepts
  std::string password;  // what the sign-in page accepts
  std::string clientId, clientSecret, scope, redirectUri;
  std::string state, codeChallenge, codeChallengeMethod;
};

class IdentityProvider {
 public:
  static constexpr const char* kRedirectUri = "http://127.0.0.1:8888";

  // The listener's base, "https://127.0.0.1:PORT", known once it listens.
  void setBaseUrl(const std::string& base);
  std::string authUrl() const;
  std::string tokenUrl() const;

  // Opens a sign-in for the account: fills state and the PKCE challenge and keeps the record.
  SsoAuthorization begin(SsoAuthorization authorization);

  // The account of a code the page issued for this state and redirect URI, once; nullopt and
  // `why` when unknown, used, expired or issued for another state.
  std::optional<size_t> redeemCode(const std::string& code, const std::string& state,
                                   const std::string& redirectUri, std::string& why);
  // The account of an access token from /idp/token; nullopt when unknown.
  std::optional<size_t> accountOfToken(const std::string& token);

  // Requests below /idp/.
  HttpResponse handle(const HttpRequest& request);

  // Control: the next poll of a shown sign-in page types this password and submits the form.
  void armSignIn(const std::string& password);
  // Control: the sign-in pages shown and the sign-ins tried, oldest first.
  web::json::value activity();

 private:
  struct Code {
    std::string code, state;
    size_t authorization = 0;  // index in authorizations_
    std::chrono::steady_clock::time_point expires;
    bool exchanged = false;  // by /idp/token
    bool redeemed = false;   // by auth/loginSSO
  };
  struct Token {
    std::string token;
    size_t account = 0;
  };

  HttpResponse authorize(const HttpRequest& request);
  HttpResponse token(const HttpRequest& request);
  HttpResponse autofill(const HttpRequest& request);
  // The open authorisation that the parameters of a sign-in request name, or nullptr and `why`
  // (lock held by the caller).
  const SsoAuthorization* checkAuthorization(
      const std::vector<std::pair<std::string, std::string>>& params, std::string& why);

  mutable std::mutex mutex_;  // guards everything below
  std::string base_;
  std::vector<SsoAuthorization> authorizations_;
  std::vector<std::chrono::steady_clock::time_point> authorizationExpiry_;
  std::vector<Code> codes_;
  std::vector<Token> tokens_;
  std::optional<std::string> armedPassword_;
  web::json::value activity_ = web::json::value::array();
};

// Form and query decoding: "+" is a blank, "%XX" a byte.
std::string formDecode(const std::string& text);
std::string formEncode(const std::string& text);
std::vector<std::pair<std::string, std::string>> parseForm(const std::string& text);

}  // namespace rsspsim
