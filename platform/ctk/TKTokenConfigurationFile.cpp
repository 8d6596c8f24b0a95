/*
 * Converts a token configuration (driver class ID, instance ID and keychain items) to JSON text
 * and back. Object IDs are written as uppercase hex and certificate DER as padded base64.
 * configurationToJson writes those fields; configurationFromJson checks the root and passes each
 * item object to itemFromJson, which decodes them and rebuilds certificate or key items through a
 * small cache of parsed certificates. Reading is lenient: a bad root gives nullopt, but a bad item
 * is dropped and malformed optional fields fall back to defaults.
 */
#include "platform/ctk/TKTokenConfigurationFile.h"

#include <array>
#include <map>
#include <mutex>

#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/json_text.h"

namespace ctk_detail {

namespace {
// Uppercase digits only; hexValue still reads either case back.
const char kHex[] = "0123456789ABCDEF";
// A character's position in this alphabet is its 6-bit value.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any non-hex character, which hexDecode treats as failure.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
int base64Value(char c) {
  // Built once on first call; every byte maps to -1 except the 64 alphabet characters, so '=' also
  // comes back as -1.
  static const std::array<signed char, 256> values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
      table[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
    return table;
  }();
  // The cast makes bytes above 127 index 128 to 255 instead of going negative.
  return values[static_cast<unsigned char>(c)];
}

// The configuration is read again for every token operation, and parsing its certificates is
// most of that work. A parsed certificate is immutable, so the parse of the same DER is reused;
// the items built around it are still new on every read.
SecCertificateRef certificateFromDER(const std::vector<uint8_t>& der) {
  constexpr size_t kMaxCached = 64;
  // The mutex and the map are allocated and never destroyed, so they remain usable while static
  // objects are destroyed.
  static foundation::ForkSafeMutex& mutex = *new foundation::ForkSafeMutex;
  static auto* cache = new std::map<std::vector<uint8_t>, SecCertificateRef>;  // never destroyed
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
    // The lock is released before the parse below, so other lookups do not wait on it.
    if (auto found = cache->find(der); found != cache->end()) return found->second;
  }
  SecCertificateRef certificate = SecCertificateCreateWithData(der);
  // A failed parse is not cached, so bad DER is parsed again on every read.
  if (!certificate) return certificate;
  std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
  // When full, the whole cache is dropped rather than one entry, so it never holds more than 64
  // parses.
  if (cache->size() >= kMaxCached) cache->clear();
  // If another thread cached the same DER meanwhile, emplace keeps that entry and this call still
  // returns its own parse.
  cache->emplace(der, certificate);
  return certificate;
}
}  // namespace

