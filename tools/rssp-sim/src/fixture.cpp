#include "fixture.h"

#include <cpprest/json.h>

namespace rsspsim {
namespace {

using web::json::value;

FixtureCredential credential(const std::string& id, const std::string& mode, KeyType type, const std::string& pin,
                             const std::string& cn) {
  FixtureCredential c;
  c.credentialID = id;
  c.authMode = mode;
  c.keyType = type;
  c.pin = pin;
  c.commonName = cn;
  c.authorizationEmail = "an.nguyen@example.test";
  c.authorizationPhone = "+84900000001";
  return c;
}

bool readString(const value& obj, const char* key, std::string& out, bool required, std::string& error) {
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

}  // namespace

Fixture demoFixture() {
  Fixture f;
  f.account.user = "demo";
  f.account.password = "Demo#2026";
  f.account.fullName = "Nguyen Van An";
  f.account.email = "an.nguyen@example.test";
  f.account.phone = "+84900000001";
  const std::string name = "Nguyen Van An";
  f.credentials = {
      credential("demo-rsa-pin", "EXPLICIT/PIN", KeyType::Rsa2048, "111111", name + " (RSA PIN)"),
      credential("demo-rsa-otp-sms", "EXPLICIT/OTP-SMS", KeyType::Rsa2048, "", name + " (RSA OTP-SMS)"),
      credential("demo-rsa-zeq", "IMPLICIT/ZEQ", KeyType::Rsa2048, "", name + " (RSA mobile app)"),
      credential("demo-rsa-carvex", "IMPLICIT/CARVEX", KeyType::Rsa2048, "444444", name + " (RSA CARVEX)"),
      credential("demo-p256-pin", "EXPLICIT/PIN", KeyType::EcP256, "222222", name + " (P-256 PIN)"),
      credential("demo-p256-otp-email", "EXPLICIT/OTP-EMAIL", KeyType::EcP256, "", name + " (P-256 OTP-EMAIL)"),
      credential("demo-p256-bip", "IMPLICIT/BIP-CATTP", KeyType::EcP256, "", name + " (P-256 mobile app)"),
      credential("demo-p384-pin", "EXPLICIT/PIN", KeyType::EcP384, "333333", name + " (P-384 PIN)"),
      credential("demo-p384-otp-sms", "EXPLICIT/OTP-SMS", KeyType::EcP384, "", name + " (P-384 OTP-SMS)"),
      credential("demo-p384-zeq", "IMPLICIT/ZEQ", KeyType::EcP384, "", name + " (P-384 mobile app)"),
  };
  return f;
}

bool isMobileMode(const std::string& m) { return m == "IMPLICIT/ZEQ" || m == "IMPLICIT/BIP-CATTP"; }
bool isOtpMode(const std::string& m) { return m == "EXPLICIT/OTP-SMS" || m == "EXPLICIT/OTP-EMAIL"; }
bool isCodeMode(const std::string& m) { return m == "EXPLICIT/PIN" || m == "IMPLICIT/CARVEX"; }

std::string fixtureToJson(const Fixture& f) {
  value account = value::object(true);
  account["userType"] = value::string(f.account.userType);
  account["user"] = value::string(f.account.user);
  account["password"] = value::string(f.account.password);
  account["fullName"] = value::string(f.account.fullName);
  account["email"] = value::string(f.account.email);
  account["phone"] = value::string(f.account.phone);
  value creds = value::array();
  size_t i = 0;
  for (const auto& c : f.credentials) {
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
    creds[i++] = o;
  }
  value root = value::object(true);
  root["account"] = account;
  root["credentials"] = creds;
  root["expiresIn"] = value::number(f.expiresIn);
  root["refreshExpiresIn"] = value::number(f.refreshExpiresIn);
  root["maxAttempts"] = value::number(f.maxAttempts);
  root["lockoutSeconds"] = value::number(f.lockoutSeconds);
  root["otpValiditySeconds"] = value::number(f.otpValiditySeconds);
  root["sadValiditySeconds"] = value::number(f.sadValiditySeconds);
  root["entityName"] = value::string(f.entityName);
  return root.serialize();
}

bool fixtureFromJson(const std::string& text, Fixture& f, std::string& error) {
  value root;
  try {
    root = value::parse(text);
  } catch (const std::exception& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!root.is_object() || !root.has_object_field("account") || !root.has_array_field("credentials")) {
    error = "the fixture needs an \"account\" object and a \"credentials\" array";
    return false;
  }
  Fixture out;
  const value& a = root.at("account");
  if (!readString(a, "userType", out.account.userType, false, error) ||
      !readString(a, "user", out.account.user, true, error) ||
      !readString(a, "password", out.account.password, true, error) ||
      !readString(a, "fullName", out.account.fullName, false, error) ||
      !readString(a, "email", out.account.email, false, error) ||
      !readString(a, "phone", out.account.phone, false, error))
    return false;
  for (const auto& item : root.at("credentials").as_array()) {
    if (!item.is_object()) {
      error = "every credential must be an object";
      return false;
    }
    FixtureCredential c;
    std::string keyType;
    if (!readString(item, "credentialID", c.credentialID, true, error) ||
        !readString(item, "authMode", c.authMode, true, error) || !readString(item, "keyType", keyType, true, error) ||
        !readString(item, "pin", c.pin, false, error) || !readString(item, "commonName", c.commonName, true, error) ||
        !readString(item, "certProfile", c.certProfile, false, error) ||
        !readString(item, "certProfileDesc", c.certProfileDesc, false, error) ||
        !readString(item, "purpose", c.purpose, false, error) || !readString(item, "status", c.status, false, error) ||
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
    if (c.credentialID.empty() || c.credentialID.find_first_of("/\\. ") != std::string::npos) {
      error = "credentialID \"" + c.credentialID + "\" must be non-empty, without '/', '\\', '.' or blanks";
      return false;
    }
    for (const auto& other : out.credentials)
      if (other.credentialID == c.credentialID) {
        error = "duplicate credentialID \"" + c.credentialID + "\"";
        return false;
      }
    out.credentials.push_back(c);
  }
  if (!readInt(root, "expiresIn", out.expiresIn, error) ||
      !readInt(root, "refreshExpiresIn", out.refreshExpiresIn, error) ||
      !readInt(root, "maxAttempts", out.maxAttempts, error) ||
      !readInt(root, "lockoutSeconds", out.lockoutSeconds, error) ||
      !readInt(root, "otpValiditySeconds", out.otpValiditySeconds, error) ||
      !readInt(root, "sadValiditySeconds", out.sadValiditySeconds, error) ||
      !readString(root, "entityName", out.entityName, false, error))
    return false;
  if (out.maxAttempts < 1) {
    error = "maxAttempts must be at least 1";
    return false;
  }
  f = out;
  return true;
}

}  // namespace rsspsim
