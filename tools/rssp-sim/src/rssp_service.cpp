/*
 * Implements the simulated signing service's JSON endpoints and the control hooks that tests use
 * to drive it. handle checks the endpoint, method, Content-Type, JSON shape, lang and profile,
 * then routes each request. Login and QR endpoints check the relying party's SSL2 credential
 * themselves; the other endpoints need a Bearer access token. All mutable state (account and
 * credential counters and locks, access and refresh tokens, SADs, sent OTPs, pending mobile
 * requests) is guarded by mutex_. Two condition variables let HTTP threads and control calls wait
 * for each other: mobileChanged_ joins waitForMobile and resolveMobile, and otpSent_ joins
 * sendOtpTo and lastOtp.
 */
#include "rssp_service.h"

#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "body_schema.h"
#include "result_codes.h"

namespace rsspsim {
namespace {

using web::json::value;
using Clock = std::chrono::steady_clock;

// Every request body must carry exactly this profile text; checkLangAndProfile compares it byte
// for byte.
const char kProfile[] = "rssp-119.432-v2.0";
// The only hash algorithm a zeqNotification may name; checkZeqNotification also requires its hash
// to decode to exactly 32 bytes.
const char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";

// A string shorter than the prefix compares unequal, so an Authorization value of just "SSL2" or
// "Bearer" fails every prefix test.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Whole seconds left until `until`, rounded up and never below 1, for tempLockoutDuration: 2.3 s
// left gives 3, and a time already past gives 1, so a lock answer never reports 0.
int secondsLeft(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::seconds>(until - Clock::now()).count();
  return static_cast<int>(std::max<long long>(1, left));
}

namespace {

// Every body carries "lang" "EN" or "VN" and "profile" "rssp-119.432-v2.0".
std::string checkLangAndProfile(const value& body) {
  // handle has already checked that both keys are strings before calling this, so as_string is
  // safe to call here.
  const std::string lang = body.at("lang").as_string();
  if (lang != "EN" && lang != "VN")
    return "\"lang\" must be \"EN\" or \"VN\", not \"" + lang + "\"";
  if (body.at("profile").as_string() != kProfile)
    return "\"profile\" must be \"" + std::string(kProfile) + "\"";
  return "";
}

// Signature algorithms a credential's key accepts; rsaEncryption is accepted for every key.
bool signAlgoFits(const std::string& algo, KeyType type) {
  // The rsaEncryption OID passes for any key type; otherwise an Rsa2048 key accepts only the four
  // OIDs of the first list, and either EC key type only the five of the second.
  if (algo == "1.2.840.113549.1.1.1") return true;
  if (type == KeyType::Rsa2048)
    return algo == "1.2.840.113549.1.1.5" || algo == "1.2.840.113549.1.1.11" ||
           algo == "1.2.840.113549.1.1.12" || algo == "1.2.840.113549.1.1.13";
  return algo == "1.2.840.10045.2.1" || algo == "1.2.840.10045.4.1" ||
         algo == "1.2.840.10045.4.3.2" || algo == "1.2.840.10045.4.3.3" ||
         algo == "1.2.840.10045.4.3.4";
}

// The integer member `key`, or `fallback` when it is absent or of another type.
int integerOr(const value& body, const char* key, int fallback) {
  // Example: {"numSignatures": 3} gives 3, while a missing key or {"numSignatures": "3"} gives
  // `fallback`; callers also run checkKeys, so the fallback only matters when an error is already
  // set.
  return body.has_field(key) && body.at(key).is_integer() ? body.at(key).as_integer() : fallback;
}

}  // namespace

// Base of every success answer; handlers add their own members to the object it returns.
value successBody() {
  value v = value::object();
  v["error"] = value::number(code::kSuccess);
  v["errorDescription"] = value::string("Success");
  return v;
}

// Six decimal digits, one from each random byte taken modulo 10; leading zeros are kept because
// the result is text.
std::string newOtpCode() {
  std::string out;
  for (unsigned char b : randomBytes(6)) out += static_cast<char>('0' + b % 10);
  return out;
}

// Lockout answer; tempLockoutDuration is either the full lockout just started or the rounded-up
// seconds that secondsLeft reports.
HttpResponse blockAnswer(int errorCode, const std::string& description, int seconds) {
  value v = value::object();
  v["error"] = value::number(errorCode);
  v["errorDescription"] = value::string(description);
  v["tempLockoutDuration"] = value::number(seconds);
  return jsonAnswer(v);
}

// Only the body is set, so status and content type keep HttpResponse's defaults; every result
// code, errors included, travels inside the JSON.
HttpResponse jsonAnswer(const value& body) {
  HttpResponse r;
  r.body = body.serialize();
  return r;
}

// Plain result answer with just error and errorDescription.
HttpResponse errorAnswer(int errorCode, const std::string& description) {
  value v = value::object();
  v["error"] = value::number(errorCode);
  v["errorDescription"] = value::string(description);
  return jsonAnswer(v);
}

// Answer for a wrong secret that still leaves tries; remainingCounter is how many more wrong tries
// are allowed before the lock.
HttpResponse wrongTryAnswer(int errorCode, const std::string& description, int remaining) {
  value v = value::object();
  v["error"] = value::number(errorCode);
  v["errorDescription"] = value::string(description);
  v["remainingCounter"] = value::number(remaining);
  return jsonAnswer(v);
}

namespace {

constexpr char kAccountLocked[] = "The account is temporarily locked";

// 3000 with the number of wrong passwords left before the account is locked.
HttpResponse wrongPassword(int remaining) {
  return wrongTryAnswer(code::kWrongUserPassword, "Wrong user name or password", remaining);
}

}  // namespace

// True only for one of these six names, compared case-sensitively.
bool isUserType(const std::string& t) {
  for (const char* known : {"USERNAME", "PERSONAL-ID", "PASSPORT-ID", "CITIZEN-IDENTITY-CARD",
                            "BUDGET-CODE", "TAX-CODE"})
    if (t == known) return true;
  return false;
}

// accounts_ gets one state per fixture account in the same order, so one account number indexes
// both fixture_.accounts and accounts_. credentials_ is keyed by credentialID, so a repeated ID
// keeps the state of its last fixture entry. Every wrong-try counter starts at
// fixture_.maxAttempts.
RsspService::RsspService(Fixture fixture, const ServiceMaterial& material)
    : fixture_(std::move(fixture)), material_(material) {
  for (const auto& a : fixture_.accounts) {
    AccountState s;
    s.password = a.password;
    s.email = a.email;
    s.attemptsLeft = s.otpAttemptsLeft = fixture_.maxAttempts;
    accounts_.push_back(s);
  }
  for (const auto& c : fixture_.credentials) {
    CredentialState s;
    s.pin = c.pin;
    s.authorizationEmail = c.authorizationEmail;
    s.authorizationPhone = c.authorizationPhone;
    s.attemptsLeft = fixture_.maxAttempts;
    credentials_[c.credentialID] = s;
  }
}

// Both the ID and the owning account must match, so a credential of another account is answered as
// not found.
const FixtureCredential* RsspService::findCredential(const std::string& id, size_t account) const {
  for (const auto& c : fixture_.credentials)
    if (c.credentialID == id && c.account == account) return &c;
  return nullptr;
}

// An account of -1 marks a relying-party token with no user; checkUserToken refuses such a token,
// and owner/resetPassword accepts only such a token. The token is 48 hex digits.
std::string RsspService::newAccessToken(int account) {
  std::string token = randomHex(24);
  accessTokens_[token] =
      AccessToken{account, Clock::now() + std::chrono::seconds(fixture_.expiresIn)};
  return token;
}

// nullopt once the lock time has passed; while the account is locked, the answer carries the
// rounded-up seconds that are left.
std::optional<HttpResponse> RsspService::lockedAccount(size_t account) {
  if (Clock::now() >= accounts_[account].lockedUntil) return std::nullopt;
  return blockAnswer(code::kAccountBlocked, kAccountLocked,
                     secondsLeft(accounts_[account].lockedUntil));
}

// Counts one wrong try. It returns true and starts a lockout when the count reaches zero,
// refilling the counter for the next period. With maxAttempts 3, wrong tries leave 2, then 1, and
// the third one locks and resets the counter to 3.
bool RsspService::lockAfterWrongTry(int& attemptsLeft, Clock::time_point& lockedUntil) const {
  if (--attemptsLeft > 0) return false;
  attemptsLeft = fixture_.maxAttempts;
  lockedUntil = Clock::now() + std::chrono::seconds(fixture_.lockoutSeconds);
  return true;
}

// Wrong password for an existing account: 3000 with the tries left, or 3002 with the full lockout
// on the try that locks.
HttpResponse RsspService::wrongOwnerPassword(size_t account) {
  AccountState& state = accounts_[account];
  if (lockAfterWrongTry(state.attemptsLeft, state.lockedUntil))
    return blockAnswer(code::kAccountBlocked, kAccountLocked, fixture_.lockoutSeconds);
  return wrongPassword(state.attemptsLeft);
}

// Same test as lockedAccount, but for a credential and with result 1005.
std::optional<HttpResponse> RsspService::blockedCredential(const CredentialState& state) {
  if (Clock::now() >= state.lockedUntil) return std::nullopt;
  return blockAnswer(code::kCredentialBlocked, "The credential is temporarily blocked",
                     secondsLeft(state.lockedUntil));
}

// Checks run in a fixed order and stop at the first failure: unknown endpoint gives 404, a method
// other than POST gives 405, then Content-Type, JSON parsing, a non-object body, or bad
// lang/profile give 1001. Only after these checks is the caller authenticated, so a malformed
// request is never answered with a token error.
HttpResponse RsspService::handle(const std::string& endpoint, const HttpRequest& req) {
  static const char* const kEndpoints[] = {"auth/preLogin",
                                           "auth/login",
                                           "credentials/list",
                                           "credentials/info",
                                           "credentials/authorize",
                                           "signatures/signHash",
                                           "credentials/changePassphrase",
                                           "credentials/resetPassphrase",
                                           "credentials/changeEmail",
                                           "credentials/changePhone",
                                           "owner/changePassword",
                                           "owner/changeEmail",
                                           "owner/resetPassword",
                                           "qrCode/sendRequest",
                                           "qrCode/getResult",
                                           "auth/getTwoFactorMethod",
                                           "auth/loginSSO"};
  // The endpoint is checked before the method, so a GET to an unknown path gets 404 rather than
  // 405.
  if (std::find(std::begin(kEndpoints), std::end(kEndpoints), endpoint) == std::end(kEndpoints)) {
    HttpResponse r;
    r.status = 404;
    r.contentType = "text/plain";
    r.body = "no such endpoint: " + endpoint + "\n";
    return r;
  }
  if (req.method != "POST") {
    HttpResponse r;
    r.status = 405;
    r.contentType = "text/plain";
    r.body = "POST expected\n";
    return r;
  }
  auto types = req.headerValues("Content-Type");
  // Only the first 16 characters are compared, case-insensitively, so parameters such as ";
  // charset=utf-8" pass, while two Content-Type headers fail.
  if (types.size() != 1 || strncasecmp(types[0].c_str(), "application/json", 16) != 0)
    return errorAnswer(code::kInvalidRequest,
                       "one Content-Type header \"application/json\" expected");
  value body;
  try {
    // Any parse exception becomes 1001 instead of leaving the handler.
    body = value::parse(req.body);
  } catch (const std::exception&) {
    return errorAnswer(code::kInvalidRequest, "the body is not JSON");
  }
  if (!body.is_object())
    return errorAnswer(code::kInvalidRequest, "the body must be a JSON object");
  if (!body.has_string_field("lang") || !body.has_string_field("profile"))
    return errorAnswer(code::kInvalidRequest, "string keys \"lang\" and \"profile\" expected");
  std::string err = checkLangAndProfile(body);
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);

