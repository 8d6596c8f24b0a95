/*
 * Converts ServiceInfo to and from JSON and keeps it as an enciphered file in the
 * application-group container. loadConfig reads the file on every call and passes its text and the
 * deployment password to parsedConfigFile, which reuses the cached parse when both are unchanged.
 * A parse that sets every member is copied over the caller's record whole; any other parse is
 * merged into it key by key. saveConfig enciphers and writes the file atomically under
 * ConfigFileLock. updateConfig holds that lock across load, change and save, and the inner lock
 * taken by saveConfig on the same thread does not lock again.
 */
#include "Utils/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Utils/config_lock.h"
#include "Utils/logging.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/container.h"
#include "platform/foundation/deployment.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"

using web::json::value;

namespace {

const char* const kGroupId = "K9WQ2RZ7PD.";
const char* const kConfigFileName = "velmora_qelt_cfg";

// Readers take a key only when present with the expected JSON type.
void readString(const value& json, const char* key, std::string& member) {
  if (json.has_string_field(key)) member = json.at(key).as_string();
}
void readInt(const value& json, const char* key, int32_t& member) {
  if (json.has_integer_field(key)) member = json.at(key).as_integer();
}
void readBool(const value& json, const char* key, bool& member) {
  if (json.has_boolean_field(key)) member = json.at(key).as_bool();
}

// Language 1033 puts "en" first; any other value puts "vi" first. synchronize writes the defaults
// out at once.
void setAppleLanguages(int32_t language) {
  foundation::UserDefaults& defaults = foundation::UserDefaults::standard();
  if (language == 1033)
    defaults.setStringArray("AppleLanguages", {"en", "vi"});
  else
    defaults.setStringArray("AppleLanguages", {"vi", "en"});
  defaults.synchronize();
}

// The file is loaded before every operation and mostly unchanged between loads. What the last
// load made of it is kept: its text, the password, the parsed JSON and the record read from it.
// The file itself is still read every time (a rewrite within the file system's time granularity
// would not show in its times); it is deciphered and parsed again only when its text or the
// password changed.
struct ParsedFile {
  // The enciphered text as read from the file, compared byte for byte on the next load.
  std::string text;
  // A different password forces a new decipherment, even for the same text.
  std::string password;
  // Shared with callers and never changed after it is built, so it may be read without the mutex.
  std::shared_ptr<const value> json;
  // The record read from `json` into a fresh ServiceInfo, and whether `json` sets every member
  // of it (then reading it into any record gives this one).
  std::shared_ptr<const ServiceInfo> record;
  // When true, loadConfig copies `record` instead of merging `json` into the caller's record.
  bool complete = false;
};

// Never destroyed: loads may run during static destruction.
foundation::ForkSafeMutex& parsedFileMutex() {
  static auto* mutex = new foundation::ForkSafeMutex;
  return *mutex;
}

std::shared_ptr<const ParsedFile>& lastParsedFile() {
  // Holds the single cached parse. It is replaced whole under the mutex, so a caller still holding
  // the previous shared_ptr keeps a consistent copy.
  static auto* last = new std::shared_ptr<const ParsedFile>;
  return *last;
}

// True when `json` holds every member `model` holds, each with the type the readers take.
bool setsEveryMember(const value& json, const value& model) {
  // A section that is not an object sets none of its members.
  if (!json.is_object()) return false;
  for (const auto& member : model.as_object()) {
    if (!json.has_field(member.first)) return false;
    const value& given = json.at(member.first);
    // The types must match the model's. For example, "lifeTime": "30" (a string) fails against the
    // model's number.
    if (given.type() != member.second.type()) return false;
    // readInt takes only integers, so a value such as 3.5 would be skipped by the reader and leave
    // that member unset.
    if (given.is_number() && !given.is_integer()) return false;
  }
  return true;
}

// The sections merged member by member are all there in full, and the certificate list (which
// replaces the record's as a whole) is there.
bool setsEveryMember(const value& json, const ServiceInfo& record) {
  // certStorageFromJson replaces the whole list, so the list is covered when the array is present.
  if (!json.has_array_field("certStorage")) return false;
  // Serializing the just-read record gives the full set of member names and their types to compare
  // against.
  const value model = serviceInfoToJson(record);
  for (const char* section : {"restAPI", "proxy", "language", "cache"})
    if (!json.has_object_field(section) || !setsEveryMember(json.at(section), model.at(section)))
      return false;
  return true;
}

// A failing parse throws out of here and through parsedConfigFile, and loadConfig's catch turns it
// into false.
std::shared_ptr<const value> parseConfigText(const std::string& text, const std::string& password) {
  const std::optional<std::string> plain = crypto::decryptTextWithPassword(text, password);
  // Text that does not decipher parses as empty text and fails like any damaged file.
  return std::make_shared<const value>(value::parse(plain.value_or(std::string())));
}

// The parse of `text` under `password`, reusing the last one when both are the same.
std::shared_ptr<const ParsedFile> parsedConfigFile(std::string text, const std::string& password) {
  {
    // The mutex guards only the comparison and the store, so decipherment and parsing run outside
    // it. Two threads may parse the same text at once, and the later one's result stays cached.
    std::lock_guard<foundation::ForkSafeMutex> lock(parsedFileMutex());
    const std::shared_ptr<const ParsedFile>& last = lastParsedFile();
    if (last && last->text == text && last->password == password) return last;
  }
  auto parsed = std::make_shared<ParsedFile>();
  parsed->json = parseConfigText(text, password);
  // Read into a default-constructed record, so completeness is judged against defaults rather than
  // any caller's values.
  auto record = std::make_shared<ServiceInfo>();
  serviceInfoFromJson(*record, *parsed->json);
  parsed->complete = setsEveryMember(*parsed->json, *record);
  parsed->record = std::move(record);
  parsed->text = std::move(text);
  parsed->password = password;
  std::lock_guard<foundation::ForkSafeMutex> lock(parsedFileMutex());
  // Reached only when parsing succeeded, so a damaged file never replaces the cache.
  lastParsedFile() = parsed;
  return parsed;
}

}  // namespace

