#pragma once
// The token's requests to the service: authorise a credential (with a typed code, or confirmed
// in the mobile application), have an OTP sent, and sign a hash. Each loads the configuration
// file itself, waits for its answer on the calling thread and never throws; a call that got no
// answer returns the default response (error 3255).
#include <cpprest/json.h>

#include <optional>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

using HashBytes = std::vector<unsigned char>;

// Code authorisation (PIN, passphrase or OTP); sends the pending OTP request's id, which it then
// clears.
RsspResponse authOpt(const std::string& code, const std::string& thumbprint);
// Authorisation confirmed in the mobile application; shows the waiting message meanwhile.
RsspResponse authOpt(const std::string& thumbprint, const HashBytes& hash);
// Has the service send an OTP whose message carries the hash's verification code.
RsspResponse sendOTP(const std::string& thumbprint, const HashBytes& hash);
// Signs the hash with the SAD of an earlier authorisation.
RsspResponse signOpt(const std::string& SAD, const std::string& thumbprint, const HashBytes& hash);

// The access-token refresh of a stored session (the manager at launch, the token before a
// signature): the request with the stored refresh token, its headers (the refresh value keeps the
// request's own token type, "Bearer"), and the new token stored. Only the session's three
// members change in the file; what another process stored meanwhile stays.
RsspRequest refreshRequest(const ServiceInfo& info);
RestHeaders refreshHeaders(RsspRequest& request);
void storeRefreshedAccessToken(ServiceInfo& info, const RsspResponse& response);

web::json::value genAuthorizeBody(const RsspRequest& request);
web::json::value genAuthorizeZeqBody(const RsspRequest& request);
web::json::value genSendOTPBody(const RsspRequest& request);
web::json::value genSignHashBody(const RsspRequest& request);

// Shared start of the authorisation and OTP requests: loads the configuration into `info`,
// refreshes the access token when it is due (saving the file), and finds the stored
// certificate with exactly this thumbprint. Returns the response to give back when the
// operation must stop there, nullopt to go on.
std::optional<RsspResponse> rsspPreamble(ServiceInfo& info, CertInfo& cert,
                                         const std::string& thumbprint);