  if (endpoint == "auth/preLogin") return preLogin(req, body);
  if (endpoint == "auth/login") return login(req, body);
  if (endpoint == "qrCode/sendRequest") return qrSendRequest(req, body);
  if (endpoint == "qrCode/getResult") return qrGetResult(req, body);
  if (endpoint == "auth/getTwoFactorMethod") return getTwoFactorMethod(req, body);
  if (endpoint == "auth/loginSSO") return loginSSO(req, body);
  if (endpoint == "owner/resetPassword") {
    // rp receives the token's account; only a negative value, which marks a relying-party token,
    // is accepted here.
    int rp = 0;
    err = checkBearer(req, rp);
    if (err.empty() && rp >= 0) err = "owner/resetPassword needs the relying party's access token";
    if (!err.empty()) return errorAnswer(code::kAccessTokenInvalid, err);
    return resetOwnerPassword(body);
  }
  size_t account = 0;
  err = checkUserToken(req, account);
  if (!err.empty()) return errorAnswer(code::kAccessTokenInvalid, err);
  if (endpoint == "credentials/list") return credentialsList(account, body);
  if (endpoint == "credentials/info") return credentialsInfo(account, body);
  if (endpoint == "credentials/authorize") return authorize(account, body);
  if (endpoint == "credentials/changePassphrase") return changePassphrase(account, body);
  if (endpoint == "credentials/resetPassphrase") return resetPassphrase(account, body);
  if (endpoint == "credentials/changeEmail" || endpoint == "credentials/changePhone")
    return changeContact(endpoint, account, body);
  if (endpoint == "owner/changePassword") return changeOwnerPassword(account, body);
  if (endpoint == "owner/changeEmail") return changeOwnerEmail(account, body);
  // Every endpoint not matched above is signatures/signHash, the only one left in kEndpoints.
  return signHash(account, req, body);
}

// An expired token stays in the map and is refused by its time; `account` is written only on
// success.
std::string RsspService::checkBearer(const HttpRequest& req, int& account) {
  auto values = req.headerValues("Authorization");
  if (values.size() != 1) return "exactly one Authorization header expected";
  if (!startsWith(values[0], "Bearer ")) return "Authorization must be \"Bearer <access token>\"";
  std::lock_guard<std::mutex> lock(mutex_);
  // substr(7) skips "Bearer "; the remaining text must equal a whole token.
  auto it = accessTokens_.find(values[0].substr(7));
  if (it == accessTokens_.end()) return "unknown access token";
  if (Clock::now() >= it->second.expires) return "the access token has expired";
  account = it->second.account;
  return "";
}

std::string RsspService::checkUserToken(const HttpRequest& req, size_t& account) {
  int found = -1;
  std::string err = checkBearer(req, found);
  if (!err.empty()) return err;
  // found is -1 when the token was issued to the relying party rather than a user.
  if (found < 0) return "a relying-party token does not open the user's credentials";
  account = static_cast<size_t>(found);
  return "";
}

// The credential decodes to user:password:sig:time:signature. Splitting on every colon means four
// colons give five fields and no colon gives one, so a colon inside any value makes the count
// wrong. The first three fields must equal the channel's values, the time must lie within five
// minutes of the wall clock, and the signature must verify over the first four fields.
std::string RsspService::checkSsl2(const std::string& credential) {
  Bytes decoded;
  if (credential.empty() || !base64Decode(credential, decoded))
    return "the SSL2 credential is not base64";
  std::string text(decoded.begin(), decoded.end());
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    size_t colon = text.find(':', pos);
    fields.push_back(
        text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (fields.size() != 5)
    return "the SSL2 credential must have five fields user:password:sig:time:signature";
  const auto& ch = material_.channel;
  if (fields[0] != ch.username || fields[1] != ch.userpw || fields[2] != ch.sig)
    return "unknown relying-party user, password or signature value";
  const std::string& stamp = fields[3];
  // At most 18 digits, so atoll cannot overflow a long long.
  if (stamp.empty() || stamp.size() > 18 ||
      stamp.find_first_not_of("0123456789") != std::string::npos)
    return "the SSL2 time stamp must be decimal milliseconds";
  long long stampMs = std::atoll(stamp.c_str());
  long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // 300000 ms in either direction, so a stamp slightly in the future is accepted as well.
  if (std::llabs(nowMs - stampMs) > 5 * 60 * 1000)
    return "the SSL2 time stamp is more than five minutes off";
  Bytes signature;
  if (!base64Decode(fields[4], signature)) return "the SSL2 signature is not base64";
  // The signed text is the four fields joined with no colons: fields "u", "p", "s" and "12" give
  // "ups12".
  if (!verifyRsaSha1(material_.relyingPartyCert.get(), fields[0] + fields[1] + fields[2] + stamp,
                     signature))
    return "the SSL2 signature does not verify with the relying-party certificate";
  return "";
}

std::string RsspService::checkRelyingParty(const HttpRequest& req, const value& body) {
  auto values = req.headerValues("Authorization");
  // A ", " would mean a second value, as in login's "SSL2 …, Basic …", which these endpoints do
  // not take.
  if (values.size() != 1 || !startsWith(values[0], "SSL2 ") ||
      values[0].find(", ") != std::string::npos)
    return "exactly one Authorization header \"SSL2 <credential>\" expected";
  std::string err = checkSsl2(values[0].substr(5));
  if (!err.empty()) return err;
  // The body's relyingParty must name the same channel whose credential was just checked.
  if (body.at("relyingParty").as_string() != material_.channel.code) return "unknown relyingParty";
  return "";
}

// One Authorization header takes three forms: "Bearer <refresh token>" renews tokens, "SSL2
// <credential>" alone gives a relying-party token, and "SSL2 <credential>, Basic <base64
// userType:user:password>" logs a user in. A user login is confirmed on the phone as well when
// zeqNotification is present.
HttpResponse RsspService::login(const HttpRequest& req, const value& body) {
  std::string err = checkKeys(body, {{"clientInfo", JsonType::ObjectOrNull, true},
                                     {"lang", JsonType::String, true},
                                     {"profile", JsonType::String, true},
                                     {"relyingParty", JsonType::String, true},
                                     {"rememberMe", JsonType::Boolean, true},
                                     {"zeqNotification", JsonType::Object, false}});
  if (err.empty()) err = checkClientInfo(body);
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);

  auto values = req.headerValues("Authorization");
  if (values.size() != 1)
    return errorAnswer(code::kRelyingPartyRefused, "exactly one Authorization header expected");
  const std::string& auth = values[0];
  // On this path only the refresh token and relyingParty decide the answer.
  if (startsWith(auth, "Bearer ")) return refresh(auth.substr(7), body);
  if (!startsWith(auth, "SSL2 "))
    return errorAnswer(code::kRelyingPartyRefused,
                       "Authorization must start with \"SSL2 \" or \"Bearer \"");
  std::string ssl2 = auth.substr(5), basic;
  bool userLogin = false;
  // The first ", " splits the SSL2 credential from the Basic value.
  size_t sep = ssl2.find(", ");
  if (sep != std::string::npos) {
    std::string rest = ssl2.substr(sep + 2);
    ssl2.resize(sep);
    if (!startsWith(rest, "Basic "))
      return errorAnswer(code::kInvalidRequest,
                         "the second Authorization value must be \"Basic …\"");
    basic = rest.substr(6);
    userLogin = true;
  }
  err = checkSsl2(ssl2);
  if (!err.empty()) return errorAnswer(code::kRelyingPartyRefused, err);
  if (body.at("relyingParty").as_string() != material_.channel.code)
    return errorAnswer(code::kRelyingPartyRefused, "unknown relyingParty");

  if (!userLogin) {
    if (body.has_field("zeqNotification"))
      return errorAnswer(code::kInvalidRequest, "a mobile-app login needs the user's Basic value");
    // A relying-party token comes with no refresh token and no ownerInfo.
    std::lock_guard<std::mutex> lock(mutex_);
    value v = successBody();
    v["accessToken"] = value::string(newAccessToken(-1));
    v["tokenType"] = value::string("Bearer");
    v["expiresIn"] = value::number(fixture_.expiresIn);
    return jsonAnswer(v);
  }

  Bytes basicBytes;
  if (!base64Decode(basic, basicBytes))
    return errorAnswer(code::kInvalidRequest, "the Basic value is not base64");
  std::string basicText(basicBytes.begin(), basicBytes.end());
  // Only the first two colons split, so the password may contain colons: "USERNAME:u1:a:b" gives
  // user "u1" and password "a:b".
  size_t c1 = basicText.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : basicText.find(':', c1 + 1);
  if (c2 == std::string::npos)
    return errorAnswer(code::kInvalidRequest, "the Basic value must be userType:user:password");
  const std::string userType = basicText.substr(0, c1),
                    user = basicText.substr(c1 + 1, c2 - c1 - 1),
                    password = basicText.substr(c2 + 1);

  const bool mobile = body.has_field("zeqNotification");
  if (mobile) {
    err = checkZeqNotification(body.at("zeqNotification"));
    if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  }

  std::unique_lock<std::mutex> lock(mutex_);
  const int found = findAccount(fixture_, userType, user);
  // An unknown user is answered like a wrong password, with remainingCounter at maxAttempts, and
  // no account's counter changes.
  if (found < 0) return wrongPassword(fixture_.maxAttempts);
  const size_t account = static_cast<size_t>(found);
  // A locked account is refused before its password is compared, so tries made during a lock do
  // not count.
  if (auto locked = lockedAccount(account)) return *locked;
  const bool twoFactor = fixture_.accounts[account].twoFactorMethod == "ZEQ";
  // An account with two factors is never opened by its password alone; said before the password
  // is looked at, so that such a login tells nothing about it.
  if (twoFactor && !mobile)
    return errorAnswer(code::kAuthorizationMismatch,
                       "This account confirms its logins in the mobile application");
  // A mobile-app login of a password account may leave the password empty: the confirmation on
  // the phone replaces it. A two-factor account needs both.
  const std::string& expected = accounts_[account].password;
  // Example: a password account logging in through the app with an empty password passes; the same
  // empty password without zeqNotification counts as a wrong try.
  const bool passwordOk = password == expected || (mobile && !twoFactor && password.empty());
  if (!passwordOk) return wrongOwnerPassword(account);
  // A right password refills the wrong-try counter.
  accounts_[account].attemptsLeft = fixture_.maxAttempts;

  // The phone step runs after the password is accepted and while `lock` is held; waitForMobile
  // gives up the lock during its wait. A declined or timed-out confirmation leaves the refilled
  // counter as it is.
  if (mobile)
    if (auto refused = confirmLoginOnMobile(lock, body.at("zeqNotification"), user))
      return *refused;

  return jsonAnswer(sessionAnswer(account));
}

// All nine keys are required; the hash must use the SHA-256 OID and decode from base64 to 32
// bytes, and validityPeriod must be at least 1.
std::string checkZeqNotification(const value& zeq) {
  std::string err = checkKeys(zeq, {{"validityPeriod", JsonType::Integer, true},
                                    {"vcEnabled", JsonType::Boolean, true},
                                    {"rpName", JsonType::String, true},
                                    {"scaIdentity", JsonType::String, true},
                                    {"notificationMessage", JsonType::String, true},
                                    {"messageCaption", JsonType::String, true},
                                    {"message", JsonType::String, true},
                                    {"hashAlgorithmOID", JsonType::String, true},
                                    {"hashes", JsonType::String, true}});
  if (!err.empty()) return "zeqNotification: " + err;
  Bytes hash;
  if (zeq.at("hashAlgorithmOID").as_string() != kSha256Oid ||
      !base64Decode(zeq.at("hashes").as_string(), hash) || hash.size() != 32)
    return "zeqNotification: a base64 SHA-256 hash is expected";
  if (zeq.at("validityPeriod").as_integer() <= 0)
    return "zeqNotification: validityPeriod must be positive";
  return "";
}

// Queues a login request for the control interface, wakes any resolveMobile call waiting for one,
// and blocks for at most validityPeriod seconds. nullopt means confirmed; a request still Pending
// after the wait means nobody answered in time.
std::optional<HttpResponse> RsspService::confirmLoginOnMobile(std::unique_lock<std::mutex>& lock,
                                                              const value& zeq,
                                                              const std::string& user) {
  MobileRequest m;
  m.id = randomHex(8);
  m.kind = "login";
  m.details = zeq;
  // The user name is added to the copied notification details that pendingMobile shows.
  m.details["user"] = value::string(user);
  mobile_.push_back(m);
  mobileChanged_.notify_all();
  MobileState result = waitForMobile(lock, m.id, zeq.at("validityPeriod").as_integer());
  if (result == MobileState::Declined)
    return errorAnswer(code::kMobileDeclined, "The request was declined");
  if (result == MobileState::Pending)
    return errorAnswer(code::kMobileTimeout, "The request was not confirmed in time");
  return std::nullopt;
}

// Starts a user session with a new 48-hex refresh token, valid for refreshExpiresIn seconds, and
// an access token for the account. Both callers hold mutex_. The email comes from accounts_
// because it can change at run time; the name and phone come from the fixture.
value RsspService::sessionAnswer(size_t account) {
  std::string refreshToken = randomHex(24);
  refreshTokens_[refreshToken] =
      RefreshToken{account, Clock::now() + std::chrono::seconds(fixture_.refreshExpiresIn)};
  const FixtureAccount& holder = fixture_.accounts[account];
  value owner = value::object();
  owner["fullName"] = value::string(holder.fullName);
  owner["email"] = value::string(accounts_[account].email);
  owner["phone"] = value::string(holder.phone);
  value v = successBody();
  v["accessToken"] = value::string(newAccessToken(static_cast<int>(account)));
  v["refreshToken"] = value::string(refreshToken);
  v["tokenType"] = value::string("Bearer");
  v["expiresIn"] = value::number(fixture_.expiresIn);
  v["ownerInfo"] = owner;
  return v;
}

// The same refresh token is returned and stays valid until its own expiry, so it can be used
// again; each use issues a new access token.
HttpResponse RsspService::refresh(const std::string& refreshToken, const value& body) {
  if (body.has_field("zeqNotification"))
    return errorAnswer(code::kInvalidRequest, "a token refresh carries no zeqNotification");
  if (body.at("relyingParty").as_string() != material_.channel.code)
    return errorAnswer(code::kRelyingPartyRefused, "unknown relyingParty");
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = refreshTokens_.find(refreshToken);
  if (it == refreshTokens_.end() || Clock::now() >= it->second.expires)
    return errorAnswer(code::kRefreshTokenInvalid, "The refresh token is unknown or has expired");
  value v = successBody();
  v["accessToken"] = value::string(newAccessToken(static_cast<int>(it->second.account)));
  v["refreshToken"] = value::string(refreshToken);
  v["tokenType"] = value::string("Bearer");
  v["expiresIn"] = value::number(fixture_.expiresIn);
  return jsonAnswer(v);
}

HttpResponse RsspService::credentialsList(size_t account, const value& body) {
  std::string err = checkKeys(body, {{"searchConditions", JsonType::Object, true},
                                     {"lang", JsonType::String, true},
                                     {"profile", JsonType::String, true}});
  if (err.empty())
    err = checkKeys(body.at("searchConditions"), {{"certificateStatus", JsonType::String, false},
                                                  {"certificatePurpose", JsonType::String, false}});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const value& cond = body.at("searchConditions");
  value certs = value::array();
  // Assigning index i grows the array, so i counts only the credentials that passed the filters.
  size_t i = 0;
  for (const auto& c : fixture_.credentials) {
    if (c.account != account) continue;
    // A search condition, when present, must match exactly; an absent one matches every
    // credential.
    if (cond.has_field("certificateStatus") && cond.at("certificateStatus").as_string() != c.status)
      continue;
    if (cond.has_field("certificatePurpose") &&
        cond.at("certificatePurpose").as_string() != c.purpose)
      continue;
    // material_ needs an entry for every fixture credential, since at() throws for a missing one.
    X509* cert = material_.credentials.at(c.credentialID).cert.get();
    value o = value::object();
    o["credentialID"] = value::string(c.credentialID);
    o["issuerDN"] = value::string(distinguishedName(X509_get_issuer_name(cert)));
    o["subjectDN"] = value::string(distinguishedName(X509_get_subject_name(cert)));
    o["serialNumber"] = value::string(serialHex(cert));
    o["purpose"] = value::string(c.purpose);
    o["validFrom"] = value::string(timeText(X509_get0_notBefore(cert)));
    o["validTo"] = value::string(timeText(X509_get0_notAfter(cert)));
    o["multisign"] = value::number(c.multisign);
    o["remainingSigningCounter"] = value::number(c.remainingSigningCounter);
    o["version"] = value::number(c.version);
    certs[i++] = o;
  }
  value v = successBody();
  v["certs"] = certs;
  return jsonAnswer(v);
}

HttpResponse RsspService::credentialsInfo(size_t account, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"certificates", JsonType::String, true},
                                     {"certInfo", JsonType::Boolean, false},
                                     {"authInfo", JsonType::Boolean, true},
                                     {"profile", JsonType::String, true}});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  // "none" gives an empty array, "single" the credential's DER, and "chain" that DER followed by
  // the signing CA's.
  const std::string which = body.at("certificates").as_string();
  if (which != "none" && which != "single" && which != "chain")
    return errorAnswer(code::kInvalidRequest,
                       "\"certificates\" must be \"none\", \"single\" or \"chain\"");
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  const CredentialMaterial& m = material_.credentials.at(c->credentialID);
  X509* cert = m.cert.get();

  value certificates = value::array();
  if (which != "none") certificates[0] = value::string(base64Encode(m.der));
  if (which == "chain")
    certificates[1] = value::string(base64Encode(certDer(material_.signingCa.get())));
  value certObj = value::object();
  certObj["certificates"] = certificates;
  // certInfo is optional; when it is absent or false, only the certificates array is sent.
  if (body.has_field("certInfo") && body.at("certInfo").as_bool()) {
    value profile = value::object();
    profile["name"] = value::string(c->certProfile);
    profile["description"] = value::string(c->certProfileDesc);
    certObj["certificateProfile"] = profile;
    certObj["issuerDN"] = value::string(distinguishedName(X509_get_issuer_name(cert)));
    certObj["subjectDN"] = value::string(distinguishedName(X509_get_subject_name(cert)));
    certObj["serialNumber"] = value::string(serialHex(cert));
    certObj["purpose"] = value::string(c->purpose);
    certObj["status"] = value::string(c->status);
    certObj["thumbprint"] = value::string(m.thumbprint);
    certObj["credentialID"] = value::string(c->credentialID);
    certObj["validFrom"] = value::string(timeText(X509_get0_notBefore(cert)));
    certObj["validTo"] = value::string(timeText(X509_get0_notAfter(cert)));
    certObj["version"] = value::number(3);
  }
  value v = successBody();
  v["cert"] = certObj;
  if (body.at("authInfo").as_bool()) {
    value modes = value::array();
    modes[0] = value::string(c->authMode);
    v["authMode"] = value::string(c->authMode);
    v["authModes"] = modes;
    v["SCAL"] = value::number(c->SCAL);
    v["multisign"] = value::number(c->multisign);
    v["remainingSigningCounter"] = value::number(c->remainingSigningCounter);
    // The contact fields can change at run time, so they are read under mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    const CredentialState& state = credentials_[c->credentialID];
    v["authorizationEmail"] = value::string(state.authorizationEmail);
    v["authorizationPhone"] = value::string(state.authorizationPhone);
    v["sharedMode"] = value::string("PRIVATE");
    v["createdRP"] = value::string(material_.channel.code);
  }
  return jsonAnswer(v);
}