// The serializers write every key the readers take, with the same types, so a file saved from
// serviceInfoToJson loads as complete.
value restInfoToJson(const RestInfo& rest) {
  value json = value::object();
  json["service_url"] = value::string(rest.service_url);
  json["username"] = value::string(rest.username);
  json["userpw"] = value::string(rest.userpw);
  json["passcode"] = value::string(rest.passcode);
  json["accessToken"] = value::string(rest.accessToken);
  json["loginedTime"] = value::string(rest.loginedTime);
  json["refreshToken"] = value::string(rest.refreshToken);
  json["tokenType"] = value::string(rest.tokenType);
  json["channel_code"] = value::string(rest.channel_code);
  json["channel_sig"] = value::string(rest.channel_sig);
  json["channel_username"] = value::string(rest.channel_username);
  json["channel_userpw"] = value::string(rest.channel_userpw);
  json["channel_p12_data"] = value::string(rest.channel_p12_data);
  json["channel_p12_pw"] = value::string(rest.channel_p12_pw);
  json["owner_fullname"] = value::string(rest.owner_fullname);
  json["owner_email"] = value::string(rest.owner_email);
  json["owner_phoneNo"] = value::string(rest.owner_phoneNo);
  json["ssoCode"] = value::string(rest.ssoCode);
  json["ssoState"] = value::string(rest.ssoState);
  json["ssoToken"] = value::string(rest.ssoToken);
  json["ssoTokenType"] = value::string(rest.ssoTokenType);
  json["ssoScope"] = value::string(rest.ssoScope);
  json["ssoCodeChallenge"] = value::string(rest.ssoCodeChallenge);
  json["ssoCodeChallengeMethod"] = value::string(rest.ssoCodeChallengeMethod);
  json["lifeTime"] = value::number(rest.lifeTime);
  json["ssoEnabled"] = value::boolean(rest.ssoEnabled);
  return json;
}

