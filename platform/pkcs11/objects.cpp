/*
 * Turns a token's keychain items into PKCS#11 objects, then answers template searches and
 * attribute reads over them. objectsFromItems builds a private and a public key object for each
 * key item with a known key type, then one certificate object per certificate item. A certificate
 * takes the CKA_ID of the key whose certificate has the same DER. Every value is stored as raw
 * bytes in the object's attribute map, which matchesTemplate and readAttributes read.
 * itemsFingerprint digests the items so a caller can tell a changed set from an unchanged one, and
 * caches its last answer.
 */
#include "platform/pkcs11/objects.h"

#include <cstring>
#include <mutex>

#include "platform/foundation/fork_safe_mutex.h"

namespace qelt::pkcs11 {

namespace {

Bytes boolValue(bool value) { return Bytes{static_cast<uint8_t>(value ? CK_TRUE : CK_FALSE)}; }

// The value is kept in host width and byte order, so a caller reading it back into a CK_ULONG gets
// the number.
Bytes ulongValue(CK_ULONG value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

Bytes textValue(const std::string& text) { return Bytes(text.begin(), text.end()); }

// DER OCTET STRING around an EC point (CKA_EC_POINT).
Bytes octetString(const Bytes& content) {
  // Tag 0x04, then the DER length: short form below 128 bytes, otherwise 0x81 or 0x82 and one or
  // two length bytes. A 65-byte point gives 04 41 then the point; a 200-byte content gives 04 81
  // C8.
  Bytes out{0x04};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The key label is the 40 upper-case hex digits of the certificate's SHA-1: its 20 bytes are the
// CKA_ID. A label of another form falls back to the SHA-1 itself.
Bytes keyID(const TKTokenKeychainKey& key) {
  const std::string& label = key.label();
  if (label.size() == 40) {
    Bytes id;
    // Two digits make one byte: a label starting "0A1B" gives 0x0A, 0x1B. A non-hex pair stops the
    // loop short of 20 bytes, so the certificate's SHA-1 is used instead.
    for (size_t i = 0; i < 40; i += 2) {
      const int hi = hexDigit(label[i]), lo = hexDigit(label[i + 1]);
      if (hi < 0 || lo < 0) break;
      id.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    if (id.size() == 20) return id;
  }
  return digestOf(DigestKind::sha1, key.certificate()->data());
}

// objectClass must be set before this call, since CKA_CLASS is copied from it. Key material comes
// from the certificate: modulus, exponent and size for RSA, curve parameters for EC. Any other
// type gets no CKA_KEY_TYPE.
void addKeyCommon(TokenObject& object, const TKTokenKeychainKey& key, const Bytes& id) {
  const SecCertificate& cert = *key.certificate();
  auto& a = object.attributes;
  a[CKA_CLASS] = ulongValue(object.objectClass);
  a[CKA_TOKEN] = boolValue(true);
  a[CKA_PRIVATE] = boolValue(false);
  a[CKA_MODIFIABLE] = boolValue(false);
  a[CKA_LABEL] = textValue(key.label());
  a[CKA_ID] = id;
  a[CKA_LOCAL] = boolValue(false);
  a[CKA_DERIVE] = boolValue(false);
  a[CKA_START_DATE] = {};
  a[CKA_END_DATE] = {};
  a[CKA_KEY_GEN_MECHANISM] = ulongValue(CK_UNAVAILABLE_INFORMATION);
  a[CKA_SUBJECT] = cert.subjectDER();
  if (cert.keyType() == kSecAttrKeyTypeRSA) {
    a[CKA_KEY_TYPE] = ulongValue(CKK_RSA);
    a[CKA_MODULUS] = cert.rsaModulus();
    a[CKA_PUBLIC_EXPONENT] = cert.rsaPublicExponent();
    a[CKA_MODULUS_BITS] = ulongValue(cert.keySizeInBits());
  } else if (cert.keyType() == kSecAttrKeyTypeECSECPrimeRandom) {
    a[CKA_KEY_TYPE] = ulongValue(CKK_EC);
    a[CKA_EC_PARAMS] = cert.ecParametersDER();
  }
  object.tokenObjectID = key.objectID();
}

}  // namespace

// Class number, a colon, then each identifier byte in decimal followed by a dot: bytes {1, 20}
// give "<class>:1.20.". The private and public object of one key share the identifier but differ
// in class, so their identities differ.
std::string TokenObject::identity() const {
  std::string text = std::to_string(objectClass) + ":";
  for (uint8_t b : tokenObjectID) text += std::to_string(b) + ".";
  return text;
}

KeyShape keyShapeOf(const TKTokenKeychainKey& key) {
  return {key.keyType(), key.keySizeInBits(), key.certificate()->ecCurve()};
}

std::vector<TokenObject> objectsFromItems(const TKTokenKeychainItems& items) {
  std::vector<TokenObject> objects;
  // Filled by the key pass and read by the certificate pass, so the key pass has to run first.
  std::vector<std::pair<Bytes, Bytes>> keyIDsByCertificate;  // certificate DER → CKA_ID
  for (const auto& item : items) {
    auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(item);
    if (!key || key->keyType() == kSecAttrKeyTypeNone) continue;
    const Bytes id = keyID(*key);
    keyIDsByCertificate.emplace_back(key->certificate()->data(), id);

    TokenObject priv;
    priv.objectClass = CKO_PRIVATE_KEY;
    priv.key = key;
    addKeyCommon(priv, *key, id);
    auto& p = priv.attributes;
    p[CKA_SIGN] = boolValue(key->canSign());
    p[CKA_SIGN_RECOVER] = boolValue(false);
    p[CKA_DECRYPT] = boolValue(false);
    p[CKA_UNWRAP] = boolValue(false);
    p[CKA_SENSITIVE] = boolValue(true);
    p[CKA_ALWAYS_SENSITIVE] = boolValue(true);
    p[CKA_EXTRACTABLE] = boolValue(false);
    p[CKA_NEVER_EXTRACTABLE] = boolValue(true);
    p[CKA_ALWAYS_AUTHENTICATE] = boolValue(false);
    p[CKA_WRAP_WITH_TRUSTED] = boolValue(false);
    // These types are marked sensitive but have no entry in attributes, so readAttributes answers
    // CKR_ATTRIBUTE_SENSITIVE for them, not CKR_ATTRIBUTE_TYPE_INVALID.
    for (CK_ATTRIBUTE_TYPE secret : {CKA_VALUE, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                     CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
      priv.sensitive.insert(secret);
    objects.push_back(std::move(priv));

    TokenObject pub;
    pub.objectClass = CKO_PUBLIC_KEY;
    pub.key = key;
    addKeyCommon(pub, *key, id);
    auto& q = pub.attributes;
    q[CKA_VERIFY] = boolValue(false);
    q[CKA_VERIFY_RECOVER] = boolValue(false);
    q[CKA_ENCRYPT] = boolValue(false);
    q[CKA_WRAP] = boolValue(false);
    q[CKA_TRUSTED] = boolValue(false);
    // Only EC public keys carry a point, wrapped as a DER OCTET STRING.
    if (key->keyType() == kSecAttrKeyTypeECSECPrimeRandom)
      q[CKA_EC_POINT] = octetString(key->certificate()->ecPoint());
    objects.push_back(std::move(pub));
  }
  for (const auto& item : items) {
    auto cert = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(item);
    if (!cert) continue;
    // The default CKA_ID is the SHA-1 of the certificate DER. A key whose certificate DER is
    // byte-equal overrides it, and the last such key wins.
    Bytes id = digestOf(DigestKind::sha1, cert->data());
    for (const auto& [der, keyId] : keyIDsByCertificate)
      if (der == cert->data()) id = keyId;
    TokenObject object;
    object.objectClass = CKO_CERTIFICATE;
    object.tokenObjectID = cert->objectID();
    auto& a = object.attributes;
    a[CKA_CLASS] = ulongValue(CKO_CERTIFICATE);
    a[CKA_TOKEN] = boolValue(true);
    a[CKA_PRIVATE] = boolValue(false);
    a[CKA_MODIFIABLE] = boolValue(false);
    a[CKA_LABEL] = textValue(cert->label());
    a[CKA_ID] = id;
    a[CKA_CERTIFICATE_TYPE] = ulongValue(CKC_X_509);
    a[CKA_CERTIFICATE_CATEGORY] = ulongValue(0);
    a[CKA_TRUSTED] = boolValue(false);
    a[CKA_VALUE] = cert->data();
    a[CKA_SUBJECT] = cert->certificate()->subjectDER();
    a[CKA_ISSUER] = cert->certificate()->issuerDER();
    a[CKA_SERIAL_NUMBER] = cert->certificate()->serialNumberDER();
    a[CKA_START_DATE] = {};
    a[CKA_END_DATE] = {};
    objects.push_back(std::move(object));
  }
  return objects;
}

// A count of 0 matches every object. An entry of length 0 matches an empty value whatever its
// pValue; a non-empty value needs a non-null pValue holding equal bytes.
bool matchesTemplate(const TokenObject& object, const CK_ATTRIBUTE* templ, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    const auto found = object.attributes.find(templ[i].type);
    if (found == object.attributes.end()) return false;
    const Bytes& value = found->second;
    if (templ[i].ulValueLen != value.size()) return false;
    if (!value.empty() &&
        (templ[i].pValue == nullptr || std::memcmp(templ[i].pValue, value.data(), value.size()) != 0))
      return false;
  }
  return true;
}

// Every entry is handled even after an error, and each failed entry gets
// CK_UNAVAILABLE_INFORMATION. When several entries fail, the code returned is that of the last
// one.
CK_RV readAttributes(const TokenObject& object, CK_ATTRIBUTE* templ, CK_ULONG count) {
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& attribute = templ[i];
    if (object.sensitive.count(attribute.type) != 0) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_SENSITIVE;
      continue;
    }
    const auto found = object.attributes.find(attribute.type);
    if (found == object.attributes.end()) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    const Bytes& value = found->second;
    if (attribute.pValue == nullptr) {
      attribute.ulValueLen = value.size();
    } else if (attribute.ulValueLen < value.size()) {
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      if (!value.empty()) std::memcpy(attribute.pValue, value.data(), value.size());
      attribute.ulValueLen = value.size();
    }
  }
  return rv;
}

std::string itemsFingerprint(const TKTokenKeychainItems& items) {
  // Asked on every call that refreshes a session. Items never change once read, and a
  // configuration file read again unchanged hands out the same items: their digest is kept with
  // them (held here, so that no other item can take their addresses).
  struct Last {
    foundation::ForkSafeMutex mutex;  // guards items and digest
    TKTokenKeychainItems items;
    std::string digest;
  };
  static Last* last = new Last;  // used until the module is unloaded, which it never is
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(last->mutex);
    // The digest is empty only until the first computation, since a SHA-256 result never is. The
    // lock is dropped while hashing; concurrent misses each compute, and the last one stores.
    if (!last->digest.empty() && last->items == items) return last->digest;
  }
  // Each item adds 'K' or 'C', its object id, a zero byte, its label and a zero byte. A key then
  // adds a capability byte (bit 0 sign, bit 1 decrypt, bit 2 key exchange), each constraint as its
  // operation byte and bytes, and its certificate DER. A certificate adds its DER.
  Bytes all;
  for (const auto& item : items) {
    all.push_back(std::dynamic_pointer_cast<TKTokenKeychainKey>(item) ? 'K' : 'C');
    all.insert(all.end(), item->objectID().begin(), item->objectID().end());
    all.push_back(0);
    all.insert(all.end(), item->label().begin(), item->label().end());
    all.push_back(0);
    if (auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(item)) {
      all.push_back(static_cast<uint8_t>(key->canSign() | key->canDecrypt() << 1 |
                                         key->canPerformKeyExchange() << 2));
      for (const auto& [op, c] : key->constraints()) {
        all.push_back(static_cast<uint8_t>(op));
        all.insert(all.end(), c.begin(), c.end());
      }
      const Bytes& der = key->certificate()->data();
      all.insert(all.end(), der.begin(), der.end());
    } else if (auto cert = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(item)) {
      all.insert(all.end(), cert->data().begin(), cert->data().end());
    }
  }
  const Bytes digest = digestOf(DigestKind::sha256, all);
  // The fingerprint holds the 32 raw digest bytes, not hex text.
  std::string fingerprint(digest.begin(), digest.end());
  std::lock_guard<foundation::ForkSafeMutex> lock(last->mutex);
  last->items = items;
  last->digest = fingerprint;
  return fingerprint;
}

}  // namespace qelt::pkcs11
