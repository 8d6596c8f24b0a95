#pragma once
// Pieces every user login shares: the "Basic" Authorization value, the mobile-app login body and
// the handling of a successful login answer.
#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

// "Basic " + base64(userType ":" user ":" password); left in request.authorization and returned.
std::string gen_basic_authorization(RsspRequest& request);
// Headers of a user login: one "Authorization" name given twice, the relying party's "SSL2"
// value then the "Basic" value (sent as one header, joined by ", "), then "User-Agent".
RestHeaders userLoginHeaders(RsspRequest& request);
// The "zeqNotification" object of every login confirmed in the mobile application: what the
// phone shows and the digest it confirms.
web::json::value gen_zeqNotification_json(const RsspRequest& request);
// The "auth/login" body of a login confirmed in the mobile application (with "zeqNotification").
web::json::value gen_loginZEQ_json(const RsspRequest& request);
// What a login confirmed in the mobile application asks the phone to confirm: the SHA-256 digest
// of a fresh random text, sent as "hashes", and the verification code shown on the computer.
struct MobileConfirmation {
  std::vector<uint8_t> digest;   // 32 bytes
  std::string hashes;            // base64 of the digest
  std::string hashAlgorithmOID;  // SHA-256
  std::string verificationCode;  // "XXXX-XXXX"
};
MobileConfirmation makeMobileConfirmation();

// The alert text of a refused login or pre-login answer: the wrong-password text with the
// attempts left (3000), the blocked text with the lockout's length (1005, 3002, 3011), else the
// service's description, which is also logged under "Error Message".
std::string refusedAnswerText(const RsspResponse& response);
// 1005, 3002 and 3011: the account or the credential is blocked for a while.
bool isTemporaryBlock(int32_t error);

// The session part of a successful login answer written into `target` (tokens, lifetime, login
// time, owner data, single sign-on flag; requireLogin cleared when the owner's session cache is
// on with a non-zero time). Everything else, tokenType included, keeps its value.
void applyLoginAnswer(ServiceInfo& target, const RsspResponse& answer, bool ssoEnabled);
// Stores the session of a successful login in `target`, saves it, then lets the application
// delegate fetch the credential list (which opens the dashboard).
void completeLogin(ServiceInfo& target, const RsspResponse& answer, bool ssoEnabled);
