/*
 * Simulates an OAuth authorization-code identity provider for the service. The service registers a
 * sign-in with begin, which adds a fresh state and an S256 challenge. The browser fetches the form
 * from /idp/authorize, posts the password back, and is redirected to the registered URI with a
 * one-time code. That code can be exchanged once at /idp/token for a bearer token, and separately
 * redeemed once by the service through redeemCode. accountOfToken maps tokens back to accounts.
 * armSignIn stores a password that the form's polling script collects from /idp/autofill to submit
 * itself. The authorisation list, codes, tokens, armed password and activity log are all guarded
 * by mutex_.
 */
#include "identity_provider.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "pki.h"

namespace rsspsim {
namespace {

using web::json::value;
using Clock = std::chrono::steady_clock;
using Params = std::vector<std::pair<std::string, std::string>>;

// An authorisation stays usable for 10 minutes and a code for 5. The token life is only reported
// as expires_in.
constexpr auto kAuthorizationLife = std::chrono::minutes(10);
constexpr auto kCodeLife = std::chrono::minutes(5);
constexpr int kTokenLifeSeconds = 3600;

// Returns the first match. A missing parameter and an empty one both give "".
std::string param(const Params& params, const std::string& name) {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return "";
}

// Escapes the five characters that matter in element text and in quoted attribute values.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// base64url without padding of the SHA-256 digest: the "S256" challenge of a verifier.
std::string s256Challenge(const std::string& verifier) {
  // The 32-byte digest base64-encodes to 44 characters ending in one '='. After swapping '+' and
  // '/' and dropping the padding, 43 characters remain.
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  std::string text = base64Encode(digest);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  return text;
}

// no-store keeps browsers from caching pages that carry the sign-in's state.
HttpResponse htmlAnswer(int status, const std::string& html) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = html;
  return r;
}

// The body is {"error":…,"error_description":…}, and the content type stays at the JSON default.
HttpResponse oauthError(int status, const std::string& error, const std::string& description) {
  value v = value::object();
  v["error"] = value::string(error);
  v["error_description"] = value::string(description);
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = v.serialize();
  return r;
}

const char kStyle[] =
    "body{font-family:sans-serif;background:#eef2f6;margin:0}"
    "main{max-width:360px;margin:48px auto;background:#fff;border-radius:8px;padding:24px 28px;"
    "box-shadow:0 2px 8px rgba(0,0,0,.15)}"
    "h1{font-size:22px;margin:0 0 4px}p.note{color:#555;font-size:13px;margin:0 0 18px}"
    "label{display:block;font-size:14px;margin:12px 0 4px}"
    "input[type=text],input[type=password]{width:100%;box-sizing:border-box;padding:8px;"
    "font-size:15px}"
    "p.error{color:#b00020;font-size:14px}"
    "input,button{font-family:inherit}"
    "button{margin-top:18px;width:100%;padding:10px;font-size:15px;background:#1f5fa8;color:#fff;"
    "border:0;border-radius:4px}";

// The sign-in form. It carries the authorisation request's parameters back as hidden fields, and
// its script asks the provider now and then whether the control interface armed a sign-in.
std::string signInPage(const Params& params, const std::string& user, const std::string& error) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Qeltkit test sign-in</title>"
      "<style>";
  html += kStyle;
  html +=
      "</style></head><body><main><h1>Sign in</h1>"
      "<p class=\"note\">Identity provider of the simulated Qeltkit service</p>"
      "<form id=\"signin\" method=\"post\" action=\"/idp/authorize\">";
  // Echoes every request parameter except the credentials, so the POST carries the same values
  // that checkAuthorization checks again. A re-rendered form never embeds the typed password.
  for (const auto& p : params)
    if (p.first != "username" && p.first != "password")
      html += "<input type=\"hidden\" name=\"" + htmlEscape(p.first) + "\" value=\"" +
              htmlEscape(p.second) + "\">";
  html +=
      "<label for=\"username\">User name</label><input type=\"text\" id=\"username\" "
      "name=\"username\" readonly value=\"" +
      htmlEscape(user) +
      "\"><label for=\"password\">Password</label>"
      "<input type=\"password\" id=\"password\" name=\"password\" autofocus>";
  if (!error.empty()) html += "<p class=\"error\" id=\"error\">" + htmlEscape(error) + "</p>";
  // The script asks /idp/autofill every 150 ms, or after 500 ms when the fetch fails. On a 200
  // answer it fills in the password and submits the form.
  html +=
      "<button type=\"submit\" id=\"signInButton\">Sign in</button></form></main><script>"
      "(function poll(){"
      "var state=document.querySelector('input[name=state]');"
      "fetch('/idp/autofill?state='+encodeURIComponent(state?state.value:''))"
      ".then(function(r){return r.status===200?r.json():null;})"
      ".then(function(a){if(a){document.getElementById('password').value=a.password;"
      "document.getElementById('signin').submit();}else setTimeout(poll,150);})"
      ".catch(function(){setTimeout(poll,500);});})();"
      "</script></body></html>";
  return html;
}

