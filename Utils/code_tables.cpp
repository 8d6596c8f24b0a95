/*
 * Fixed lookups that map interface indexes, stored auth-mode strings, digest lengths and cache
 * durations to the codes or names used elsewhere, plus a short fingerprint of data.
 */
#include "Utils/code_tables.h"

#include <cstdio>
#include <exception>

#include "Utils/logging.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/log.h"

// Indexes 1 to 5 are named. Any other value, including 0 or a negative one, gives "USERNAME".
std::string getUserType(intptr_t index) {
  switch (index) {
    case 1:
      return "PERSONAL-ID";
    case 2:
      return "PASSPORT-ID";
    case 3:
      return "CITIZEN-IDENTITY-CARD";
    case 4:
      return "BUDGET-CODE";
    case 5:
      return "TAX-CODE";
    default:
      return "USERNAME";
  }
}

// Matching is exact and case-sensitive.
int32_t getAuthMode(const std::string& authMode) {
  if (authMode == "EXPLICIT/PIN") return 4;
  if (authMode == "EXPLICIT/OTP-SMS") return 1;
  if (authMode == "EXPLICIT/OTP-EMAIL") return 2;
  if (authMode == "IMPLICIT/CARVEX") return 3;
  if (authMode == "IMPLICIT/ZEQ") return 6;
  if (authMode == "IMPLICIT/BIP-CATTP") return 7;
  // An unknown mode is logged and mapped to 4, the same code as "EXPLICIT/PIN".
  showErr("getAuthMode", "Not supoort authMode: " + authMode + ". Use PassPhrase as default");
  return 4;
}

// The digest length is in bytes. Any length other than 32, 48 or 64 (for example 20) keeps the
// SHA-1 default, and the chosen name is logged on every call.
std::string get_algHashOID(int32_t digestLength) {
  const char* name = "SHA-1";
  const char* oid = "1.3.14.3.2.26";
  switch (digestLength) {
    case 32:
      name = "SHA-256";
      oid = "2.16.840.1.101.3.4.2.1";
      break;
    case 48:
      name = "SHA-384";
      oid = "2.16.840.1.101.3.4.2.2";
      break;
    case 64:
      name = "SHA-512";
      oid = "2.16.840.1.101.3.4.2.3";
      break;
    default:
      break;
  }
  foundation::writeSystemLog(std::string("[QeltToken] - {algHash} ") + name);
  return oid;
}

std::string genDTBS_R(const unsigned char* data, unsigned int length) {
  if (data == nullptr || length == 0) return {};
  try {
    const std::vector<uint8_t> d = crypto::sha256(data, length);
    // Holds the nine characters of "XXXX-XXXX" plus the terminating NUL.
    char code[10];
    // Uses the first two and last two digest bytes. For example, bytes AB 01 … 7F FF give
    // "AB01-7FFF".
    std::snprintf(code, sizeof code, "%02X%02X-%02X%02X", d[0], d[1], d[30], d[31]);
    return code;
  } catch (const std::exception& e) {
    showErr("exception", e.what());
    return {};
  }
}

// The listed values are whole durations in minutes: 1440 is one day and 525600 is 365 days. -1
// gives 7, and any unlisted value gives 0.
int getOptCache(int32_t minutes) {
  switch (minutes) {
    case 1440:
      return 1;
    case 10080:
      return 2;
    case 43200:
      return 3;
    case 129600:
      return 4;
    case 259200:
      return 5;
    case 525600:
      return 6;
    case -1:
      return 7;
    default:
      return 0;
  }
}
