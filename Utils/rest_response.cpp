/*
 * Copies a service answer's JSON into the plain response records. Every reader looks a key up only
 * in an object and copies it only when its JSON type matches, so an absent or mistyped key leaves
 * the record's value as it was, such as error 3255. Nested objects go to their own record's
 * parser, and string arrays are appended element by element. The last two functions pick the text
 * a person sees for an errorDescription, falling back to the localised text of the default key.
 */
#include "Utils/rest_response.h"

#include "Utils/logging.h"
#include "platform/foundation/strings.h"

namespace {

using web::json::value;

// The pointer points into json and is valid only while json lives; an array or null input gives
// nullptr, so every reader skips it.
const value* member(const value& json, const char* key) {
  if (!json.is_object() || !json.has_field(key)) return nullptr;
  return &json.at(key);
}

void readText(const value& json, const char* key, std::string& target) {
  if (const value* v = member(json, key); v && v->is_string()) target = v->as_string();
}

// An integer is a number written without fraction or exponent.
void readInt(const value& json, const char* key, int32_t& target) {
  if (const value* v = member(json, key); v && v->is_integer()) target = v->as_integer();
}

void readBool(const value& json, const char* key, bool& target) {
  // Only a JSON true or false is taken; a string "true" or the number 1 leaves the target
  // unchanged.
  if (const value* v = member(json, key); v && v->is_boolean()) target = v->as_bool();
}

const value* readArray(const value& json, const char* key) {
  const value* v = member(json, key);
  return v && v->is_array() ? v : nullptr;
}

const value* readObject(const value& json, const char* key) {
  const value* v = member(json, key);
  return v && v->is_object() ? v : nullptr;
}

// as_string() throws json_exception for any element that is not a string.
void appendTexts(const value& array, std::vector<std::string>& target) {
  // Appends without clearing; if an element throws, the elements before it have already been
  // appended.
  for (const value& element : array.as_array()) target.push_back(element.as_string());
}

}  // namespace

// A non-object element keeps every default, so its entry has multisign 1 and
// remainingSigningCounter -1.
void parse_credential_json(Credential& credential, const web::json::value& json) {
  readText(json, "issuerDN", credential.issuerDN);
  readText(json, "purpose", credential.purpose);
  readText(json, "serialNumber", credential.serialNumber);
  readText(json, "subjectDN", credential.subjectDN);
  readText(json, "credentialID", credential.credentialID);
  readText(json, "validFrom", credential.validFrom);
  readText(json, "validTo", credential.validTo);
  readInt(json, "multisign", credential.multisign);
  readInt(json, "remainingSigningCounter", credential.remainingSigningCounter);
  readInt(json, "version", credential.version);
}

void parse_credentials_json(std::vector<Credential>& credentials, const web::json::value& json) {
  // Cleared first, so a non-array input leaves an empty list rather than the old entries.
  credentials.clear();
  if (!json.is_array()) return;
  for (const value& element : json.as_array()) {
    Credential credential;
    parse_credential_json(credential, element);
    credentials.push_back(std::move(credential));
  }
}

void parse_certProfile_json(CertProfile& profile, const web::json::value& json) {
  readText(json, "description", profile.description);
  readText(json, "name", profile.name);
}

void parse_cert_json(RsspCert& cert, const web::json::value& json) {
  if (const value* profile = readObject(json, "certificateProfile")) {
    parse_certProfile_json(cert.certificateProfile, *profile);
  }
  readText(json, "issuerDN", cert.issuerDN);
  // The certificates are appended to whatever the record already holds.
  if (const value* certificates = readArray(json, "certificates")) {
    appendTexts(*certificates, cert.certificates);
  }
  readText(json, "purpose", cert.purpose);
  readText(json, "serialNumber", cert.serialNumber);
  readText(json, "status", cert.status);
  readText(json, "subjectDN", cert.subjectDN);
  readText(json, "thumbprint", cert.thumbprint);
  readText(json, "credentialID", cert.credentialID);
  readText(json, "validFrom", cert.validFrom);
  readText(json, "validTo", cert.validTo);
  readInt(json, "version", cert.version);
}

