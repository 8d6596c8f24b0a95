#pragma once
// The items a token publishes: certificates and the keys that belong to them. Made by the
// manager when it registers a token configuration, read back by the token and the PKCS#11 front.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/security/SecCertificate.h"

// Opaque object identifier of an item (the bytes of a BER-TLV tag here; never parsed).
using TKTokenObjectID = std::vector<uint8_t>;

enum TKTokenOperation : long {
  TKTokenOperationNone = 0,
  TKTokenOperationReadData = 1,
  TKTokenOperationSignData = 2,
  TKTokenOperationDecryptData = 3,
  TKTokenOperationPerformKeyExchange = 4,
};

// A constraint on an operation; the manager uses the text "PIN".
using TKTokenOperationConstraint = std::string;

class TKTokenKeychainItem {
 public:
  explicit TKTokenKeychainItem(TKTokenObjectID objectID) : objectID_(std::move(objectID)) {}
  virtual ~TKTokenKeychainItem() = default;

  const TKTokenObjectID& objectID() const { return objectID_; }
  // Empty when no label was set.
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  const std::map<TKTokenOperation, TKTokenOperationConstraint>& constraints() const {
    return constraints_;
  }
  void setConstraints(std::map<TKTokenOperation, TKTokenOperationConstraint> constraints) {
    constraints_ = std::move(constraints);
  }

 private:
  TKTokenObjectID objectID_;
  std::string label_;
  std::map<TKTokenOperation, TKTokenOperationConstraint> constraints_;
};

class TKTokenKeychainCertificate : public TKTokenKeychainItem {
 public:
  // `certificate` must not be null; use create() when it may be.
  TKTokenKeychainCertificate(SecCertificateRef certificate, TKTokenObjectID objectID);
  // nullptr when `certificate` is null.
  static std::shared_ptr<TKTokenKeychainCertificate> create(SecCertificateRef certificate,
                                                            TKTokenObjectID objectID);

  // The certificate's DER bytes.
  const std::vector<uint8_t>& data() const { return certificate_->data(); }
  const SecCertificateRef& certificate() const { return certificate_; }

 private:
  SecCertificateRef certificate_;
};

class TKTokenKeychainKey : public TKTokenKeychainItem {
 public:
  // The key of `certificate`: type, size and public key come from it. `certificate` must not be
  // null; use create() when it may be.
  TKTokenKeychainKey(SecCertificateRef certificate, TKTokenObjectID objectID);
  static std::shared_ptr<TKTokenKeychainKey> create(SecCertificateRef certificate,
                                                    TKTokenObjectID objectID);

  SecKeyType keyType() const { return certificate_->keyType(); }
  size_t keySizeInBits() const { return certificate_->keySizeInBits(); }
  // The certificate the key was made from (DER through certificate()->data()).
  const SecCertificateRef& certificate() const { return certificate_; }

  bool canSign() const { return canSign_; }
  void setCanSign(bool value) { canSign_ = value; }
  bool canDecrypt() const { return canDecrypt_; }
  void setCanDecrypt(bool value) { canDecrypt_ = value; }
  bool canPerformKeyExchange() const { return canPerformKeyExchange_; }
  void setCanPerformKeyExchange(bool value) { canPerformKeyExchange_ = value; }
  bool isSuitableForLogin() const { return suitableForLogin_; }
  void setSuitableForLogin(bool value) { suitableForLogin_ = value; }

 private:
  SecCertificateRef certificate_;
  bool canSign_ = false;
  bool canDecrypt_ = false;
  bool canPerformKeyExchange_ = false;
  bool suitableForLogin_ = false;
};

using TKTokenKeychainItems = std::vector<std::shared_ptr<TKTokenKeychainItem>>;
