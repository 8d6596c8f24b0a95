#pragma once
// The token configuration the manager registers for the module: one certificate item and one key
// item per stored certificate, and the removal of every configuration of the module's driver.
// No Qt: the manager hands in its notification function.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "platform/ctk/TKTokenKeychainItem.h"

namespace token_registration {

inline constexpr const char* kDriverClassID = "com.velmora.QeltManager.QeltToken";
inline constexpr const char* kTokenInstanceID = "BAF2A62594F16466B909A814AEBD6617";
// Object identifiers: certificate n → tag 0x5FC100 + n, its key → 0x5FC180 + n.
inline constexpr uint64_t kCertificateTagBase = 0x5FC100;
inline constexpr uint64_t kKeyTagBase = 0x5FC180;
// Beyond this many certificates the identifiers of certificates and keys would overlap.
inline constexpr size_t kMaxRegisteredCertificates = 128;

// Shows a text to the user (the manager's showNotification).
using NotificationSink = std::function<void(const std::optional<std::string>& text)>;

// Appends the items of `certs` in stored order: for the n-th certificate its certificate item
// (label = common name) then its key item (label = upper-case hex SHA-1 of the DER, sign and
// login only, signing constrained by "PIN"). Stops at the first certificate that cannot be made
// into items, after logging and notifying why; the items made so far stay.
void updateAvailableCertificatesInto(TKTokenKeychainItems& items,
                                     const std::vector<CertInfo>& certs,
                                     const NotificationSink& showNotification);

enum class RegistrationResult {
  registered,     // the configuration holds the items
  driverMissing,  // the module's driver is not installed beside the program
  writeFailed,    // the configuration could not be written
};

// Registers the token configuration of the driver (the fixed instance) with the items of
// `certs`, replacing the items of an earlier registration.
RegistrationResult registerTokenConfiguration(const std::vector<CertInfo>& certs,
                                              const NotificationSink& showNotification);

// Removes every token configuration of the driver (at logout and quit). Returns how many.
size_t removeTokenConfigurations();

}  // namespace token_registration
