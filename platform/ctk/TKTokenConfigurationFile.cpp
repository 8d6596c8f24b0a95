#include "platform/ctk/TKTokenConfigurationFile.h"

#include <cpprest/json.h>

#include <array>
#include <map>
#include <mutex>

namespace ctk_detail {

namespace {
const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
int base64Value(char c) {
  static const std::array<signed char, 256> values = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
      table[static_cast<unsigned char>(kBase64[i])] = static_cast<signed char>(i);
    return table;
  }();
  return values[static_cast<unsigned char>(c)];
}

// The configuration is read again for every token operation, and parsing its certificates is
// most of that work. A parsed certificate is immutable, so the parse of the same DER is reused;
// the items built around it are still new on every read.
SecCertificateRef certificateFromDER(const std::vector<uint8_t>& der) {
  constexpr size_t kMaxCached = 64;
  static std::mutex mutex;
  static auto* cache = new std::map<std::vector<uint8_t>, SecCertificateRef>;  // never destroyed
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = cache->find(der); found != cache->end()) return found->second;
  }
  SecCertificateRef certificate = SecCertificateCreateWithData(der);
  if (!certificate) return certificate;
  std::lock_guard<std::mutex> lock(mutex);
  if (cache->size() >= kMaxCached) cache->clear();
  cache->emplace(der, certificate);
  return certificate;
}
}  // namespace

std::string hexEncode(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::vector<uint8_t>> hexDecode(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kBase64[(v >> s) & 63];
  }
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
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string configurationToJson(const std::string& classID, const std::string& instanceID,
                                const TKTokenKeychainItems& items) {
  using web::json::value;
  value root = value::object();
  root["driverClassID"] = value::string(classID);
  root["instanceID"] = value::string(instanceID);
  std::vector<value> list;
  for (const auto& item : items) {
    value entry = value::object();
    entry["objectID"] = value::string(hexEncode(item->objectID()));
    entry["label"] = value::string(item->label());
    if (auto cert = std::dynamic_pointer_cast<TKTokenKeychainCertificate>(item)) {
      entry["type"] = value::string("certificate");
      entry["certificate"] = value::string(base64Encode(cert->data()));
    } else if (auto key = std::dynamic_pointer_cast<TKTokenKeychainKey>(item)) {
      entry["type"] = value::string("key");
      entry["certificate"] = value::string(base64Encode(key->certificate()->data()));
      entry["canSign"] = value::boolean(key->canSign());
      entry["canDecrypt"] = value::boolean(key->canDecrypt());
      entry["canPerformKeyExchange"] = value::boolean(key->canPerformKeyExchange());
      entry["suitableForLogin"] = value::boolean(key->isSuitableForLogin());
    } else {
      continue;
    }
    if (!item->constraints().empty()) {
      value constraints = value::object();
      for (const auto& [operation, constraint] : item->constraints())
        constraints[std::to_string(static_cast<long>(operation))] = value::string(constraint);
      entry["constraints"] = constraints;
    }
    list.push_back(entry);
  }
  root["keychainItems"] = value::array(list);
  return root.serialize();
}

namespace {
bool flag(const web::json::value& entry, const char* name) {
  return entry.has_boolean_field(name) && entry.at(name).as_bool();
}

std::shared_ptr<TKTokenKeychainItem> itemFromJson(const web::json::value& entry) {
  if (!entry.is_object() || !entry.has_string_field("type") ||
      !entry.has_string_field("objectID") || !entry.has_string_field("certificate"))
    return nullptr;
  const auto objectID = hexDecode(entry.at("objectID").as_string());
  const auto der = base64Decode(entry.at("certificate").as_string());
  if (!objectID || !der) return nullptr;
  SecCertificateRef certificate = certificateFromDER(*der);
  if (!certificate) return nullptr;
  const std::string type = entry.at("type").as_string();
  std::shared_ptr<TKTokenKeychainItem> item;
  if (type == "certificate") {
    item = TKTokenKeychainCertificate::create(certificate, *objectID);
  } else if (type == "key") {
    auto key = TKTokenKeychainKey::create(certificate, *objectID);
    key->setCanSign(flag(entry, "canSign"));
    key->setCanDecrypt(flag(entry, "canDecrypt"));
    key->setCanPerformKeyExchange(flag(entry, "canPerformKeyExchange"));
    key->setSuitableForLogin(flag(entry, "suitableForLogin"));
    item = key;
  } else {
    return nullptr;
  }
  if (entry.has_string_field("label")) item->setLabel(entry.at("label").as_string());
  if (entry.has_object_field("constraints")) {
    std::map<TKTokenOperation, TKTokenOperationConstraint> constraints;
    for (const auto& [name, constraint] : entry.at("constraints").as_object()) {
      if (!constraint.is_string()) continue;
      try {
        size_t used = 0;
        const long operation = std::stol(name, &used);
        if (used == name.size())
          constraints[static_cast<TKTokenOperation>(operation)] = constraint.as_string();
      } catch (const std::exception&) {
      }
    }
    item->setConstraints(std::move(constraints));
  }
  return item;
}
}  // namespace

std::optional<ParsedConfiguration> configurationFromJson(const std::string& text) {
  std::error_code error;
  const web::json::value root = web::json::value::parse(text, error);
  if (error || !root.is_object() || !root.has_string_field("driverClassID") ||
      !root.has_string_field("instanceID"))
    return std::nullopt;
  ParsedConfiguration parsed;
  parsed.classID = root.at("driverClassID").as_string();
  parsed.instanceID = root.at("instanceID").as_string();
  if (root.has_array_field("keychainItems")) {
    for (const auto& entry : root.at("keychainItems").as_array())
      if (auto item = itemFromJson(entry)) parsed.items.push_back(std::move(item));
  }
  return parsed;
}

}  // namespace ctk_detail
