// Strict checks of request bodies: every key known, of its JSON type, the required ones present.
#pragma once

#include <cpprest/json.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace rsspsim {

enum class JsonType { String, Integer, Boolean, Object, ObjectOrNull, Array };

struct KeyRule {
  const char* key;
  JsonType type;
  bool required;
};

// Empty text when `obj` is an object that follows the rules; else what is wrong.
std::string checkKeys(const web::json::value& obj, std::initializer_list<KeyRule> rules);
std::string checkKeys(const web::json::value& obj, const std::vector<KeyRule>& rules);

// A two-step change's body: "requestType" "request" or "confirm" (given back in `type`), the keys
// every step carries ("lang", "profile", "requestType"; a request's optional "notificationTemplate"
// and "notificationSubject", a confirm's "requestID") and the step's own string keys, all required;
// the keys in `nonEmpty` must not be empty where the step has them.
std::string checkTwoStepBody(const web::json::value& body, std::string& type,
                             const std::vector<const char*>& requestKeys,
                             const std::vector<const char*>& confirmKeys,
                             const std::vector<const char*>& nonEmpty);

// "clientInfo": null or an object with optional string members "iccid", "macAddr", "imei".
std::string checkClientInfo(const web::json::value& body);

// "documentDigests": {"hashAlgorithmOID": string, "hashes": [one base64 string]}; yields the digest
// name ("SHA1", "SHA256", …) and the decoded hash, whose length must fit the OID.
std::string checkDocumentDigests(const web::json::value& body, std::string& digestName, std::string& hashB64,
                                 std::vector<unsigned char>& hash);

// Maps a hash OID to the digest name and its length; false for an unknown OID.
bool digestOfOid(const std::string& oid, std::string& digestName, size_t& length);

}  // namespace rsspsim
