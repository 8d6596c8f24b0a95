/*
 * Validates JSON request bodies for the RSSP simulator, returning an error message, or an empty
 * string when the body passes. checkKeys is the base check the others build on: checkTwoStepBody
 * picks its key rules from requestType, while checkClientInfo and checkDocumentDigests check
 * nested objects that the caller has already found present.
 */
#include "body_schema.h"

#include "pki.h"

namespace rsspsim {
namespace {

// Values outside the enum fall through to false, and typeName gives them an empty name.
bool hasType(const web::json::value& v, JsonType t) {
  switch (t) {
    case JsonType::String:
      return v.is_string();
    case JsonType::Integer:
      return v.is_integer();
    case JsonType::Boolean:
      return v.is_boolean();
    case JsonType::Object:
      return v.is_object();
    case JsonType::ObjectOrNull:
      return v.is_object() || v.is_null();
    case JsonType::Array:
      return v.is_array();
  }
  return false;
}

const char* typeName(JsonType t) {
  switch (t) {
    case JsonType::String:
      return "a string";
    case JsonType::Integer:
      return "an integer";
    case JsonType::Boolean:
      return "a boolean";
    case JsonType::Object:
      return "an object";
    case JsonType::ObjectOrNull:
      return "an object or null";
    case JsonType::Array:
      return "an array";
  }
  return "";
}

}  // namespace

std::string checkKeys(const web::json::value& obj, std::initializer_list<KeyRule> rules) {
  return checkKeys(obj, std::vector<KeyRule>(rules));
}

// Unknown keys are reported before missing or mistyped ones, and the first failure wins; an
// optional key that is present must still have its type, e.g. {"a":1} against a String rule for a
// gives "a" must be a string.
std::string checkKeys(const web::json::value& obj, const std::vector<KeyRule>& rules) {
  if (!obj.is_object()) return "the body must be a JSON object";
  for (const auto& member : obj.as_object()) {
    bool known = false;
    for (const auto& r : rules)
      if (member.first == r.key) known = true;
    if (!known) return "unexpected key \"" + member.first + "\"";
  }
  for (const auto& r : rules) {
    if (!obj.has_field(r.key)) {
      if (r.required) return std::string("missing key \"") + r.key + "\"";
      continue;
    }
    if (!hasType(obj.at(r.key), r.type)) return std::string("\"") + r.key + "\" must be " + typeName(r.type);
  }
  return "";
}

std::string checkTwoStepBody(const web::json::value& body, std::string& type,
                             const std::vector<const char*>& requestKeys,
                             const std::vector<const char*>& confirmKeys,
                             const std::vector<const char*>& nonEmpty) {
  // requestType is read first because it decides the rule set; type is written even when a later
  // check fails.
  if (!body.has_string_field("requestType")) return "string key \"requestType\" expected";
  type = body.at("requestType").as_string();
  if (type != "request" && type != "confirm")
    return "\"requestType\" must be \"request\" or \"confirm\"";
  std::vector<KeyRule> rules = {{"lang", JsonType::String, true},
                                {"profile", JsonType::String, true},
                                {"requestType", JsonType::String, true}};
  if (type == "request") {
    rules.push_back({"notificationTemplate", JsonType::String, false});
    rules.push_back({"notificationSubject", JsonType::String, false});
  } else {
    rules.push_back({"requestID", JsonType::String, true});
  }
  // The extra keys are all required strings, e.g. a confirm body also needs requestID and every
  // confirmKeys entry.
  for (const char* key : type == "request" ? requestKeys : confirmKeys)
    rules.push_back({key, JsonType::String, true});
  std::string err = checkKeys(body, rules);
  if (!err.empty()) return err;
  // as_string never meets a non-string here: a present key outside the rules was already rejected
  // as unexpected, and every rule is a String.
  for (const char* key : nonEmpty)
    if (body.has_field(key) && body.at(key).as_string().empty())
      return std::string("\"") + key + "\" must not be empty";
  return "";
}

std::string checkClientInfo(const web::json::value& body) {
  // The body must hold clientInfo; null means no client info, and an empty object also passes
  // since all three keys are optional.
  const auto& info = body.at("clientInfo");
  if (info.is_null()) return "";
  return checkKeys(
      info,
      {{"iccid", JsonType::String, false}, {"macAddr", JsonType::String, false}, {"imei", JsonType::String, false}});
}

// On an unknown OID it returns false and leaves digestName and length as they were.
bool digestOfOid(const std::string& oid, std::string& digestName, size_t& length) {
  if (oid == "1.3.14.3.2.26")
    digestName = "SHA1", length = 20;
  else if (oid == "2.16.840.1.101.3.4.2.1")
    digestName = "SHA256", length = 32;
  else if (oid == "2.16.840.1.101.3.4.2.2")
    digestName = "SHA384", length = 48;
  else if (oid == "2.16.840.1.101.3.4.2.3")
    digestName = "SHA512", length = 64;
  else
    return false;
  return true;
}

std::string checkDocumentDigests(const web::json::value& body, std::string& digestName, std::string& hashB64,
                                 std::vector<unsigned char>& hash) {
  // The body must hold documentDigests; digestName is set before the hash checks, so it may be
  // filled even when an error is returned.
  const auto& dd = body.at("documentDigests");
  std::string err = checkKeys(dd, {{"hashAlgorithmOID", JsonType::String, true}, {"hashes", JsonType::Array, true}});
  if (!err.empty()) return "documentDigests: " + err;
  size_t length = 0;
  if (!digestOfOid(dd.at("hashAlgorithmOID").as_string(), digestName, length))
    return "documentDigests: unknown hashAlgorithmOID \"" + dd.at("hashAlgorithmOID").as_string() + "\"";
  const auto& hashes = dd.at("hashes").as_array();
  if (hashes.size() != 1) return "documentDigests: \"hashes\" must hold exactly one hash";
  if (!hashes.at(0).is_string()) return "documentDigests: the hash must be a string";
  hashB64 = hashes.at(0).as_string();
  if (!base64Decode(hashB64, hash)) return "documentDigests: the hash is not base64";
  // e.g. the SHA256 OID with a 20-byte hash gives "documentDigests: a SHA256 hash has 32 bytes,
  // not 20".
  if (hash.size() != length)
    return "documentDigests: a " + digestName + " hash has " + std::to_string(length) + " bytes, not " +
           std::to_string(hash.size());
  return "";
}

}  // namespace rsspsim