std::string hexEncode(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first: 0x3A gives kHex[3] then kHex[10].
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::vector<uint8_t>> hexDecode(const std::string& text) {
  // An odd length cannot be whole bytes; empty text decodes to an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "3a" gives hi 3 and lo 10, so the byte is 0x3A.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  size_t i = 0;
  // Each whole group of three bytes becomes four characters, taking 6 bits at shifts 18, 12, 6 and
  // 0.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kBase64[(v >> s) & 63];
  }
  // One byte left gives two characters and "==" padding; for example, 0x4D gives indexes 19 and
  // 16, so the output is "TQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t v = bytes[i] << 16;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
  // Only padded input is accepted: the length must be a multiple of four.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the last group at positions 2 and 3; anywhere else it fails
      // through base64Value's -1.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A data character after padding, as in "AB=C", is rejected.
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Padding positions count as 0, so the 24-bit value still yields the correct leading bytes.
    const uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    // Pad 1 keeps two bytes and pad 2 keeps one; for "TQ==", n is 0x4D0000, so only 0x4D is
    // output.
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string configurationToJson(const std::string& classID, const std::string& instanceID,
                                const TKTokenKeychainItems& items) {
  using foundation::json::Value;
  Value root = Value::object();
  root.set("driverClassID", Value::string(classID));
  root.set("instanceID", Value::string(instanceID));
  Value list = Value::array();
  for (const auto& item : items) {
    Value entry = Value::object();
    entry.set("objectID", Value::string(hexEncode(item->objectID())));
    entry.set("label", Value::string(item->label()));
    // Key entries also carry their certificate's DER, since itemFromJson rebuilds a key from a
    // certificate. Items of neither type are left out, constraints included.
    if (auto cert = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(item)) {
      entry.set("type", Value::string("certificate"));
      entry.set("certificate", Value::string(base64Encode(cert->data())));
    } else if (auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(item)) {
      entry.set("type", Value::string("key"));
      entry.set("certificate", Value::string(base64Encode(key->certificate()->data())));
      entry.set("canSign", Value::fromBool(key->canSign()));
      entry.set("canDecrypt", Value::fromBool(key->canDecrypt()));
      entry.set("canPerformKeyExchange", Value::fromBool(key->canPerformKeyExchange()));
      entry.set("suitableForLogin", Value::fromBool(key->isSuitableForLogin()));
    } else {
      continue;
    }
    if (!item->constraints().empty()) {
      Value constraints = Value::object();
      for (const auto& [operation, constraint] : item->constraints())
        constraints.set(std::to_string(static_cast<long>(operation)), Value::string(constraint));
      entry.set("constraints", std::move(constraints));
    }
    list.items.push_back(std::move(entry));
  }
  root.set("keychainItems", std::move(list));
  return foundation::json::serialize(root);
}

namespace {
using foundation::json::Value;

// Only a JSON boolean true sets a flag; a missing member, a string or a number reads as false.
bool flag(const Value& entry, const char* name) {
  const Value* member = entry.find(name);
  return member != nullptr && member->kind == Value::Kind::Boolean && member->boolean;
}

std::shared_ptr<TKTokenKeychainItem> itemFromJson(const Value& entry) {
  const auto type = entry.stringMember("type");
  const auto objectIDText = entry.stringMember("objectID");
  const auto certificateText = entry.stringMember("certificate");
  // type, objectID and certificate must all be strings; otherwise the entry yields nullptr and
  // configurationFromJson skips it.
  if (!type || !objectIDText || !certificateText) return nullptr;
  const auto objectID = hexDecode(*objectIDText);
  const auto der = base64Decode(*certificateText);
  if (!objectID || !der) return nullptr;
  SecCertificateRef certificate = certificateFromDER(*der);
  if (!certificate) return nullptr;
  std::shared_ptr<TKTokenKeychainItem> item;
  // Any type other than "certificate" or "key" drops the entry; label and constraints are
  // optional.
  if (*type == "certificate") {
    item = TKTokenKeychainCertificate::create(certificate, *objectID);
  } else if (*type == "key") {
    auto key = TKTokenKeychainKey::create(certificate, *objectID);
    key->setCanSign(flag(entry, "canSign"));
    key->setCanDecrypt(flag(entry, "canDecrypt"));
    key->setCanPerformKeyExchange(flag(entry, "canPerformKeyExchange"));
    key->setSuitableForLogin(flag(entry, "suitableForLogin"));
    item = key;
  } else {
    return nullptr;
  }
  if (auto label = entry.stringMember("label")) item->setLabel(*label);
  const Value* constraintsValue = entry.find("constraints");
  // Constraints are replaced only when the member is an object; non-string values are skipped.
  if (constraintsValue != nullptr && constraintsValue->isObject()) {
    std::map<TKTokenOperation, TKTokenOperationConstraint> constraints;
    for (const auto& [name, constraint] : constraintsValue->members) {
      if (constraint.kind != Value::Kind::String) continue;
      try {
        size_t used = 0;
        // std::stol throws on text with no number or on an out-of-range value, and the catch below
        // swallows it. used must cover the whole key, so "2x" is skipped while "2" maps to
        // TKTokenOperationSignData.
        const long operation = std::stol(name, &used);
        if (used == name.size())
          constraints[static_cast<TKTokenOperation>(operation)] = constraint.text;
      } catch (const std::exception&) {
      }
    }
    item->setConstraints(std::move(constraints));
  }
  return item;
}
}  // namespace

std::optional<ParsedConfiguration> configurationFromJson(const std::string& text) {
  const std::optional<Value> root = foundation::json::parse(text);
  // Returns nullopt only for unparsable text, a non-object root or missing string IDs; a missing
  // or non-array keychainItems still yields a configuration with no items.
  if (!root || !root->isObject()) return std::nullopt;
  const auto classID = root->stringMember("driverClassID");
  const auto instanceID = root->stringMember("instanceID");
  if (!classID || !instanceID) return std::nullopt;
  ParsedConfiguration parsed;
  parsed.classID = *classID;
  parsed.instanceID = *instanceID;
  const Value* items = root->find("keychainItems");
  if (items != nullptr && items->kind == Value::Kind::Array) {
    for (const Value& entry : items->items)
      if (entry.isObject())
        if (auto item = itemFromJson(entry)) parsed.items.push_back(std::move(item));
  }
  return parsed;
}

}  // namespace ctk_detail
