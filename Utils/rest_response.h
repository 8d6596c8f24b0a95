#pragma once
// One answer of the remote signing service, whatever the endpoint. The defaults mean "nothing
// read yet": `error` 3255 with "_UNKNOW_" stands for a call that produced no answer.
#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry of the credential list.
struct Credential {
  std::string issuerDN;
  std::string purpose;
  std::string serialNumber;
  std::string subjectDN;
  std::string credentialID;
  std::string validFrom;
  std::string validTo;
  int32_t multisign = 1;
  int32_t remainingSigningCounter = -1;
  int32_t version = 0;
};

struct CertProfile {
  std::string description;
  std::string name;
};

// The "cert" object of a credential-information answer.
struct RsspCert {
  CertProfile certificateProfile;
  std::string issuerDN;
  std::vector<std::string> certificates;  // base64 DER, the credential's own certificate first
  std::string purpose;
  std::string serialNumber;
  std::string status;
  std::string subjectDN;
  std::string thumbprint;
  std::string credentialID;
  std::string validFrom;
  std::string validTo;
  int32_t version = 0;
};

struct OwnerInfo {
  std::string email;
  std::string fullName;
  std::string oauth2;
  std::string phone;
};

struct SsoConfig {
  std::string authUrl;
  std::string tokenUrl;
  std::string clientId;
  std::string clientSecret;
  std::string directEnabled;
  std::string accessType;
  std::string accountId;
  std::string redirectUri;
};

struct RsspResponse {
  int32_t error = 3255;
  std::string errorDescription = "_UNKNOW_";
  std::string responseID;
  std::string twoFactorMethod;
  std::string accessToken;
  std::string refreshToken;
  int32_t expiresIn = 0;
  int32_t remainingCounter = 0;
  int32_t tempLockoutDuration = 0;
  std::vector<Credential> certs;
  RsspCert cert;
  OwnerInfo ownerInfo;
  int32_t SCAL = 0;
  std::string authMode;
  std::vector<std::string> authModes;
  std::string createdRP;
  int32_t multisign = 0;
  std::string sharedMode;
  int32_t remainingSigningCounter = 0;
  std::string authorizationEmail;
  std::string authorizationPhone;
  std::string SAD;
  std::vector<std::string> signatures;
  SsoConfig sso;
  std::string scope;
  std::string state;
  bool ssoEnabled = false;
  std::string codeChallenge;
  std::string codeChallengeMethod;
  std::string qrCode;
  std::string qrCodeUUID;
};

// Fills the record from an answer. A key is taken only when present with its JSON type;
// anything else leaves the member as it was. A non-string element in "authModes",
// "signatures" or "certificates" throws web::json::json_exception.
void parse_response_json(RsspResponse& response, const web::json::value& json);

// The text a person is shown for an answer's errorDescription: the service's own text, or, for
// the record's default "_UNKNOW_" (no description was read), that key's localised text.
std::string shownErrorDescription(const std::string& errorDescription);
// A refused answer as the flows report it: the "Error Message" log line with the service's
// description, and the text to show the person (shownErrorDescription).
std::string loggedErrorDescription(const std::string& errorDescription);

void parse_credentials_json(std::vector<Credential>& credentials, const web::json::value& json);
void parse_credential_json(Credential& credential, const web::json::value& json);
void parse_cert_json(RsspCert& cert, const web::json::value& json);
void parse_certProfile_json(CertProfile& profile, const web::json::value& json);
void parse_ownerInfo_json(OwnerInfo& owner, const web::json::value& json);
void parse_sso_json(SsoConfig& sso, const web::json::value& json);
