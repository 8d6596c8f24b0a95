#include "platform/foundation/user_defaults.h"

#include <cpprest/json.h>

#include <mutex>

#include "platform/foundation/container.h"
#include "platform/foundation/file_text.h"
#include "platform/foundation/xdg_paths.h"

namespace foundation {

namespace {

std::mutex& defaultsMutex() {  // serialises read-modify-write of the file within the process
  static std::mutex mutex;
  return mutex;
}

// The file's object; an empty object when it is missing or damaged.
web::json::value readDefaults() {
  const std::string path = UserDefaults::filePath();
  if (path.empty()) return web::json::value::object();
  const std::optional<std::string> text = readWholeFile(path);
  if (!text) return web::json::value::object();
  std::error_code error;
  web::json::value value = web::json::value::parse(*text, error);
  if (error || !value.is_object()) return web::json::value::object();
  return value;
}

bool writeDefaults(const web::json::value& value) {
  const std::string path = UserDefaults::filePath();
  if (path.empty()) return false;
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!createDirectories(dir, 0700)) return false;
  return writeFileAtomically(path, value.serialize(), 0600);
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
  const web::json::value all = readDefaults();
  std::vector<std::string> result;
  if (!all.has_array_field(key)) return result;
  for (const web::json::value& element : all.at(key).as_array())
    if (element.is_string()) result.push_back(element.as_string());
  return result;
}

void UserDefaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  web::json::value all = readDefaults();
  web::json::value array = web::json::value::array(value.size());
  for (size_t i = 0; i < value.size(); ++i) array[i] = web::json::value::string(value[i]);
  // Every configuration load sets the languages; an unchanged value costs no write (and no fsync).
  if (all.has_field(key) && all.at(key) == array && lastWriteOk_) return;
  all[key] = array;
  lastWriteOk_ = writeDefaults(all);
}

std::string UserDefaults::string(const std::string& key) const {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  const web::json::value all = readDefaults();
  return all.has_string_field(key) ? all.at(key).as_string() : std::string();
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  web::json::value all = readDefaults();
  if (all.has_string_field(key) && all.at(key).as_string() == value && lastWriteOk_) return;
  all[key] = web::json::value::string(value);
  lastWriteOk_ = writeDefaults(all);
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(defaultsMutex());
  return lastWriteOk_;
}

}  // namespace foundation
