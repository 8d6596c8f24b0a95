#pragma once
// The user's defaults: one JSON object in $XDG_CONFIG_HOME/qeltkit/defaults.json
// (fallback ~/.config). Every read goes to the file, so other processes' writes are seen.
#include <string>
#include <vector>

namespace foundation {

class UserDefaults {
 public:
  static UserDefaults& standard();

  // Empty when the key is missing or not an array; non-string elements are skipped.
  std::vector<std::string> stringArray(const std::string& key) const;
  void setStringArray(const std::string& key, const std::vector<std::string>& value);

  // Empty when the key is missing or not a string.
  std::string string(const std::string& key) const;
  void setString(const std::string& key, const std::string& value);

  // Setters write the file at once (atomically); this reports whether the last write succeeded.
  bool synchronize();

  static std::string filePath();

 private:
  UserDefaults() = default;
  bool lastWriteOk_ = true;
};

}  // namespace foundation
