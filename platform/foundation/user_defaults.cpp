#include "platform/foundation/user_defaults.h"

#include <mutex>

#include "platform/foundation/container.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/json_text.h"
#include "platform/foundation/process_local.h"
#include "platform/foundation/xdg_paths.h"

namespace foundation {

namespace {

// Serialises read-modify-write of the file within the process. Each process has its own: the
// file itself is the state, and a child forked while another thread of its parent held the lock
// (reading or writing the file) must not wait for it.
std::mutex& defaultsMutex() {
  static PerProcess<std::mutex> perProcess([] { return new std::mutex; });
  return perProcess.get();
}

// The file's object; an empty object when it is missing or damaged.
json::Value readDefaults() {
  const std::string path = UserDefaults::filePath();
  if (path.empty()) return json::Value::object();
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) return json::Value::object();
  std::optional<json::Value> value = json::parse(*text);
  if (!value || !value->isObject()) return json::Value::object();
  return std::move(*value);
}

bool writeDefaults(const json::Value& value) {
  const std::string path = UserDefaults::filePath();
  if (path.empty()) return false;
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!createDirectories(dir, 0700)) return false;
  return writeFileAtomically(path, json::serialize(value), 0600);
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults instance;
  return instance;
}

std::string UserDefaults::filePath() {
  const std::string base = xdgDirectory("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return {};
  return base + "/qeltkit/defaults.json";
}

std::vector<std::string> UserDefaults::stringArray(const std::string& key) const {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  const json::Value all = readDefaults();
  std::vector<std::string> result;
  const json::Value* array = all.find(key);
  if (array == nullptr || array->kind != json::Value::Kind::Array) return result;
  for (const json::Value& element : array->items)
    if (element.kind == json::Value::Kind::String) result.push_back(element.text);
  return result;
}

void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  json::Value all = readDefaults();
  json::Value array = json::Value::array(value);
  // Every configuration load sets the languages; an unchanged value costs no write (and no fsync).
  const json::Value* stored = all.find(key);
  if (stored != nullptr && *stored == array && lastWriteOk_) return;
  all.set(key, std::move(array));
  lastWriteOk_ = writeDefaults(all);
}

std::string UserDefaults::string(const std::string& key) const {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  return readDefaults().stringMember(key).value_or(std::string());
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  json::Value all = readDefaults();
  if (all.stringMember(key) == value && lastWriteOk_) return;
  all.set(key, json::Value::string(value));
  lastWriteOk_ = writeDefaults(all);
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  return lastWriteOk_;
}

}  // namespace foundation
