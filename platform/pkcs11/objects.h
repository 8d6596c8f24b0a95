#pragma once
// The PKCS#11 objects of a token, built from its keychain items: each certificate item becomes
// a certificate object, each key item a private key and a public key. All three share CKA_ID =
// the key label's 20 bytes, so applications pair them; the token's object identifier stays
// internal (tokenObjectID).
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ctk/TKTokenKeychainItem.h"
#include "platform/pkcs11/mechanisms.h"

namespace qelt::pkcs11 {

struct TokenObject {
  CK_OBJECT_CLASS objectClass = CKO_DATA;
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
  std::set<CK_ATTRIBUTE_TYPE> sensitive;  // present but never revealed
  TKTokenObjectID tokenObjectID;          // the keychain item it came from
  std::shared_ptr<TKTokenKeychainKey> key;  // private and public keys
  // Stable name of the object across rebuilds (class and item identifier).
  std::string identity() const;
};

std::vector<TokenObject> objectsFromItems(const TKTokenKeychainItems& items);

KeyShape keyShapeOf(const TKTokenKeychainKey& key);

// True when every attribute of the template is present with exactly those bytes.
bool matchesTemplate(const TokenObject& object, const CK_ATTRIBUTE* templ, CK_ULONG count);

// C_GetAttributeValue over one object, following the PKCS#11 length rules.
CK_RV readAttributes(const TokenObject& object, CK_ATTRIBUTE* templ, CK_ULONG count);

// A short, stable fingerprint of the items (to notice a rewritten configuration).
std::string itemsFingerprint(const TKTokenKeychainItems& items);

}  // namespace qelt::pkcs11