// The body's form picks the step: authorizeCode answers a PIN or OTP, operationMode or
// documentDigests starts a phone confirmation, and anything else asks for an OTP.
HttpResponse RsspService::authorize(size_t account, const value& body) {
  if (!body.has_string_field("credentialID"))
    return errorAnswer(code::kInvalidRequest, "string key \"credentialID\" expected");
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  HttpResponse r;
  if (body.has_field("authorizeCode"))
    r = authorizeWithCode(*c, body);
  else if (body.has_field("operationMode") || body.has_field("documentDigests"))
    r = authorizeOnMobile(*c, body);
  else
    r = sendOtp(*c, body);
  // The entity name header is added to any answer with HTTP status 200; signHash requires it back.
  if (r.status == 200) r.headers.emplace_back("rssp-entity-name", fixture_.entityName);
  return r;
}

// On the try that locks, the pending OTP is dropped as well, so after the lockout a new one must
// be requested.
HttpResponse RsspService::wrongCode(const std::string& credentialID, CredentialState& state) {
  if (lockAfterWrongTry(state.attemptsLeft, state.lockedUntil)) {
    state.otp.reset();
    dropChanges(credentialID, 0);
    return blockAnswer(code::kCredentialBlocked, "The credential is temporarily blocked",
                       fixture_.lockoutSeconds);
  }
  return wrongTryAnswer(code::kWrongCode, "Wrong authorisation code", state.attemptsLeft);
}

