// The accounts and credentials the simulated service holds, and its tunable limits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pki.h"

namespace rsspsim {

struct FixtureCredential {
  std::string credentialID;
  std::string
      authMode;  // "EXPLICIT/PIN", "EXPLICIT/OTP-SMS", "EXPLICIT/OTP-EMAIL", "IMPLICIT/ZEQ", ...
  KeyType keyType = KeyType::Rsa2048;
  std::string pin;
  std::string commonName;
  std::string certProfile = "PERS.1Y";
  std::string certProfileDesc = "Personal signing certificate, one year";
  std::string purpose = "SIGNATURE";
  std::string status = "GOOD";
  int SCAL = 1;
  int multisign = 1;
  int remainingSigningCounter = -1;
  int version = 1;
  std::string authorizationEmail;
  std::string authorizationPhone;
  size_t account = 0;  // index of the holding account in Fixture::accounts
};

struct FixtureAccount {
  std::string userType = "USERNAME";
  std::string user;
  std::string password;
  std::string fullName;
  std::string email;
  std::string phone;
  std::string twoFactorMethod = "NONE";  // "NONE": password; "ZEQ": password, then the mobile app
  // What auth/preLogin and auth/getTwoFactorMethod answer as the method, when it should differ
  // from the login method above (any text, "" and unknown ones included); unset: the login method.
  std::optional<std::string> preLoginMethod, getTwoFactorMethodAnswer;
  // Single sign-on through the simulated identity provider: auth/preLogin answers ssoEnabled and
  // the provider's settings; the provider signs the user in with `password`.
  bool sso = false;
  std::string ssoClientId = "qeltkit-sim-client";
  std::string ssoClientSecret;  // empty: the client leaves the code exchange to the service
  std::string ssoScope = "openid profile";
};

struct Fixture {
  std::vector<FixtureAccount> accounts;
  std::vector<FixtureCredential> credentials;  // of every account; `account` names the holder
  int expiresIn = 3600;                        // access-token life in seconds
  int refreshExpiresIn = 86400;                // refresh-token life in seconds
  int maxAttempts = 3;       // wrong codes (or passwords) before a temporary block
  int lockoutSeconds = 300;  // length of that block
  int otpValiditySeconds = 300;
  int sadValiditySeconds = 300;
  std::string entityName = "qeltkit-sim-rssp";  // "rssp-entity-name" answer header
};

Fixture demoFixture();
bool isMobileMode(const std::string& authMode);  // ZEQ, BIP-CATTP
bool isOtpMode(const std::string& authMode);     // OTP-SMS, OTP-EMAIL
bool isCodeMode(const std::string& authMode);    // PIN, CARVEX

// The index of the account with this user type and user name, or -1.
int findAccount(const Fixture& fixture, const std::string& userType, const std::string& user);

// JSON form (documented in README.md): an "accounts" array whose accounts hold their
// "credentials", or the older single "account" object beside a top-level "credentials" array.
// Reading fails with a message on a missing key, a bad type or a value out of range.
std::string fixtureToJson(const Fixture& fixture);
bool fixtureFromJson(const std::string& text, Fixture& fixture, std::string& error);

}  // namespace rsspsim
