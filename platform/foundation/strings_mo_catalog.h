#pragma once
// Reader of compiled gettext string tables (.mo files), without any locale machinery.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace foundation {

class MoCatalog {
 public:
  // Parses the bytes of a .mo file (either byte order). Entries with an empty translation, the
  // header entry (empty key) and entries whose offsets lie outside the data are left out;
  // nullopt when the data is not a .mo file at all.
  static std::optional<MoCatalog> parse(std::string_view data);
  static std::optional<MoCatalog> load(const std::string& path);

  // Translation of `key`; "" when the table has none. For a plural entry the key is its
  // singular form and the text its first translation.
  std::string lookup(const std::string& key) const;
  bool contains(const std::string& key) const { return texts_.count(key) != 0; }
  const std::unordered_map<std::string, std::string>& entries() const { return texts_; }

 private:
  std::unordered_map<std::string, std::string> texts_;
};

}  // namespace foundation