// A 64-hex SAD valid for sadValiditySeconds, bound to the credential and, when boundHash is not
// empty, to that base64 hash. An empty boundHash lets the SAD sign any hash. Both callers hold
// mutex_.
HttpResponse RsspService::issueSad(const FixtureCredential& cred, const std::string& boundHash) {
  std::string sad = randomHex(32);
  sads_[sad] = Sad{cred.credentialID, boundHash,
                   Clock::now() + std::chrono::seconds(fixture_.sadValiditySeconds)};
  value v = successBody();
  v["SAD"] = value::string(sad);
  v["expiresIn"] = value::number(fixture_.sadValiditySeconds);
  return jsonAnswer(v);
}

HttpResponse RsspService::authorizeWithCode(const FixtureCredential& cred, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"authorizeCode", JsonType::String, true},
                                     {"numSignatures", JsonType::Integer, true},
                                     {"requestID", JsonType::String, false},
                                     {"documentDigests", JsonType::Object, false},
                                     {"clientInfo", JsonType::ObjectOrNull, true},
                                     {"profile", JsonType::String, true}});
  if (err.empty()) err = checkClientInfo(body);
  if (err.empty() && body.has_field("requestID") && body.at("requestID").as_string().empty())
    err = "\"requestID\" must not be empty when sent";
  const int num = integerOr(body, "numSignatures", 0);
  // Example with multisign 5: -1 and 1 to 5 pass, while 0 and 6 are refused.
  if (err.empty() && num != -1 && (num < 1 || num > cred.multisign))
    err = "\"numSignatures\" must be -1 or between 1 and " + std::to_string(cred.multisign);
  std::string digestName, hashB64;
  Bytes hash;
  if (err.empty() && body.has_field("documentDigests"))
    err = checkDocumentDigests(body, digestName, hashB64, hash);
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  // Validation comes first, so a malformed body answers 1001 even for a phone credential.
  if (isMobileMode(cred.authMode))
    return errorAnswer(code::kAuthorizationMismatch,
                       "This credential is authorised in the mobile application");

  std::lock_guard<std::mutex> lock(mutex_);
  CredentialState& state = credentials_[cred.credentialID];
  // A blocked credential is refused before the code is compared, so tries during a block do not
  // count.
  if (auto blocked = blockedCredential(state)) return *blocked;
  const std::string codeText = body.at("authorizeCode").as_string();
  if (isCodeMode(cred.authMode)) {
    // PIN modes take no requestID; sending one is a form mismatch, not a wrong try.
    if (body.has_field("requestID"))
      return errorAnswer(code::kAuthorizationMismatch, "Unknown requestID for this credential");
    if (codeText != state.pin) return wrongCode(cred.credentialID, state);
  } else {  // OTP modes: the code answers the OTP request named by requestID
    if (!body.has_field("requestID") || !state.otp ||
        body.at("requestID").as_string() != state.otp->requestID)
      return errorAnswer(code::kAuthorizationMismatch, "Unknown requestID for this credential");
    // An expired OTP is dropped without counting a wrong try.
    if (Clock::now() >= state.otp->expires) {
      state.otp.reset();
      return errorAnswer(code::kOtpExpired, "The one-time password has expired");
    }
    // A wrong OTP keeps the pending one, so a later try can still use it until it expires or the
    // credential locks.
    if (codeText != state.otp->otp) return wrongCode(cred.credentialID, state);
    state.otp.reset();
  }
  // Any right code refills the wrong-try counter.
  state.attemptsLeft = fixture_.maxAttempts;
  // A SAD from a request with documentDigests is bound to that hash; without one it is unbound.
  return issueSad(cred, body.has_field("documentDigests") ? hashB64 : std::string());
}

