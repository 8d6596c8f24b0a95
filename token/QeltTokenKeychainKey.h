#pragma once
// A key item that also knows its certificate's identifier and whether every use needs a fresh
// authentication. The manager registers plain TKTokenKeychainKey items; this class is kept for
// tokens that describe their keys in more detail.
#include <memory>
#include <string>

#include "platform/ctk/TKTokenKeychainItem.h"

class QeltTokenKeychainKey : public TKTokenKeychainKey {
 public:
  QeltTokenKeychainKey(SecCertificateRef certificate, TKTokenObjectID objectID,
                       std::string certificateID, bool alwaysAuthenticate);
  // nullptr when `certificate` is null.
  static std::shared_ptr<QeltTokenKeychainKey>
  initWithCertificate_objectID_certificateID_alwaysAuthenticate(SecCertificateRef certificate,
                                                                TKTokenObjectID objectID,
                                                                std::string certificateID,
                                                                bool alwaysAuthenticate);

  // The last byte of the object identifier (0 for an empty identifier).
  uint8_t keyID() const;
  // The PIV algorithm identifier: P-256 0x11, P-384 0x14, RSA-1024 0x06, RSA-2048 0x07, else 0.
  uint8_t algID() const;
  const std::string& certificateID() const { return certificateID_; }
  bool alwaysAuthenticate() const { return alwaysAuthenticate_; }

 private:
  const std::string certificateID_;
  const bool alwaysAuthenticate_;
};