void parse_ownerInfo_json(OwnerInfo& owner, const web::json::value& json) {
  readText(json, "email", owner.email);
  readText(json, "fullName", owner.fullName);
  readText(json, "oauth2", owner.oauth2);
  readText(json, "phone", owner.phone);
}

void parse_sso_json(SsoConfig& sso, const web::json::value& json) {
  readText(json, "authUrl", sso.authUrl);
  readText(json, "tokenUrl", sso.tokenUrl);
  readText(json, "clientId", sso.clientId);
  readText(json, "clientSecret", sso.clientSecret);
  // Read as text: a JSON boolean here is skipped and the member stays as it was.
  readText(json, "directEnabled", sso.directEnabled);
  readText(json, "accessType", sso.accessType);
  readText(json, "accountId", sso.accountId);
  readText(json, "redirectUri", sso.redirectUri);
}

void parse_response_json(RsspResponse& response, const web::json::value& json) {
  // A non-object answer leaves the whole record untouched, so a fresh record keeps error 3255 and
  // "_UNKNOW_".
  if (!json.is_object()) return;
  readInt(json, "error", response.error);
  readText(json, "errorDescription", response.errorDescription);
  readText(json, "responseID", response.responseID);
  readText(json, "accessToken", response.accessToken);
  readText(json, "refreshToken", response.refreshToken);
  readInt(json, "expiresIn", response.expiresIn);
  readInt(json, "remainingCounter", response.remainingCounter);
  readInt(json, "tempLockoutDuration", response.tempLockoutDuration);
  if (const value* owner = readObject(json, "ownerInfo")) {
    parse_ownerInfo_json(response.ownerInfo, *owner);
  }
  // Only an array replaces the list; parse_credentials_json clears it first.
  if (const value* certs = readArray(json, "certs")) parse_credentials_json(response.certs, *certs);
  if (const value* cert = readObject(json, "cert")) parse_cert_json(response.cert, *cert);
  readInt(json, "SCAL", response.SCAL);
  readText(json, "authMode", response.authMode);
  if (const value* modes = readArray(json, "authModes")) {
    // Cleared before appending, so the modes read replace any held before; "signatures" below is
    // appended without clearing.
    response.authModes.clear();
    appendTexts(*modes, response.authModes);
  }
  readText(json, "sharedMode", response.sharedMode);
  readInt(json, "multisign", response.multisign);
  readText(json, "createdRP", response.createdRP);
  readInt(json, "remainingSigningCounter", response.remainingSigningCounter);
  readText(json, "authorizationEmail", response.authorizationEmail);
  readText(json, "authorizationPhone", response.authorizationPhone);
  readText(json, "twoFactorMethod", response.twoFactorMethod);
  readText(json, "SAD", response.SAD);
  if (const value* signatures = readArray(json, "signatures")) {
    appendTexts(*signatures, response.signatures);
  }
  if (const value* sso = readObject(json, "sso")) parse_sso_json(response.sso, *sso);
  readText(json, "codeChallenge", response.codeChallenge);
  readText(json, "codeChallengeMethod", response.codeChallengeMethod);
  readText(json, "state", response.state);
  readText(json, "scope", response.scope);
  readBool(json, "ssoEnabled", response.ssoEnabled);
  readText(json, "qrCode", response.qrCode);
  readText(json, "qrCodeUUID", response.qrCodeUUID);
}

// Compares with a fresh record's default, so it follows the header's value. "Invalid OTP" comes
// back unchanged; "_UNKNOW_" becomes its localised text, or stays "_UNKNOW_" when the string table
// has no entry.
std::string shownErrorDescription(const std::string& errorDescription) {
  const std::string unread = RsspResponse().errorDescription;
  if (errorDescription != unread) return errorDescription;
  const std::string text = foundation::localizedString(unread);
  return text.empty() ? errorDescription : text;  // string tables without the key
}

std::string loggedErrorDescription(const std::string& errorDescription) {
  // The raw description is logged, the default key included, before it is translated for display.
  showErr("Error Message", errorDescription);
  return shownErrorDescription(errorDescription);
}