HttpResponse RsspService::sendOtp(const FixtureCredential& cred, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"notificationTemplate", JsonType::String, false},
                                     {"notificationSubject", JsonType::String, false},
                                     {"profile", JsonType::String, true}});
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  if (!isOtpMode(cred.authMode))
    return errorAnswer(code::kAuthorizationMismatch,
                       "This credential is not authorised by one-time passwords");
  std::lock_guard<std::mutex> lock(mutex_);
  CredentialState& state = credentials_[cred.credentialID];
  if (auto blocked = blockedCredential(state)) return *blocked;
  // EXPLICIT/OTP-EMAIL sends to the authorisation email; every other OTP mode sends to the phone.
  const std::string& sentTo =
      cred.authMode == "EXPLICIT/OTP-EMAIL" ? state.authorizationEmail : state.authorizationPhone;
  SentOtp otp = sendOtpTo({cred.credentialID, "", "credentials/authorize", ""}, sentTo, body);
  // A new OTP replaces any pending one, whose requestID then stops matching.
  state.otp = otp;
  value v = successBody();
  v["responseID"] = value::string(otp.requestID);
  return jsonAnswer(v);
}

HttpResponse RsspService::authorizeOnMobile(const FixtureCredential& cred, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"numSignatures", JsonType::Integer, true},
                                     {"signAlgo", JsonType::String, true},
                                     {"documentDigests", JsonType::Object, true},
                                     {"clientInfo", JsonType::ObjectOrNull, true},
                                     {"validityPeriod", JsonType::Integer, true},
                                     {"operationMode", JsonType::String, true},
                                     {"vcEnabled", JsonType::Boolean, true},
                                     {"rpName", JsonType::String, true},
                                     {"scaIdentity", JsonType::String, true},
                                     {"notificationMessage", JsonType::String, true},
                                     {"messageCaption", JsonType::String, true},
                                     {"message", JsonType::String, true},
                                     {"profile", JsonType::String, true}});
  if (err.empty()) err = checkClientInfo(body);
  std::string digestName, hashB64;
  Bytes hash;
  if (err.empty()) err = checkDocumentDigests(body, digestName, hashB64, hash);
  // Only synchronous operation is simulated.
  if (err.empty() && body.at("operationMode").as_string() != "S")
    err = "\"operationMode\" must be \"S\"";
  if (err.empty() && body.at("validityPeriod").as_integer() <= 0)
    err = "\"validityPeriod\" must be positive";
  if (err.empty() && !signAlgoFits(body.at("signAlgo").as_string(), cred.keyType))
    err = "\"signAlgo\" does not fit the credential's key";
  const int num = integerOr(body, "numSignatures", 0);
  if (err.empty() && num != -1 && (num < 1 || num > cred.multisign))
    err = "\"numSignatures\" must be -1 or between 1 and " + std::to_string(cred.multisign);
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  if (!isMobileMode(cred.authMode))
    return errorAnswer(code::kAuthorizationMismatch,
                       "This credential is not authorised in the mobile application");

  // The lock is held from here on; waitForMobile gives it up while waiting, so control calls and
  // other requests can proceed.
  std::unique_lock<std::mutex> lock(mutex_);
  MobileRequest m;
  m.id = randomHex(8);
  m.kind = "authorize";
  m.credentialID = cred.credentialID;
  m.details = value::object();
  // Only these text fields and the hash are shown to the control interface.
  for (const char* key :
       {"scaIdentity", "rpName", "message", "messageCaption", "notificationMessage"})
    m.details[key] = body.at(key);
  m.details["hashAlgorithmOID"] = body.at("documentDigests").at("hashAlgorithmOID");
  m.details["hashes"] = value::string(hashB64);
  mobile_.push_back(m);
  mobileChanged_.notify_all();
  MobileState result = waitForMobile(lock, m.id, body.at("validityPeriod").as_integer());
  if (result == MobileState::Declined)
    return errorAnswer(code::kMobileDeclined, "The request was declined");
  if (result == MobileState::Pending)
    return errorAnswer(code::kMobileTimeout, "The request was not confirmed in time");
  // The SAD is bound to the hash the phone was shown.
  return issueSad(cred, hashB64);
}

