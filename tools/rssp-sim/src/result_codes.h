// Result codes the simulated service answers with (HTTP 200, {"error": N, "errorDescription": …}).
#pragma once

namespace rsspsim::code {

constexpr int kSuccess = 0;
constexpr int kInvalidRequest = 1001;  // body not JSON, key missing or of another type, bad value
constexpr int kRelyingPartyRefused =
    1002;  // "SSL2" credential missing or not valid, wrong relyingParty
constexpr int kAccessTokenInvalid = 1003;  // Bearer token missing, unknown or expired
constexpr int kWrongCode = 1004;           // wrong PIN or OTP; remainingCounter
constexpr int kCredentialBlocked = 1005;   // too many wrong codes; tempLockoutDuration
constexpr int kCredentialNotFound = 1007;
constexpr int kSadInvalid = 1008;  // SAD unknown, used, expired or for another credential or hash
constexpr int kAuthorizationMismatch =
    1009;  // request form does not fit the auth mode; unknown requestID
constexpr int kOtpExpired = 1010;
constexpr int kMobileDeclined = 1011;
constexpr int kMobileTimeout = 1012;
constexpr int kWrongUserPassword = 3000;  // remainingCounter
constexpr int kAccountBlocked = 3002;     // tempLockoutDuration
constexpr int kRefreshTokenInvalid = 3003;
constexpr int kOwnerOtpBlocked =
    3011;  // too many wrong OTPs in an owner e-mail change; tempLockoutDuration

}  // namespace rsspsim::code