value proxyInfoToJson(const ProxyInfo& proxy) {
  value json = value::object();
  json["proxy_host"] = value::string(proxy.proxy_host);
  json["proxy_userid"] = value::string(proxy.proxy_userid);
  json["proxy_passwd"] = value::string(proxy.proxy_passwd);
  json["proxy_port"] = value::number(proxy.proxy_port);
  json["enabled"] = value::boolean(proxy.enabled);
  json["auto_detect"] = value::boolean(proxy.auto_detect);
  return json;
}

value langInfoToJson(const LangInfo& lang) {
  value json = value::object();
  // Stored under "langId", not under the member's name.
  json["langId"] = value::number(lang.language);
  return json;
}

value cacheInfoToJson(const CacheInfo& cache) {
  value json = value::object();
  json["timeCache"] = value::number(cache.timeCache);
  json["owner_timeCache"] = value::number(cache.owner_timeCache);
  json["requireLogin"] = value::boolean(cache.requireLogin);
  json["enabled"] = value::boolean(cache.enabled);
  json["owner_cacheEnable"] = value::boolean(cache.owner_cacheEnable);
  return json;
}

value certInfoToJson(const CertInfo& cert) {
  value json = value::object();
  json["container"] = value::string(cert.container);
  json["derEncode"] = value::string(cert.derEncode);
  json["agreementUUID"] = value::string(cert.agreementUUID);
  json["authMode"] = value::string(cert.authMode);
  json["SAD"] = value::string(cert.SAD);
  json["certProfile"] = value::string(cert.certProfile);
  json["certProfileDesc"] = value::string(cert.certProfileDesc);
  json["validFrom"] = value::string(cert.validFrom);
  json["validTo"] = value::string(cert.validTo);
  json["serialNumber"] = value::string(cert.serialNumber);
  json["purpose"] = value::string(cert.purpose);
  json["authorizationEmail"] = value::string(cert.authorizationEmail);
  json["authorizationPhone"] = value::string(cert.authorizationPhone);
  json["subjectDN"] = value::string(cert.subjectDN);
  json["thumbprint"] = value::string(cert.thumbprint);
  json["NumSig"] = value::number(cert.NumSig);
  json["MaxAllow"] = value::number(cert.MaxAllow);
  json["remainingSigningCounter"] = value::number(cert.remainingSigningCounter);
  json["SCAL"] = value::number(cert.SCAL);
  json["version"] = value::number(cert.version);
  json["cacheEnable"] = value::boolean(cert.cacheEnable);
  return json;
}

value certStorageToJson(const CertStorage& storage) {
  // The array is sized first, then filled index by index in the list's order.
  value json = value::array(storage.certs.size());
  for (size_t i = 0; i < storage.certs.size(); ++i) json[i] = certInfoToJson(storage.certs[i]);
  return json;
}

value serviceInfoToJson(const ServiceInfo& info) {
  value json = value::object();
  json["restAPI"] = restInfoToJson(info._rest);
  json["proxy"] = proxyInfoToJson(info._proxy);
  json["language"] = langInfoToJson(info._lang);
  json["cache"] = cacheInfoToJson(info._cache);
  json["certStorage"] = certStorageToJson(info._certs);
  return json;
}

