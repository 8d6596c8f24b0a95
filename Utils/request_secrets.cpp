/*
 * Finds the secrets of an outgoing request and hands each to the log masking. The Authorization
 * header is split into credentials; each is masked whole and, for Basic and SSL2, also
 * base64-decoded so that its password and signature fields are masked alone. The JSON body is
 * walked recursively, masking string values under secret keys.
 */
#include "Utils/request_secrets.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "Utils/encoding.h"
#include "platform/foundation/log_secrets.h"

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Empty pieces are kept: splitting "a::b" on ":" gives "a", "", "b", and an empty text gives one
// empty part.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// "Basic" carries userType:user:password; "SSL2" user:password:signatureValue:time:signature.
// The password is the rest of the text after its colon, as it may hold colons itself.
void maskDecodedParts(const std::string& scheme, const std::string& credential) {
  // Basic is matched in any letter case, SSL2 only exactly.
  const bool basic = strcasecmp(scheme.c_str(), "Basic") == 0;
  if (!basic && scheme != "SSL2") return;  // a bearer token is masked whole, never decoded
  const std::string text = base64_decode(credential);
  const std::vector<std::string> fields = split(text, ":");
  if (basic && fields.size() >= 3) {
    foundation::maskInLog(fields[1]);
    // For "U:alice:p:w" the password starts after 1 + 5 + 2 characters, giving "p:w" rather than
    // just "p".
    foundation::maskInLog(text.substr(fields[0].size() + fields[1].size() + 2));
  } else if (!basic && fields.size() == 5) {
    // Fields 1, 2 and 4 are the password, the signature value and the signature; an SSL2 text with
    // another field count has none of its decoded parts masked.
    for (size_t i : {1, 2, 4}) foundation::maskInLog(fields[i]);
  }
}

void maskAuthorization(const std::string& value) {
  // A user login joins its two values with ", "; no credential holds that pair.
  for (const std::string& part : split(value, ", ")) {
    const size_t blank = part.find(' ');
    // A part without a blank has no scheme and is left unmasked.
    if (blank == std::string::npos) continue;
    const std::string scheme = part.substr(0, blank);
    const std::string credential = part.substr(blank + 1);
    foundation::maskInLog(credential);
    maskDecodedParts(scheme, credential);
  }
}

void maskBodySecrets(const web::json::value& json) {
  if (json.is_object()) {
    for (const auto& field : json.as_object()) {
      // "tokenType" names a kind of token, not one.
      const bool secret =
          isSecretKey(field.first) && lower(field.first).find("type") == std::string::npos;
      if (secret && field.second.is_string())
        foundation::maskInLog(field.second.as_string());
      else
        maskBodySecrets(field.second);
    }
  } else if (json.is_array()) {
    for (const auto& element : json.as_array()) maskBodySecrets(element);
  }
}

}  // namespace

bool isSecretKey(const std::string& key) {
  const std::string k = lower(key);
  // These three short names match only the whole key; the list below matches anywhere in it, so
  // "refreshToken" and "ssoCodeChallenge" count.
  if (k == "sad" || k == "code" || k == "pin") return true;
  for (const char* part : {"password", "passphrase", "userpw", "token", "secret", "otp",
                           "authorizecode", "ssocode", "p12"}) {
    if (k.find(part) != std::string::npos) return true;
  }
  return false;
}

void maskRequestSecretsInLog(const std::vector<std::pair<std::string, std::string>>& headers,
                             const web::json::value& body) {
  for (const auto& [name, value] : headers)
    if (strcasecmp(name.c_str(), "Authorization") == 0) maskAuthorization(value);
  maskBodySecrets(body);
}
