/*
 * Builds certificate and key items but refuses a null certificate: the constructors throw
 * std::invalid_argument, while the create() factories return nullptr.
 */
#include "platform/ctk/TKTokenKeychainItem.h"

#include <stdexcept>

namespace {
// Called in the member initializer, so the check runs before certificate_ is stored; the base
// holding the object ID is already built by then.
SecCertificateRef required(SecCertificateRef certificate) {
  if (!certificate) throw std::invalid_argument("keychain item without a certificate");
  return certificate;
}
}  // namespace

TKTokenKeychainCertificate::TKTokenKeychainCertificate(SecCertificateRef certificate,
                                                       TKTokenObjectID objectID)
    : TKTokenKeychainItem(std::move(objectID)), certificate_(required(std::move(certificate))) {}

std::shared_ptr<TKTokenKeychainCertificate> TKTokenKeychainCertificate::create(
    SecCertificateRef certificate, TKTokenObjectID objectID) {
  // Checked here so that a null certificate gives nullptr instead of reaching the throwing
  // constructor.
  if (!certificate) return nullptr;
  return std::make_shared<TKTokenKeychainCertificate>(std::move(certificate), std::move(objectID));
}

TKTokenKeychainKey::TKTokenKeychainKey(SecCertificateRef certificate, TKTokenObjectID objectID)
    : TKTokenKeychainItem(std::move(objectID)), certificate_(required(std::move(certificate))) {}

std::shared_ptr<TKTokenKeychainKey> TKTokenKeychainKey::create(SecCertificateRef certificate,
                                                               TKTokenObjectID objectID) {
  if (!certificate) return nullptr;
  return std::make_shared<TKTokenKeychainKey>(std::move(certificate), std::move(objectID));
}