void restInfoFromJson(RestInfo& rest, const value& json) {
  readString(json, "service_url", rest.service_url);
  readString(json, "username", rest.username);
  readString(json, "userpw", rest.userpw);
  readString(json, "passcode", rest.passcode);
  readString(json, "accessToken", rest.accessToken);
  readString(json, "loginedTime", rest.loginedTime);
  readString(json, "refreshToken", rest.refreshToken);
  readString(json, "tokenType", rest.tokenType);
  readString(json, "channel_code", rest.channel_code);
  readString(json, "channel_sig", rest.channel_sig);
  readString(json, "channel_username", rest.channel_username);
  readString(json, "channel_userpw", rest.channel_userpw);
  readString(json, "channel_p12_data", rest.channel_p12_data);
  readString(json, "channel_p12_pw", rest.channel_p12_pw);
  readString(json, "owner_fullname", rest.owner_fullname);
  readString(json, "owner_email", rest.owner_email);
  readString(json, "owner_phoneNo", rest.owner_phoneNo);
  readString(json, "ssoCode", rest.ssoCode);
  readString(json, "ssoState", rest.ssoState);
  readString(json, "ssoToken", rest.ssoToken);
  readString(json, "ssoTokenType", rest.ssoTokenType);
  readString(json, "ssoScope", rest.ssoScope);
  readString(json, "ssoCodeChallenge", rest.ssoCodeChallenge);
  readString(json, "ssoCodeChallengeMethod", rest.ssoCodeChallengeMethod);
  readInt(json, "lifeTime", rest.lifeTime);
  readBool(json, "ssoEnabled", rest.ssoEnabled);
}

void proxyInfoFromJson(ProxyInfo& proxy, const value& json) {
  readString(json, "proxy_host", proxy.proxy_host);
  readString(json, "proxy_userid", proxy.proxy_userid);
  readString(json, "proxy_passwd", proxy.proxy_passwd);
  readInt(json, "proxy_port", proxy.proxy_port);
  readBool(json, "enabled", proxy.enabled);
  readBool(json, "auto_detect", proxy.auto_detect);
}

void langInfoFromJson(LangInfo& lang, const value& json) { readInt(json, "langId", lang.language); }

void cacheInfoFromJson(CacheInfo& cache, const value& json) {
  readInt(json, "timeCache", cache.timeCache);
  readInt(json, "owner_timeCache", cache.owner_timeCache);
  readBool(json, "requireLogin", cache.requireLogin);
  readBool(json, "enabled", cache.enabled);
  readBool(json, "owner_cacheEnable", cache.owner_cacheEnable);
}

void certInfoFromJson(CertInfo& cert, const value& json) {
  readString(json, "container", cert.container);
  readString(json, "derEncode", cert.derEncode);
  readString(json, "agreementUUID", cert.agreementUUID);
  readString(json, "authMode", cert.authMode);
  readString(json, "SAD", cert.SAD);
  readString(json, "certProfile", cert.certProfile);
  readString(json, "certProfileDesc", cert.certProfileDesc);
  readString(json, "validFrom", cert.validFrom);
  readString(json, "validTo", cert.validTo);
  readString(json, "serialNumber", cert.serialNumber);
  readString(json, "purpose", cert.purpose);
  readString(json, "authorizationEmail", cert.authorizationEmail);
  readString(json, "authorizationPhone", cert.authorizationPhone);
  readString(json, "subjectDN", cert.subjectDN);
  readString(json, "thumbprint", cert.thumbprint);
  readInt(json, "NumSig", cert.NumSig);
  readInt(json, "MaxAllow", cert.MaxAllow);
  readInt(json, "remainingSigningCounter", cert.remainingSigningCounter);
  readInt(json, "SCAL", cert.SCAL);
  readInt(json, "version", cert.version);
  readBool(json, "cacheEnable", cert.cacheEnable);
}

// The list is cleared first, so input that is not an array leaves it empty. An element that is not
// an object becomes a default CertInfo, which keeps the count and order.
void certStorageFromJson(CertStorage& storage, const value& json) {
  storage.certs.clear();
  if (!json.is_array()) return;
  const web::json::array& elements = json.as_array();
  storage.certs.reserve(elements.size());
  for (const value& element : elements) {
    CertInfo cert;
    if (element.is_object()) certInfoFromJson(cert, element);
    storage.certs.push_back(std::move(cert));
  }
}

