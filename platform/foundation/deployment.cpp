#include "platform/foundation/deployment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <atomic>

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/json_text.h"

namespace foundation {

namespace {

// The settings as read from one state of the file. Published whole with one atomic store and
// never changed or freed after, so that a reader takes no lock: every log line asks for them, and
// a child forked while another thread of its parent read them must not find a lock taken. Each
// snapshot keeps the one before it, so all stay reachable; there is one per change of the file.
struct Snapshot {
  std::string path;
  bool existed = false;
  struct timespec mtime {};
  off_t size = 0;
  DeploymentSettings settings;
  const Snapshot* previous = nullptr;

  bool describes(const std::string& file, bool exists, const struct stat& st) const {
    return path == file && existed == exists &&
           (!exists || (mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec &&
                        size == st.st_size));
  }
};

std::atomic<const Snapshot*> latest{nullptr};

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

const DeploymentSettings& deploymentSettings() {
  const std::string path = deploymentSettingsPath();
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  const Snapshot* current = latest.load(std::memory_order_acquire);
  if (current != nullptr && current->describes(path, exists, st)) return current->settings;
  // Read without a lock: two threads that find the file changed at once both read it, and the
  // later snapshot stays the latest.
  auto* made = new Snapshot;
  made->path = path;
  made->existed = exists;
  made->mtime = exists ? st.st_mtim : timespec{};
  made->size = exists ? st.st_size : 0;
  made->settings = exists ? readSettings(path) : DeploymentSettings{};
  made->previous = current;
  while (!latest.compare_exchange_weak(made->previous, made, std::memory_order_acq_rel)) {
  }
  return made->settings;
}

}  // namespace foundation
