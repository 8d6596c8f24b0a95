/*
 * Builds the simulator's fixture of accounts and credentials: a built-in demo set or one parsed
 * from JSON, and writes a fixture back as JSON in the "accounts" shape the parser accepts. The
 * small readers leave a field at its default when an optional key is absent. On the first bad key
 * they put a message in `error` and return false. fixtureFromJson fills a local Fixture and hands
 * it over only after every check passes. Credentials sit in one flat list and name their owner by
 * index into the account list. Free functions sort authMode strings into mobile, OTP and code
 * modes.
 */
#include "fixture.h"

#include <cpprest/json.h>

namespace rsspsim {
namespace {

using web::json::value;

// A credential of the account at `account`, its common name the owner's name and `kind`.
void addCredential(Fixture& f, size_t account, const std::string& id, const std::string& mode,
                   KeyType type, const std::string& pin, const std::string& kind) {
  // `account` must be a valid index into f.accounts. The credential copies the owner's name,
  // e-mail and phone at this moment, and later changes to the account do not reach it.
  const FixtureAccount& holder = f.accounts[account];
  FixtureCredential c;
  c.credentialID = id;
  c.authMode = mode;
  c.keyType = type;
  c.pin = pin;
  // The common name is the owner's fullName followed by the kind in parentheses, for example "…
  // (RSA PIN)".
  c.commonName = holder.fullName + " (" + kind + ")";
  c.authorizationEmail = holder.email;
  c.authorizationPhone = holder.phone;
  c.account = account;
  f.credentials.push_back(c);
}

// An absent key is accepted only when it is optional, and `out` keeps its value then. An absent
// required key, or a present non-string, sets `error` and returns false.
bool readString(const value& obj, const char* key, std::string& out, bool required,
                std::string& error) {
  if (!obj.has_field(key)) {
    if (required) error = std::string("missing string \"") + key + "\"";
    return !required;
  }
  const value& v = obj.at(key);
  if (!v.is_string()) {
    error = std::string("\"") + key + "\" must be a string";
    return false;
  }
  out = v.as_string();
  return true;
}

// An absent key is accepted and leaves `out` at its default. A present value must be a JSON
// integer; 3.0 or "3" is refused.
bool readInt(const value& obj, const char* key, int& out, std::string& error) {
  if (!obj.has_field(key)) return true;
  const value& v = obj.at(key);
  if (!v.is_integer()) {
    error = std::string("\"") + key + "\" must be an integer";
    return false;
  }
  out = v.as_integer();
  return true;
}

// A key that may be absent; when present it must be a string.
bool readOptionalString(const value& obj, const char* key, std::optional<std::string>& out,
                        std::string& error) {
  if (!obj.has_field(key)) return true;
  std::string text;
  // The key is known to be present here, so required=true only adds the string check.
  if (!readString(obj, key, text, true, error)) return false;
  out = text;
  return true;
}

FixtureAccount account(const std::string& user, const std::string& password,
                       const std::string& fullName, const std::string& email,
                       const std::string& phone, const std::string& twoFactorMethod) {
  FixtureAccount a;
  a.user = user;
  a.password = password;
  a.fullName = fullName;
  a.email = email;
  a.phone = phone;
  a.twoFactorMethod = twoFactorMethod;
  return a;
}

}  // namespace

// addCredential refers to accounts by position, so the account order here fixes which owner each
// credential gets. OTP and mobile-app credentials are given an empty pin.
Fixture demoFixture() {
  Fixture f;
  // The second account confirms every login in the mobile application after the password.
  f.accounts = {
      account("demo", "Demo#2026", "Nguyen Van An", "an.nguyen@example.test", "+84900000001",
              "NONE"),
      account("demo2", "Demo2#2026", "Tran Thi Binh", "binh.tran@example.test", "+84900000002",
              "ZEQ"),
      account("sso1", "Sso1#2026", "Le Van Cuong", "cuong.le@example.test", "+84900000003", "NONE"),
      account("sso2", "Sso2#2026", "Pham Thi Dung", "dung.pham@example.test", "+84900000004",
              "ZEQ")};
  // The last two sign in at the identity provider; the second then confirms in the mobile app.
  f.accounts[2].sso = f.accounts[3].sso = true;
  // Account 0 gets ten credentials across RSA-2048, P-256 and P-384 and the PIN, OTP, mobile-app
  // and CARVEX modes. The other accounts get one PIN credential each.
  addCredential(f, 0, "demo-rsa-pin", "EXPLICIT/PIN", KeyType::Rsa2048, "111111", "RSA PIN");
  addCredential(f, 0, "demo-rsa-otp-sms", "EXPLICIT/OTP-SMS", KeyType::Rsa2048, "", "RSA OTP-SMS");
  addCredential(f, 0, "demo-rsa-zeq", "IMPLICIT/ZEQ", KeyType::Rsa2048, "", "RSA mobile app");
  addCredential(f, 0, "demo-rsa-carvex", "IMPLICIT/CARVEX", KeyType::Rsa2048, "444444",
                "RSA CARVEX");
  addCredential(f, 0, "demo-p256-pin", "EXPLICIT/PIN", KeyType::EcP256, "222222", "P-256 PIN");
  addCredential(f, 0, "demo-p256-otp-email", "EXPLICIT/OTP-EMAIL", KeyType::EcP256, "",
                "P-256 OTP-EMAIL");
  addCredential(f, 0, "demo-p256-bip", "IMPLICIT/BIP-CATTP", KeyType::EcP256, "",
                "P-256 mobile app");
  addCredential(f, 0, "demo-p384-pin", "EXPLICIT/PIN", KeyType::EcP384, "333333", "P-384 PIN");
  addCredential(f, 0, "demo-p384-otp-sms", "EXPLICIT/OTP-SMS", KeyType::EcP384, "",
                "P-384 OTP-SMS");
  addCredential(f, 0, "demo-p384-zeq", "IMPLICIT/ZEQ", KeyType::EcP384, "", "P-384 mobile app");
  addCredential(f, 1, "demo2-rsa-pin", "EXPLICIT/PIN", KeyType::Rsa2048, "555555", "RSA PIN");
  addCredential(f, 2, "sso1-rsa-pin", "EXPLICIT/PIN", KeyType::Rsa2048, "666666", "RSA PIN");
  addCredential(f, 3, "sso2-rsa-pin", "EXPLICIT/PIN", KeyType::Rsa2048, "777777", "RSA PIN");
  return f;
}

// Both userType and user must match, and the first match wins. -1 means none.
int findAccount(const Fixture& f, const std::string& userType, const std::string& user) {
  for (size_t i = 0; i < f.accounts.size(); ++i)
    if (f.accounts[i].userType == userType && f.accounts[i].user == user)
      return static_cast<int>(i);
  return -1;
}

bool isMobileMode(const std::string& m) { return m == "IMPLICIT/ZEQ" || m == "IMPLICIT/BIP-CATTP"; }
bool isOtpMode(const std::string& m) {
  return m == "EXPLICIT/OTP-SMS" || m == "EXPLICIT/OTP-EMAIL";
}
bool isCodeMode(const std::string& m) { return m == "EXPLICIT/PIN" || m == "IMPLICIT/CARVEX"; }

namespace {

// object(true) keeps the members in insertion order, so the JSON lists them as written here.
value credentialToJson(const FixtureCredential& c) {
  value o = value::object(true);
  o["credentialID"] = value::string(c.credentialID);
  o["authMode"] = value::string(c.authMode);
  o["keyType"] = value::string(keyTypeName(c.keyType));
  o["pin"] = value::string(c.pin);
  o["commonName"] = value::string(c.commonName);
  o["certProfile"] = value::string(c.certProfile);
  o["certProfileDesc"] = value::string(c.certProfileDesc);
  o["purpose"] = value::string(c.purpose);
  o["status"] = value::string(c.status);
  o["SCAL"] = value::number(c.SCAL);
  o["multisign"] = value::number(c.multisign);
  o["remainingSigningCounter"] = value::number(c.remainingSigningCounter);
  o["version"] = value::number(c.version);
  o["authorizationEmail"] = value::string(c.authorizationEmail);
  o["authorizationPhone"] = value::string(c.authorizationPhone);
  return o;
}

}  // namespace

// The credentials of each account are gathered by scanning the whole flat list for its index.
// preLoginMethod and getTwoFactorMethodAnswer are written only when set, and "sso" only when the
// flag is on.
std::string fixtureToJson(const Fixture& f) {
  value accounts = value::array();
  for (size_t i = 0; i < f.accounts.size(); ++i) {
    const FixtureAccount& a = f.accounts[i];
    value account = value::object(true);
    account["userType"] = value::string(a.userType);
    account["user"] = value::string(a.user);
    account["password"] = value::string(a.password);
    account["fullName"] = value::string(a.fullName);
    account["email"] = value::string(a.email);
    account["phone"] = value::string(a.phone);
    account["twoFactorMethod"] = value::string(a.twoFactorMethod);
    if (a.preLoginMethod) account["preLoginMethod"] = value::string(*a.preLoginMethod);
    if (a.getTwoFactorMethodAnswer)
      account["getTwoFactorMethodAnswer"] = value::string(*a.getTwoFactorMethodAnswer);
    if (a.sso) {
      value sso = value::object(true);
      sso["clientId"] = value::string(a.ssoClientId);
      sso["clientSecret"] = value::string(a.ssoClientSecret);
      sso["scope"] = value::string(a.ssoScope);
      account["sso"] = sso;
    }
    value creds = value::array();
    size_t n = 0;
    // Writing at index n grows the JSON array one element at a time.
    for (const auto& c : f.credentials)
      if (c.account == i) creds[n++] = credentialToJson(c);
    account["credentials"] = creds;
    accounts[i] = account;
  }
  value root = value::object(true);
  root["accounts"] = accounts;
  root["expiresIn"] = value::number(f.expiresIn);
  root["refreshExpiresIn"] = value::number(f.refreshExpiresIn);
  root["maxAttempts"] = value::number(f.maxAttempts);
  root["lockoutSeconds"] = value::number(f.lockoutSeconds);
  root["otpValiditySeconds"] = value::number(f.otpValiditySeconds);
  root["sadValiditySeconds"] = value::number(f.sadValiditySeconds);
  root["entityName"] = value::string(f.entityName);
  return root.serialize();
}

namespace {

bool readAccount(const value& a, FixtureAccount& out, std::string& error) {
  if (!a.is_object()) {
    error = "every account must be an object";
    return false;
  }
  // user and password are required. The other strings are optional, and the two optional answers
  // stay unset when absent.
  if (!readString(a, "userType", out.userType, false, error) ||
      !readString(a, "user", out.user, true, error) ||
      !readString(a, "password", out.password, true, error) ||
      !readString(a, "fullName", out.fullName, false, error) ||
      !readString(a, "email", out.email, false, error) ||
      !readString(a, "phone", out.phone, false, error) ||
      !readString(a, "twoFactorMethod", out.twoFactorMethod, false, error) ||
      !readOptionalString(a, "preLoginMethod", out.preLoginMethod, error) ||
      !readOptionalString(a, "getTwoFactorMethodAnswer", out.getTwoFactorMethodAnswer, error))
    return false;
  if (a.has_field("sso")) {
    const value& sso = a.at("sso");
    if (!sso.is_object()) {
      error = "account \"" + out.user + "\": \"sso\" must be an object";
      return false;
    }
    // Any "sso" object, even an empty one, marks the account for sign-in at the identity provider.
    out.sso = true;
    if (!readString(sso, "clientId", out.ssoClientId, false, error) ||
        !readString(sso, "clientSecret", out.ssoClientSecret, false, error) ||
        !readString(sso, "scope", out.ssoScope, false, error))
      return false;
  }
  // Checked after reading, so an absent key is judged by the value twoFactorMethod held before
  // reading.
  if (out.twoFactorMethod != "NONE" && out.twoFactorMethod != "ZEQ") {
    error = "account \"" + out.user + "\": twoFactorMethod must be \"NONE\" or \"ZEQ\"";
    return false;
  }
  return true;
}

// `list` must already be a JSON array, since as_array throws otherwise. Both callers check this
// first. Credentials are appended to out.credentials as they are read, and each one is tagged with
// `account`.
bool readCredentials(const value& list, size_t account, Fixture& out, std::string& error) {
  for (const auto& item : list.as_array()) {
    if (!item.is_object()) {
      error = "every credential must be an object";
      return false;
    }
    FixtureCredential c;
    c.account = account;
    std::string keyType;
    if (!readString(item, "credentialID", c.credentialID, true, error) ||
        !readString(item, "authMode", c.authMode, true, error) ||
        !readString(item, "keyType", keyType, true, error) ||
        !readString(item, "pin", c.pin, false, error) ||
        !readString(item, "commonName", c.commonName, true, error) ||
        !readString(item, "certProfile", c.certProfile, false, error) ||
        !readString(item, "certProfileDesc", c.certProfileDesc, false, error) ||
        !readString(item, "purpose", c.purpose, false, error) ||
        !readString(item, "status", c.status, false, error) ||
        !readInt(item, "SCAL", c.SCAL, error) || !readInt(item, "multisign", c.multisign, error) ||
        !readInt(item, "remainingSigningCounter", c.remainingSigningCounter, error) ||
        !readInt(item, "version", c.version, error) ||
        !readString(item, "authorizationEmail", c.authorizationEmail, false, error) ||
        !readString(item, "authorizationPhone", c.authorizationPhone, false, error))
      return false;
    if (!keyTypeFromName(keyType, c.keyType)) {
      error = "unknown keyType \"" + keyType + "\" (RSA-2048, EC-P256, EC-P384)";
      return false;
    }
    if (!isMobileMode(c.authMode) && !isOtpMode(c.authMode) && !isCodeMode(c.authMode)) {
      error = "unknown authMode \"" + c.authMode + "\"";
      return false;
    }
    // The ID must be non-empty and free of '/', '\\', '.' and spaces; "a.b" or "x y" is refused.
    if (c.credentialID.empty() || c.credentialID.find_first_of("/\\. ") != std::string::npos) {
      error = "credentialID \"" + c.credentialID +
              "\" must be non-empty, without '/', '\\', '.' or blanks";
      return false;
    }
    // IDs must be unique across all accounts: each one is compared with every credential read so
    // far.
    for (const auto& other : out.credentials)
      if (other.credentialID == c.credentialID) {
        error = "duplicate credentialID \"" + c.credentialID + "\"";
        return false;
      }
    out.credentials.push_back(c);
  }
  return true;
}

}  // namespace

bool fixtureFromJson(const std::string& text, Fixture& f, std::string& error) {
  value root;
  try {
    root = value::parse(text);
  } catch (const std::exception& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  // Two shapes are accepted: {"accounts": [...]} or {"account": {...}, "credentials": [...]}.
  const bool many = root.is_object() && root.has_array_field("accounts");
  const bool one =
      root.is_object() && root.has_object_field("account") && root.has_array_field("credentials");
  // Refuses neither shape, both shapes, and an "accounts" fixture carrying a stray "account" or
  // "credentials" key. {"account":{}} without "credentials" matches neither shape.
  if (many == one || (many && (root.has_field("account") || root.has_field("credentials")))) {
    error =
        "the fixture needs either an \"accounts\" array or an \"account\" object with a "
        "\"credentials\" array";
    return false;
  }
  Fixture out;
  if (one) {
    // In the single-account shape, the account is index 0 and its credentials point there.
    out.accounts.emplace_back();
    if (!readAccount(root.at("account"), out.accounts.back(), error) ||
        !readCredentials(root.at("credentials"), 0, out, error))
      return false;
  }
  if (many) {
    for (const auto& item : root.at("accounts").as_array()) {
      FixtureAccount account;
      if (!readAccount(item, account, error)) return false;
      // An account is a duplicate only when both userType and user are equal.
      if (findAccount(out, account.userType, account.user) >= 0) {
        error = "duplicate account \"" + account.userType + ":" + account.user + "\"";
        return false;
      }
      out.accounts.push_back(account);
      if (item.has_field("credentials")) {
        if (!item.at("credentials").is_array()) {
          error = "account \"" + account.user + "\": \"credentials\" must be an array";
          return false;
        }
        // The index of the account just appended, so its credentials point to it.
        if (!readCredentials(item.at("credentials"), out.accounts.size() - 1, out, error))
          return false;
      }
    }
    // An empty "accounts" array is refused.
    if (out.accounts.empty()) {
      error = "\"accounts\" must hold at least one account";
      return false;
    }
  }
  // The top-level numbers and entityName are optional, and an absent one keeps Fixture's default.
  if (!readInt(root, "expiresIn", out.expiresIn, error) ||
      !readInt(root, "refreshExpiresIn", out.refreshExpiresIn, error) ||
      !readInt(root, "maxAttempts", out.maxAttempts, error) ||
      !readInt(root, "lockoutSeconds", out.lockoutSeconds, error) ||
      !readInt(root, "otpValiditySeconds", out.otpValiditySeconds, error) ||
      !readInt(root, "sadValiditySeconds", out.sadValiditySeconds, error) ||
      !readString(root, "entityName", out.entityName, false, error))
    return false;
  // The attempt counter is reset to maxAttempts, so a value below 1 would leave no attempt at all.
  if (out.maxAttempts < 1) {
    error = "maxAttempts must be at least 1";
    return false;
  }
  // Copied only on success, so on any failure the caller's `f` is unchanged.
  f = out;
  return true;
}

}  // namespace rsspsim