// Waits until the request leaves Pending or `seconds` pass, releasing `lock` meanwhile, then
// removes the request and returns its final state; Pending means time ran out. Only this function
// erases entries, so the request is still in mobile_ when it is looked up again.
RsspService::MobileState RsspService::waitForMobile(std::unique_lock<std::mutex>& lock,
                                                    const std::string& id, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto find = [&]() {
    return std::find_if(mobile_.begin(), mobile_.end(),
                        [&](const MobileRequest& m) { return m.id == id; });
  };
  // The predicate ignores spurious wake-ups and notifications meant for other requests.
  mobileChanged_.wait_until(lock, deadline, [&] { return find()->state != MobileState::Pending; });
  auto it = find();
  MobileState result = it->state;
  mobile_.erase(it);
  return result;
}

// Control side: waits up to waitMs for a pending request (any one, or the one with `id`), marks it
// confirmed or declined, and wakes the waiting HTTP thread. Returns nullopt when none turns up; a
// negative waitMs is treated as 0.
std::optional<std::string> RsspService::resolveMobile(bool confirm, int waitMs,
                                                      const std::string& id) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The newest request is the one a test has just started; an older one may belong to a client
  // that gave up waiting.
  auto pending = [&]() {
    return std::find_if(mobile_.rbegin(), mobile_.rend(), [&](const MobileRequest& m) {
      return m.state == MobileState::Pending && (id.empty() || m.id == id);
    });
  };
  mobileChanged_.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                          [&] { return pending() != mobile_.rend(); });
  auto it = pending();
  if (it == mobile_.rend()) return std::nullopt;
  // The request stays in mobile_; waitForMobile removes it after reading this state.
  it->state = confirm ? MobileState::Confirmed : MobileState::Declined;
  std::string resolved = it->id;
  mobileChanged_.notify_all();
  return resolved;
}

