/*
 * Describes a key item that carries, besides its certificate and object identifier, a certificate
 * identifier and an always-authenticate flag. It also derives from the key a one-byte key number
 * and an algorithm identifier.
 */
#include "token/QeltTokenKeychainKey.h"

QeltTokenKeychainKey::QeltTokenKeychainKey(SecCertificateRef certificate, TKTokenObjectID objectID,
                                           std::string certificateID, bool alwaysAuthenticate)
    : TKTokenKeychainKey(std::move(certificate), std::move(objectID)),
      certificateID_(std::move(certificateID)),
      alwaysAuthenticate_(alwaysAuthenticate) {}

std::shared_ptr<QeltTokenKeychainKey>
QeltTokenKeychainKey::initWithCertificate_objectID_certificateID_alwaysAuthenticate(
    SecCertificateRef certificate, TKTokenObjectID objectID, std::string certificateID,
    bool alwaysAuthenticate) {
  // The base key item is built from the certificate, so there is no item without one.
  if (!certificate) return nullptr;
  return std::make_shared<QeltTokenKeychainKey>(std::move(certificate), std::move(objectID),
                                                std::move(certificateID), alwaysAuthenticate);
}

// For an objectID of {0x01, 0x9A}, keyID is 0x9A.
uint8_t QeltTokenKeychainKey::keyID() const {
  // An identifier number's unsigned char value is its lowest byte.
  return objectID().empty() ? 0 : objectID().back();
}

uint8_t QeltTokenKeychainKey::algID() const {
  // Only the exact sizes listed match. An EC key of 521 bits or an RSA key of 4096 bits falls
  // through to 0.
  if (keyType() == kSecAttrKeyTypeECSECPrimeRandom) {
    if (keySizeInBits() == 256) return 0x11;
    if (keySizeInBits() == 384) return 0x14;
    return 0;
  }
  if (keyType() == kSecAttrKeyTypeRSA) {
    if (keySizeInBits() == 1024) return 0x06;
    if (keySizeInBits() == 2048) return 0x07;
    return 0;
  }
  return 0;
}
