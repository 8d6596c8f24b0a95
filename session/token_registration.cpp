/*
 * Turns stored certificates into keychain items for one token instance and registers or removes
 * them through the configuration of the module's driver. registerTokenConfiguration looks up the
 * driver, has updateAvailableCertificatesInto fill a fresh item list, and then writes that list in
 * one call. A failure while the items are built only shortens the list: the write still happens
 * with whatever was built. removeTokenConfigurations works on its own, clearing every
 * configuration the driver holds.
 */
#include "session/token_registration.h"

#include <cstdlib>

#include "Utils/code_tables.h"
#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "Utils/data_helpers.h"
#include "platform/ctk/TKBERTLVRecord.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/strings.h"
#include "platform/security/SecCertificate.h"

namespace token_registration {

namespace {

// Empty input, a non-zero result from Base64Decode or a null buffer all yield nullopt. The buffer
// is released with free on both paths; on success its bytes are first copied into the returned
// vector.
std::optional<std::vector<uint8_t>> decodeDER(const std::string& base64) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  if (base64.empty() || Base64Decode(base64.c_str(), &buffer, &length) != 0 || buffer == nullptr) {
    std::free(buffer);
    return std::nullopt;
  }
  std::vector<uint8_t> der(buffer, buffer + length);
  std::free(buffer);
  return der;
}

}  // namespace

void updateAvailableCertificatesInto(TKTokenKeychainItems& items,
                                     const std::vector<CertInfo>& certs,
                                     const NotificationSink& showNotification) {
  // Lets callers pass an empty sink. Every notification below goes through this check rather than
  // calling showNotification directly.
  auto notify = [&](const std::string& text) {
    if (showNotification) showNotification(text);
  };
  // Counts only certificates that were fully registered, so n is both the index for the object
  // tags and the number of pairs appended. For example, the third good certificate gets n = 2,
  // which gives tags 0x5FC102 and 0x5FC182.
  uint64_t n = 0;
  for (const CertInfo& info : certs) {
    // Checked before the next pair is built, so at most kMaxRegisteredCertificates pairs are
    // appended. At n = 128 the certificate tag would be 0x5FC180, which is the first key's tag.
    if (n == kMaxRegisteredCertificates) {
      showErr("updateAvailableCertificatesInto", "More than " +
                                                     std::to_string(kMaxRegisteredCertificates) +
                                                     " certificates: the rest are not registered");
      break;
    }
    getAuthMode(info.authMode);  // logs an auth mode it does not know

    // The same DER bytes make the certificate and, below, the SHA-1 digest used as the key's
    // label. A failed decode is reported as a certificate parse failure.
    const auto der = decodeDER(info.derEncode);
    SecCertificateRef certificate = der ? SecCertificateCreateWithData(*der) : nullptr;
    if (!certificate) {
      showErr("SecCertificateCreateWithData", "Error during parser certificate from certData");
      notify(foundation::localizedString("_SecCertificateCreateWithData_FAILED_"));
      break;
    }

    const std::vector<uint8_t> digest = sha1(*der);
    auto certificateItem = TKTokenKeychainCertificate::create(
        certificate, TKBERTLVRecord::dataForTag(kCertificateTagBase + n));
    if (!certificateItem) {
      showErr("TKTokenKeychainCertificate", "Error during create TKTokenKeychainCertificate");
      notify(foundation::localizedString("_TKTokenKeychainCertificate_FAILED_"));
      break;
    }

    std::string commonName;
    const OSStatus status = SecCertificateCopyCommonName(certificate, &commonName);
    if (status != errSecSuccess) {
      showErr("SecCertificateCopyCommonName", "Error during SecCertificateCopyCommonName");
      notify(foundation::formatLocalized(
          foundation::localizedString("_SecCertificateCopyCommonName_FAILED_"),
          {SecCopyErrorMessageString(status)}));
      break;
    }

    auto keyItem =
        TKTokenKeychainKey::create(certificate, TKBERTLVRecord::dataForTag(kKeyTagBase + n));
    if (!keyItem) {
      showErr("TKTokenKeychainKey", "Error during create TKTokenKeychainKey");
      notify(foundation::localizedString("_TKTokenKeychainKey_FAILED_"));
      break;
    }

    // Items are labelled and appended only after all four steps succeeded. A certificate that
    // fails part-way therefore contributes neither its certificate item nor its key item.
    certificateItem->setLabel(commonName);
    keyItem->setLabel(hexString(digest));
    keyItem->setCanSign(true);
    keyItem->setSuitableForLogin(true);
    keyItem->setCanDecrypt(false);
    keyItem->setCanPerformKeyExchange(false);
    keyItem->setConstraints({{TKTokenOperationSignData, "PIN"}});
    items.push_back(certificateItem);
    items.push_back(keyItem);
    ++n;
  }
}

RegistrationResult registerTokenConfiguration(const std::vector<CertInfo>& certs,
                                              const NotificationSink& showNotification) {
  const auto drivers = TKTokenDriverConfiguration::driverConfigurations();
  const auto driver = drivers.find(kDriverClassID);
  // A driver that is absent from the map, or mapped to a null configuration, reports driverMissing
  // and nothing is written.
  if (driver == drivers.end() || !driver->second) return RegistrationResult::driverMissing;
  TKTokenKeychainItems items;
  // Failures inside only shorten the list. The write below still happens, with an empty list when
  // no certificates were given or the first one failed.
  updateAvailableCertificatesInto(items, certs, showNotification);
  // One write with every item: the token never shows without its objects in between.
  return driver->second->addTokenConfigurationForTokenInstanceID(kTokenInstanceID, std::move(items))
             ? RegistrationResult::registered
             : RegistrationResult::writeFailed;
}

size_t removeTokenConfigurations() {
  TKTokenDriverConfiguration driver(kDriverClassID);
  size_t removed = 0;
  for (const auto& [instanceID, configuration] : driver.tokenConfigurations()) {
    (void)configuration;
    // Only removals the driver reports as successful are counted. A failed removal is skipped and
    // the loop goes on with the next instance.
    if (driver.removeTokenConfigurationForTokenInstanceID(instanceID)) ++removed;
  }
  return removed;
}

}  // namespace token_registration
