// The account and credentials the simulated service holds, and its tunable limits.
#pragma once

#include <string>
#include <vector>

#include "pki.h"

namespace rsspsim {

struct FixtureCredential {
  std::string credentialID;
  std::string authMode;  // "EXPLICIT/PIN", "EXPLICIT/OTP-SMS", "EXPLICIT/OTP-EMAIL", "IMPLICIT/ZEQ", ...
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
};

struct FixtureAccount {
  std::string userType = "USERNAME";
  std::string user;
  std::string password;
  std::string fullName;
  std::string email;
  std::string phone;
};

struct Fixture {
  FixtureAccount account;
  std::vector<FixtureCredential> credentials;
  int expiresIn = 3600;          // access-token life in seconds
  int refreshExpiresIn = 86400;  // refresh-token life in seconds
  int maxAttempts = 3;           // wrong codes (or passwords) before a temporary block
  int lockoutSeconds = 300;      // length of that block
  int otpValiditySeconds = 300;
  int sadValiditySeconds = 300;
  std::string entityName = "qeltkit-sim-rssp";  // "rssp-entity-name" answer header
};

Fixture demoFixture();
bool isMobileMode(const std::string& authMode);  // ZEQ, BIP-CATTP
bool isOtpMode(const std::string& authMode);     // OTP-SMS, OTP-EMAIL
bool isCodeMode(const std::string& authMode);    // PIN, CARVEX

// JSON form (documented in README.md). Reading fails with a message on a missing key or a bad type.
std::string fixtureToJson(const Fixture& fixture);
bool fixtureFromJson(const std::string& text, Fixture& fixture, std::string& error);

}  // namespace rsspsim