// A missing or wrongly typed section leaves that part of `info` as it was, which is what makes the
// merge in loadConfig keep the caller's values.
void serviceInfoFromJson(ServiceInfo& info, const value& json) {
  if (json.has_object_field("restAPI")) restInfoFromJson(info._rest, json.at("restAPI"));
  if (json.has_object_field("proxy")) proxyInfoFromJson(info._proxy, json.at("proxy"));
  if (json.has_object_field("language")) langInfoFromJson(info._lang, json.at("language"));
  if (json.has_object_field("cache")) cacheInfoFromJson(info._cache, json.at("cache"));
  if (json.has_array_field("certStorage")) certStorageFromJson(info._certs, json.at("certStorage"));
}

// Empty when there is no container. saveConfig treats that as a failure and loadConfig as a
// missing file.
std::string configFilePath() {
  const std::string container = foundation::applicationGroupContainerPath(kGroupId);
  if (container.empty()) return {};
  return container + "Library/Caches/" + kConfigFileName;
}

bool saveConfig(const std::string& jsonText) {
  try {
    const std::string path = configFilePath();
    // Caught below and turned into false, with the message logged.
    if (path.empty()) throw std::runtime_error("no application-group container");
    // Taken before the quit check, so the check and the write happen under the same lock.
    const ConfigFileLock lock(path);
    // A program that began to quit abandons what it was doing: nothing more is written.
    if (configWritesEnded()) return false;
    const std::string cipher =
        crypto::encryptTextWithPassword(jsonText, foundation::deploymentSettings().config_password);
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!foundation::createDirectories(dir, 0700) ||
        !foundation::writeFileAtomically(path, cipher, 0600)) {
      // errno is saved before the logging calls can change it.
      const int error = errno;
      foundation::writeSystemLog("[QeltToken] - {saveConfig}: Error was code: " +
                                 std::to_string(error) + " - message: " + std::strerror(error));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    showErr("exception", e.what());
    return false;
  }
}

bool loadConfig(ServiceInfo& info) {
  try {
    const std::string path = configFilePath();
    struct stat st {};
    // A missing file still sets AppleLanguages from the language the record already holds.
    if (path.empty() || stat(path.c_str(), &st) != 0) {
      foundation::writeSystemLog("[QeltToken] - {loadConfig}: NOT FOUND");
      setAppleLanguages(info._lang.language);
      return false;
    }
    std::string text;
    // A read failure is logged, and the empty text still goes on to the parse.
    if (std::optional<std::string> content = foundation::readWholeFile(path)) {
      text = std::move(*content);
    } else {
      foundation::writeSystemLog(std::string("[QeltToken] - {loadConfig}: Error ") +
                                 std::strerror(errno));
    }
    const std::shared_ptr<const ParsedFile> parsed =
        parsedConfigFile(std::move(text), foundation::deploymentSettings().config_password);
    // A complete parse replaces the whole record. An incomplete one merges, so members absent from
    // the file keep the caller's values.
    if (parsed->complete)
      info = *parsed->record;
    else
      serviceInfoFromJson(info, *parsed->json);
    // Set after the record is filled, so the file's language wins when present.
    setAppleLanguages(info._lang.language);
    return true;
  } catch (const std::exception& e) {
    showErr("exception", e.what());
    return false;
  }
}

bool updateConfig(ServiceInfo& info, const std::function<void(ServiceInfo&)>& change) {
  const std::string path = configFilePath();
  // Without a container path there is no lock and no reload, and `change` is not applied.
  // saveConfig then finds no path either and returns false.
  if (path.empty()) return saveConfig(serviceInfoToJson(info).serialize());
  // The lock is held across the reload, the change and the save, so no other writer's store can
  // land in between.
  const ConfigFileLock lock(path);
  if (configWritesEnded()) return false;
  // The result is not checked: a missing or damaged file leaves `info` as the caller passed it,
  // and the change is applied to that.
  loadConfig(info);
  change(info);
  return saveConfig(serviceInfoToJson(info).serialize());
}
