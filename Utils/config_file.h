#pragma once
// The enciphered JSON configuration file in the application-group container.
#include <cpprest/json.h>

#include <functional>
#include <string>

#include "Utils/config_records.h"

web::json::value serviceInfoToJson(const ServiceInfo& info);
web::json::value restInfoToJson(const RestInfo& rest);
web::json::value proxyInfoToJson(const ProxyInfo& proxy);
web::json::value langInfoToJson(const LangInfo& lang);
web::json::value cacheInfoToJson(const CacheInfo& cache);
web::json::value certStorageToJson(const CertStorage& storage);
web::json::value certInfoToJson(const CertInfo& cert);

// Readers take a key only when present with the expected JSON type.
void serviceInfoFromJson(ServiceInfo& info, const web::json::value& json);
void restInfoFromJson(RestInfo& rest, const web::json::value& json);
void proxyInfoFromJson(ProxyInfo& proxy, const web::json::value& json);
void langInfoFromJson(LangInfo& lang, const web::json::value& json);
void cacheInfoFromJson(CacheInfo& cache, const web::json::value& json);
void certStorageFromJson(CertStorage& storage, const web::json::value& json);
void certInfoFromJson(CertInfo& cert, const web::json::value& json);

// <group container "K9WQ2RZ7PD.">/Library/Caches/velmora_qelt_cfg
std::string configFilePath();
// Enciphers the JSON text and writes it atomically (0600, directories 0700), under the file's
// lock (config_lock.h). False when the write failed or an exception stopped it, and when the
// program began to quit (nothing is written then).
bool saveConfig(const std::string& jsonText);
// True when the file was read and parsed; false when missing or damaged (record left as it was
// before the failing step). Sets the user default "AppleLanguages" from the language.
bool loadConfig(ServiceInfo& info);
// One read-change-write of the file under its lock, so that what another process (or thread)
// stored meanwhile is kept: the file is read again into `info` (a missing or damaged file leaves
// what `info` holds), `change` is applied and the whole record is saved. saveConfig's result;
// once the program began to quit, false with `info` and the file left as they are.
bool updateConfig(ServiceInfo& info, const std::function<void(ServiceInfo&)>& change);
