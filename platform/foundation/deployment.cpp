#include "platform/foundation/deployment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/json_text.h"

namespace foundation {

namespace {

struct Cache {
  std::mutex mutex;  // guards every member below
  bool valid = false;
  std::string path;
  bool existed = false;
  struct timespec mtime {};
  off_t size = 0;
  DeploymentSettings settings;
};

Cache& cache() {
  static Cache* instance = new Cache;  // outlives static destruction of callers
  return *instance;
}

void take(const json::Value& json, const char* key, std::string& member) {
  if (std::optional<std::string> value = json.stringMember(key)) member = std::move(*value);
}

DeploymentSettings readSettings(const std::string& path) {
  DeploymentSettings settings;
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) return settings;
  const std::optional<json::Value> parsed = json::parse(*text);
  if (!parsed || !parsed->isObject()) return settings;
  const json::Value& json = *parsed;
  take(json, "service_url", settings.service_url);
  take(json, "service_ca_file", settings.service_ca_file);
  take(json, "service_web_root", settings.service_web_root);
  take(json, "config_password", settings.config_password);
  take(json, "channel_code", settings.channel_code);
  take(json, "channel_username", settings.channel_username);
  take(json, "channel_userpw", settings.channel_userpw);
  take(json, "channel_sig", settings.channel_sig);
  take(json, "channel_p12_data", settings.channel_p12_data);
  take(json, "channel_p12_pw", settings.channel_p12_pw);
  take(json, "pinentry", settings.pinentry);
  take(json, "log_file", settings.log_file);
  return settings;
}

}  // namespace

std::string deploymentSettingsPath() {
  if (const char* path = std::getenv("QELTKIT_DEPLOYMENT"); path != nullptr && path[0] != '\0')
    return path;
  return bundleResourcesDirectory() + "/deployment.json";
}

DeploymentSettings deploymentSettings() {
  const std::string path = deploymentSettingsPath();
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.valid && c.path == path && c.existed == exists &&
      (!exists || (c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
                   c.size == st.st_size)))
    return c.settings;
  c.settings = exists ? readSettings(path) : DeploymentSettings{};
  c.valid = true;
  c.path = path;
  c.existed = exists;
  c.mtime = exists ? st.st_mtim : timespec{};
  c.size = exists ? st.st_size : 0;
  return c.settings;
}

}  // namespace foundation
