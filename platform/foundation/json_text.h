#pragma once
// JSON for the foundation's small settings files (deployment settings, user defaults): a plain
// value tree, a strict reader and a compact writer (object keys in ascending order). The
// notification application reads these files too, so it stays clear of the REST library.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::json {

struct Value {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;          // a string's contents, or a number as it was written
  std::vector<Value> items;  // an array's elements
  std::vector<std::pair<std::string, Value>> members;  // an object's members, keys ascending

  static Value string(std::string contents);
  static Value fromBool(bool flag);
  static Value object();
  static Value array(const std::vector<std::string>& strings = {});

  bool isObject() const { return kind == Kind::Object; }
  // The member named `key` of an object; nullptr when absent (or not an object).
  const Value* find(const std::string& key) const;
  // The contents of the string member `key`; nullopt when absent or of another type.
  std::optional<std::string> stringMember(const std::string& key) const;
  // Sets (adds or replaces) a member of an object.
  void set(const std::string& key, Value value);

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }
};

// The value of `text` (one JSON value, white space around it allowed); nullopt when malformed.
std::optional<Value> parse(std::string_view text);
// Compact text of `value`.
std::string serialize(const Value& value);
// `text` as it stands between the quotes of a JSON string.
std::string escaped(const std::string& text);

}  // namespace foundation::json