// Resolved requests whose HTTP thread has not yet woken are left out of the list.
web::json::value RsspService::pendingMobile() {
  std::lock_guard<std::mutex> lock(mutex_);
  value list = value::array();
  size_t i = 0;
  for (const auto& m : mobile_) {
    if (m.state != MobileState::Pending) continue;
    value o = value::object();
    o["id"] = value::string(m.id);
    o["kind"] = value::string(m.kind);
    if (!m.credentialID.empty()) o["credentialID"] = value::string(m.credentialID);
    o["details"] = m.details;
    list[i++] = o;
  }
  return list;
}

// Order: body checks, the rssp-entity-name header from authorize, credential ownership, algorithm
// fit, then the SAD. The signing itself runs outside mutex_.
HttpResponse RsspService::signHash(size_t account, const HttpRequest& req, const value& body) {
  std::string err = checkKeys(body, {{"lang", JsonType::String, true},
                                     {"credentialID", JsonType::String, true},
                                     {"SAD", JsonType::String, true},
                                     {"signAlgo", JsonType::String, true},
                                     {"documentDigests", JsonType::Object, true},
                                     {"clientInfo", JsonType::ObjectOrNull, true},
                                     {"profile", JsonType::String, true}});
  if (err.empty()) err = checkClientInfo(body);
  std::string digestName, hashB64;
  Bytes hash;
  // checkDocumentDigests fills the digest name, the base64 hash compared with the SAD, and the raw
  // hash to sign.
  if (err.empty()) err = checkDocumentDigests(body, digestName, hashB64, hash);
  auto entity = req.headerValues("rssp-entity-name");
  if (err.empty() && (entity.size() != 1 || entity[0] != fixture_.entityName))
    err = "one \"rssp-entity-name\" header with the value of the authorisation answer expected";
  if (!err.empty()) return errorAnswer(code::kInvalidRequest, err);
  const FixtureCredential* c = findCredential(body.at("credentialID").as_string(), account);
  if (!c) return errorAnswer(code::kCredentialNotFound, "Credential not found");
  if (!signAlgoFits(body.at("signAlgo").as_string(), c->keyType))
    return errorAnswer(code::kInvalidRequest, "\"signAlgo\" does not fit the credential's key");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sads_.find(body.at("SAD").as_string());
    if (it == sads_.end())
      return errorAnswer(code::kSadInvalid, "The SAD is unknown or was used already");
    // Copied because erasing the map entry below ends the life of the stored value.
    Sad sad = it->second;
    if (sad.credentialID != c->credentialID)
      return errorAnswer(code::kSadInvalid, "The SAD belongs to another credential");
    if (!sad.boundHash.empty() && sad.boundHash != hashB64)
      return errorAnswer(code::kSadInvalid, "The SAD was given for another hash");
    // Erased before the expiry check and before signing, so an expired SAD and one whose signing
    // fails are both spent.
    sads_.erase(it);  // one SAD, one signature
    if (Clock::now() >= sad.expires) return errorAnswer(code::kSadInvalid, "The SAD has expired");
  }
  Bytes signature;
  if (!signDigest(material_.credentials.at(c->credentialID).key.get(), digestName, hash, signature))
    return errorAnswer(code::kInvalidRequest, "The hash could not be signed");
  value sigs = value::array();
  sigs[0] = value::string(base64Encode(signature));
  value v = successBody();
  v["signatures"] = sigs;
  return jsonAnswer(v);
}

