#pragma once
// The secret values a request carries, kept out of the log for as long as its answer (or what a
// flow makes of it) may be logged.
#include <cpprest/json.h>

#include <string>
#include <utility>
#include <vector>

// Whether a body key names a secret: passwords, passphrases, PINs, OTPs, codes, SAD, tokens.
bool isSecretKey(const std::string& key);

// Hands every secret value of one request to the log's masking: each "Authorization" value's
// credential (access or refresh token, the relying party's "SSL2" credential and its password
// and signature parts, the "Basic" value and the user name and password in it) and the values
// of the body's secret keys at any depth.
void maskRequestSecretsInLog(const std::vector<std::pair<std::string, std::string>>& headers,
                             const web::json::value& body);