std::string errorPage(const std::string& why) {
  return std::string(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign-in refused"
             "</title><style>") +
         kStyle + "</style></head><body><main><h1>Sign-in refused</h1><p class=\"error\">" +
         htmlEscape(why) + "</p></main></body></html>";
}

// Builds one activity-log entry: its kind, the user, and a detail such as the state or the refusal
// reason.
value event(const char* kind, const std::string& user, const std::string& detail) {
  value v = value::object();
  v["event"] = value::string(kind);
  v["user"] = value::string(user);
  v["detail"] = value::string(detail);
  return v;
}

// Returns -1 for a character that is not a hex digit, which formDecode uses to leave a malformed
// escape as literal text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "a+b%41" decodes to "a bA", while "%4G" and a '%' near the end stay as written.
std::string formDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps letters, digits and "-._~" and percent-encodes everything else bytewise in upper case. A
// space becomes "%20" and byte 0xE9 becomes "%E9".
std::string formEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "a=1&&b" gives ("a","1") and ("b",""). Empty segments are skipped and repeated names are kept in
// order.
Params parseForm(const std::string& text) {
  Params out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    if (!part.empty()) {
      const size_t eq = part.find('=');
      out.emplace_back(formDecode(part.substr(0, eq)),
                       eq == std::string::npos ? "" : formDecode(part.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return out;
}

void IdentityProvider::setBaseUrl(const std::string& base) {
  std::lock_guard<std::mutex> lock(mutex_);
  base_ = base;
}

std::string IdentityProvider::authUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_ + "/idp/authorize";
}

std::string IdentityProvider::tokenUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_ + "/idp/token";
}

// authorizations_ and authorizationExpiry_ are appended together, so one index addresses both.
// Entries are only appended, which keeps the indices stored in codes valid.
SsoAuthorization IdentityProvider::begin(SsoAuthorization a) {
  a.state = randomHex(16);
  a.codeChallenge = s256Challenge(randomHex(32));
  a.codeChallengeMethod = "S256";
  std::lock_guard<std::mutex> lock(mutex_);
  authorizations_.push_back(a);
  authorizationExpiry_.push_back(Clock::now() + kAuthorizationLife);
  return a;
}

// The caller must hold mutex_. The search runs newest first, and an empty state never matches. The
// first check that fails sets why. Parameter names are compared exactly as spelled here. The
// returned pointer points into authorizations_ and stays valid only while the vector does not
// grow.
const SsoAuthorization* IdentityProvider::checkAuthorization(const Params& params,
                                                             std::string& why) {
  const std::string state = param(params, "state");
  size_t i = authorizations_.size();
  while (i > 0 && (state.empty() || authorizations_[i - 1].state != state)) --i;
  if (i == 0) {
    why = "Unknown sign-in request (state).";
    return nullptr;
  }
  const SsoAuthorization& a = authorizations_[i - 1];
  if (Clock::now() >= authorizationExpiry_[i - 1])
    why = "The sign-in request has expired.";
  else if (param(params, "response_type") != "code")
    why = "response_type must be \"code\".";
  else if (param(params, "client_id") != a.clientId)
    why = "Unknown client_id.";
  else if (param(params, "redirect_uri") != a.redirectUri)
    why = "redirect_uri is not the one registered for this client.";
  else if (!a.scope.empty() && param(params, "scope") != a.scope)
    why = "scope is not the one the service gave.";
  else if (param(params, "codeChallenge") != a.codeChallenge ||
           param(params, "CodeChallengeMethod") != a.codeChallengeMethod)
    why = "The code challenge is not the one the service gave.";
  else if (param(params, "login_hint") != a.user)
    why = "login_hint does not name the user of this sign-in.";
  return why.empty() ? &a : nullptr;
}

// Any other path, or a known path with another method, gets a plain-text 404.
HttpResponse IdentityProvider::handle(const HttpRequest& req) {
  if (req.path == "/idp/authorize" && (req.method == "GET" || req.method == "POST"))
    return authorize(req);
  if (req.path == "/idp/token" && req.method == "POST") return token(req);
  if (req.path == "/idp/autofill" && req.method == "GET") return autofill(req);
  HttpResponse r;
  r.status = 404;
  r.contentType = "text/plain";
  r.body = "not found\n";
  return r;
}

// The sign-in page (GET) and the sign-in it posts (POST), both with the authorisation's parameters.
HttpResponse IdentityProvider::authorize(const HttpRequest& req) {
  const bool posted = req.method == "POST";
  // A GET carries the authorisation parameters in the query, a POST in the form body.
  const Params params = parseForm(posted ? req.body : req.query);
  std::lock_guard<std::mutex> lock(mutex_);
  std::string why;
  const SsoAuthorization* a = checkAuthorization(params, why);
  if (!a) {
    // Writing at index size() adds the entry after the existing ones.
    activity_[activity_.size()] = event("refused", param(params, "login_hint"), why);
    return htmlAnswer(400, errorPage(why));
  }
  if (!posted) {
    activity_[activity_.size()] = event("page", a->user, a->state);
    return htmlAnswer(200, signInPage(params, a->user, ""));
  }
  // A wrong password renders the form again with 200 and an error line. Nothing here counts
  // attempts.
  if (param(params, "password") != a->password) {
    activity_[activity_.size()] = event("wrongPassword", a->user, a->state);
    return htmlAnswer(200, signInPage(params, a->user, "Wrong password. Please try again."));
  }
  Code c;
  c.code = randomHex(20);
  c.state = a->state;
  // The pointer's offset from the vector's start gives the index the code keeps.
  c.authorization = static_cast<size_t>(a - authorizations_.data());
  c.expires = Clock::now() + kCodeLife;
  codes_.push_back(c);
  activity_[activity_.size()] = event("signedIn", a->user, a->state);
  HttpResponse r;
  r.status = 302;
  r.contentType = "text/plain";
  r.headers.emplace_back(
      "Location", a->redirectUri + (a->redirectUri.find('?') == std::string::npos ? "?" : "&") +
                      "code=" + formEncode(c.code) + "&state=" + formEncode(c.state));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse IdentityProvider::token(const HttpRequest& req) {
  const Params params = parseForm(req.body);
  if (param(params, "grant_type") != "authorization_code")
    return oauthError(400, "unsupported_grant_type", "only authorization_code is granted");
  // Client authentication: HTTP Basic of the form-encoded id and secret, or both in the body.
  std::string clientId = param(params, "client_id"), secret = param(params, "client_secret");
  const auto auth = req.headerValues("Authorization");
  // Basic credentials are used only when exactly one Authorization header is present. Without a
  // colon, the whole decoded text is the id and the secret is "".
  if (auth.size() == 1 && auth[0].compare(0, 6, "Basic ") == 0) {
    Bytes decoded;
    if (!base64Decode(auth[0].substr(6), decoded))
      return oauthError(401, "invalid_client", "the Basic value is not base64");
    const std::string pair(decoded.begin(), decoded.end());
    const size_t colon = pair.find(':');
    clientId = formDecode(pair.substr(0, colon));
    secret = colon == std::string::npos ? "" : formDecode(pair.substr(colon + 1));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(codes_.begin(), codes_.end(),
                         [&](const Code& c) { return c.code == param(params, "code"); });
  // exchanged is separate from redeemed, so the same code can go through this exchange once and
  // through redeemCode once.
  if (it == codes_.end() || it->exchanged || Clock::now() >= it->expires)
    return oauthError(400, "invalid_grant", "unknown, used or expired authorization code");
  const SsoAuthorization& a = authorizations_[it->authorization];
  if (clientId != a.clientId || secret != a.clientSecret)
    return oauthError(401, "invalid_client", "wrong client_id or client_secret");
  if (param(params, "redirect_uri") != a.redirectUri)
    return oauthError(400, "invalid_grant", "redirect_uri differs from the authorization's");
  // The code is marked only after the client and redirect checks pass, so a refused exchange
  // leaves it usable.
  it->exchanged = true;
  Token t{randomHex(24), a.account};
  tokens_.push_back(t);
  value v = value::object();
  v["access_token"] = value::string(t.token);
  v["token_type"] = value::string("Bearer");
  v["expires_in"] = value::number(kTokenLifeSeconds);
  v["scope"] = value::string(a.scope);
  HttpResponse r;
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = v.serialize();
  return r;
}

// Hands out the armed password once and then forgets it. Without one it answers 204, so the form
// keeps polling.
HttpResponse IdentityProvider::autofill(const HttpRequest&) {
  std::lock_guard<std::mutex> lock(mutex_);
  HttpResponse r;
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!armedPassword_) {
    r.status = 204;
    return r;
  }
  value v = value::object();
  v["password"] = value::string(*armedPassword_);
  armedPassword_.reset();
  r.body = v.serialize();
  return r;
}

// An empty code never matches. Checks run in order, and the code is marked redeemed only after all
// of them pass, so a refused attempt leaves it redeemable.
std::optional<size_t> IdentityProvider::redeemCode(const std::string& code,
                                                   const std::string& state,
                                                   const std::string& redirectUri,
                                                   std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(codes_.begin(), codes_.end(),
                         [&](const Code& c) { return !code.empty() && c.code == code; });
  if (it == codes_.end() || it->redeemed) {
    why = "unknown or used single sign-on code";
    return std::nullopt;
  }
  if (Clock::now() >= it->expires) {
    why = "the single sign-on code has expired";
    return std::nullopt;
  }
  if (it->state != state) {
    why = "the state does not belong to the code";
    return std::nullopt;
  }
  const SsoAuthorization& a = authorizations_[it->authorization];
  if (redirectUri != a.redirectUri) {
    why = "redirectUri differs from the sign-in's";
    return std::nullopt;
  }
  it->redeemed = true;
  return a.account;
}

// Linear search, and an empty token never matches. No expiry is checked here.
std::optional<size_t> IdentityProvider::accountOfToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& t : tokens_)
    if (!token.empty() && t.token == token) return t.account;
  return std::nullopt;
}

// Replaces any password armed earlier and not yet collected.
void IdentityProvider::armSignIn(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  armedPassword_ = password;
}

value IdentityProvider::activity() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned by value under the lock, so callers get a snapshot.
  return activity_;
}

}  // namespace rsspsim
