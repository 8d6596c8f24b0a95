#pragma once
// Parameters of one call to the remote signing service: built with its defaults for every
// call, filled by the caller, turned into a body by a writer and dropped after the call.
#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <cstdint>
#include <string>

#include "Utils/config_records.h"

// The device description sent as "clientInfo"; each key is sent only when not empty.
struct ClientInfo {
  std::string iccid;
  std::string macAddr;
  std::string imei;
};

struct RsspRequest {
  std::string authorization;  // work area for the Authorization values; never sent as a key
  std::string user;
  std::string password;  // only the last field of the "Basic" value
  std::string userType = "USERNAME";
  int32_t width = 200;
  int32_t height = 200;
  std::string format = "png";
  std::string qrCodeUUID;
  std::string action = "LOGIN";
  std::string ssl2Credential;
  bool rememberMe = true;
  ClientInfo clientInfo;
  std::string profile = "rssp-119.432-v2.0";

  // Endpoint paths, relative to the service's base URL.
  std::string authLoginPath = "auth/login";
  std::string getTwoFactorMethodPath = "auth/getTwoFactorMethod";
  std::string credentialsListPath = "credentials/list";
  std::string credentialsInfoPath = "credentials/info";
  std::string ownerChangePasswordPath = "owner/changePassword";
  std::string ownerResetPasswordPath = "owner/resetPassword";
  std::string ownerChangeEmailPath = "owner/changeEmail";
  std::string authRevokePath = "auth/revoke";
  std::string signHashPath = "signatures/signHash";
  std::string changePassphrasePath = "credentials/changePassphrase";
  std::string resetPassphrasePath = "credentials/resetPassphrase";
  std::string refreshTokenPath = "auth/login";
  std::string sendOTPPath = "credentials/sendOTP";
  std::string authorizePath = "credentials/authorize";
  std::string extendTransactionPath = "credentials/extendTransaction";
  std::string credentialsChangeEmailPath = "credentials/changeEmail";
  std::string credentialsChangePhonePath = "credentials/changePhone";
  std::string preLoginPath = "auth/preLogin";
  std::string loginSSOPath = "auth/loginSSO";
  std::string qrSendRequestPath = "qrCode/sendRequest";
  std::string qrGetResultPath = "qrCode/getResult";

  std::string tokenType = "Bearer";
  std::string accessToken;
  std::string contentType = "application/json";
  std::string relyingParty = "EXTERNAL_RP";
  std::string lang = "VN";
  std::string credentialID;
  std::string certificates = "single";
  bool certInfo = true;
  std::string certificateStatus = "GOOD";
  std::string certificatePurpose = "SIGNATURE";
  std::string oldPassword;
  std::string newPassword;
  std::string ownerOtpOld;
  std::string ownerNewEmail;
  std::string ownerOtpNew;
  std::string authNewEmail;
  std::string authOtpOld;
  std::string authNewPhone;
  std::string authOtpNew;
  std::string hashAlgorithmOID = "application/sha256-binary";
  // Placeholder only: every flow that sends "hashes" sets it first.
  std::string hashes = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  std::string SAD;
  std::string signAlgo = "1.2.840.113549.1.1.1";
  int32_t SCAL = 1;  // not sent; selects "documentDigests" in the code authorisation body
  std::string oldPassphrase;
  std::string newPassphrase;
  std::string refreshToken;
  std::string notificationTemplate;
  std::string notificationSubject;
  std::string requestID;
  std::string operationMode = "S";
  int32_t validityPeriod = 300;
  bool vcEnabled = true;
  std::string scaIdentity = "Qeltkit";
  std::string notificationMessage = "Do you wish to authorize?";
  std::string messageCaption = "Qeltkit";
  std::string message = "Do you wish to authorize?";
  std::string rpName = "Microsoft Windows";
  std::string authorizeCode;
  int32_t numSignatures = 1;
  bool ssoInfo = true;
  std::string ssoTokenType;
  std::string ssoToken;
  std::string ssoCode;
  std::string ssoState;
  std::string ssoSessionName = "QELT";
  std::string redirectUri = "http://127.0.0.1:8888";
};

// "EN" for 1033, "VN" for any other language id.
void setLangFromId(RsspRequest& request, int32_t languageId);
// tokenType + " " + accessToken, left in `authorization` and returned.
std::string genAuthorizationHeader(RsspRequest& request);
// tokenType + " " + refreshToken, left in `authorization` and returned.
std::string genRefreshAuthorizationHeader(RsspRequest& request);
// Object of the non-empty members; the JSON null value when all three are empty.
web::json::value clientInfoToJson(const ClientInfo& info);

// Client configuration of every call: 360-second timeout, the server's certificate verified
// against the system store and the deployment's `service_ca_file`. Proxy settings are not applied.
web::http::client::http_client_config client_config_for_proxy(const ServiceInfo& info);