// Records a new OTP for lastOtp and returns it. A given requestID is reused; otherwise a new
// 32-hex one is made. Expiry is otpValiditySeconds from now.
SentOtp RsspService::sendOtpTo(const OtpQuery& who, const std::string& sentTo, const value& body,
                               const std::string& requestID) {
  SentOtp otp;
  otp.credentialID = who.credentialID;
  otp.user = who.user;
  otp.purpose = who.purpose;
  otp.target = who.target;
  otp.sentTo = sentTo;
  otp.otp = newOtpCode();
  otp.requestID = requestID.empty() ? randomHex(16) : requestID;
  otp.subject =
      body.has_field("notificationSubject") ? body.at("notificationSubject").as_string() : "";
  otp.message =
      body.has_field("notificationTemplate") ? body.at("notificationTemplate").as_string() : "";
  otp.expires = Clock::now() + std::chrono::seconds(fixture_.otpValiditySeconds);
  // A long demo run keeps the newest ones only.
  if (sentOtps_.size() >= 1000) sentOtps_.erase(sentOtps_.begin(), sentOtps_.begin() + 500);
  sentOtps_.push_back(otp);
  // Wakes lastOtp callers that wait for a matching OTP.
  otpSent_.notify_all();
  return otp;
}

// Empty query fields match anything. The newest match is returned, waiting up to waitMs for one to
// be sent if none exists yet; a negative waitMs is treated as 0.
std::optional<SentOtp> RsspService::lastOtp(const OtpQuery& q, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto matches = [](const std::string& wanted, const std::string& have) {
    return wanted.empty() || wanted == have;
  };
  auto newest = [&]() {
    return std::find_if(sentOtps_.rbegin(), sentOtps_.rend(), [&](const SentOtp& otp) {
      return matches(q.credentialID, otp.credentialID) && matches(q.user, otp.user) &&
             matches(q.purpose, otp.purpose) && matches(q.target, otp.target);
    });
  };
  otpSent_.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMs)),
                    [&] { return newest() != sentOtps_.rend(); });
  auto it = newest();
  if (it == sentOtps_.rend()) return std::nullopt;
  return *it;
}

// Setting a PIN also refills the wrong-try counter and clears any block; returns false for an
// unknown ID.
bool RsspService::setPin(const std::string& credentialID, const std::string& pin) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = credentials_.find(credentialID);
  if (it == credentials_.end()) return false;
  it->second.pin = pin;
  it->second.attemptsLeft = fixture_.maxAttempts;
  it->second.lockedUntil = {};
  return true;
}

// Sets every access token's expiry to now, so checkBearer's >= test refuses each one at once;
// refresh tokens are untouched.
void RsspService::expireAccessTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& t : accessTokens_) t.second.expires = Clock::now();
}

}  // namespace rsspsim
