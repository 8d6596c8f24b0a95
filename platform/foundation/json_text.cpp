/*
 * Parses and writes a small JSON tree. parse runs a recursive-descent Reader over the text and
 * fails as a whole, with nullopt, on any syntax error or trailing text; serialize writes the tree
 * back compactly with no whitespace. Object members are kept sorted by key, so find is a binary
 * search, set keeps keys unique, and a key repeated in the input keeps its last value. Numbers are
 * checked for JSON shape but kept as their source text, so they are written back byte for byte.
 * Escapes in strings are decoded to UTF-8 on reading, and strings go out through escaped.
 */
#include "platform/foundation/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace foundation::json {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(c));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

Value Value::string(std::string contents) {
  Value value;
  value.kind = Kind::String;
  value.text = std::move(contents);
  return value;
}

Value Value::fromBool(bool flag) {
  Value value;
  value.kind = Kind::Boolean;
  value.boolean = flag;
  return value;
}

Value Value::object() {
  Value value;
  value.kind = Kind::Object;
  return value;
}

Value Value::array(const std::vector<std::string>& strings) {
  Value value;
  value.kind = Kind::Array;
  for (const std::string& element : strings) value.items.push_back(Value::string(element));
  return value;
}

// A non-object, Null included, yields nullptr rather than failing.
const Value* Value::find(const std::string& key) const {
  if (kind != Kind::Object) return nullptr;
  const auto at =
      std::lower_bound(members.begin(), members.end(), key,
                       [](const auto& member, const std::string& k) { return member.first < k; });
  return at != members.end() && at->first == key ? &at->second : nullptr;
}

// Gives nullopt both for an absent key and for a member that is not a string, so callers cannot
// tell the two apart.
std::optional<std::string> Value::stringMember(const std::string& key) const {
  const Value* member = find(key);
  if (member == nullptr || member->kind != Kind::String) return std::nullopt;
  return member->text;
}

// Setting key b into members [a, c] inserts it between them; setting a again replaces a's value in
// place.
void Value::set(const std::string& key, Value value) {
  const auto at =
      std::lower_bound(members.begin(), members.end(), key,
                       [](const auto& member, const std::string& k) { return member.first < k; });
  if (at != members.end() && at->first == key)
    at->second = std::move(value);
  else
    members.emplace(at, key, std::move(value));
}

// Compares every field, not only those the kind uses; because members are sorted, objects built in
// different insertion orders compare equal.
bool Value::operator==(const Value& other) const {
  return kind == other.kind && boolean == other.boolean && text == other.text &&
         items == other.items && members == other.members;
}

namespace {

constexpr int kMaxDepth = 256;  // nesting deeper than any settings file; bounds the recursion

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The whole text must be one value with only whitespace after it, so "{} x" fails at the x.
  std::optional<Value> document() {
    Value value;
    if (!readValue(value, 0)) return std::nullopt;
    skipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // Only these four characters count as whitespace; a form feed or other space is a syntax error.
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // substr clamps at the end of the text, so a word cut short by the end simply fails to match.
  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Dispatches on the first character, and anything not recognised is tried as a number, which
  // rejects it. The kind is set before reading, so a failed read leaves a partial value, which
  // document discards.
  bool readValue(Value& value, int depth) {
    // Depth is 0 for the top value, so values nested up to 256 levels inside it are read and one
    // level deeper fails.
    if (depth > kMaxDepth) return false;
    skipSpace();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return readObject(value, depth);
      case '[':
        return readArray(value, depth);
      case '"':
        value.kind = Value::Kind::String;
        return readString(value.text);
      case 't':
        value.kind = Value::Kind::Boolean;
        value.boolean = true;
        return takeWord("true");
      case 'f':
        value.kind = Value::Kind::Boolean;
        return takeWord("false");
      case 'n':
        value.kind = Value::Kind::Null;
        return takeWord("null");
      default:
        value.kind = Value::Kind::Number;
        return readNumber(value.text);
    }
  }

  bool readObject(Value& value, int depth) {
    value.kind = Value::Kind::Object;
    ++at_;  // '{'
    skipSpace();
    // An empty object is accepted only right after the brace; a trailing comma before '}' fails
    // because readString then needs a quote.
    if (take('}')) return true;
    for (;;) {
      skipSpace();
      std::string key;
      if (!readString(key)) return false;
      skipSpace();
      if (!take(':')) return false;
      Value member;
      if (!readValue(member, depth + 1)) return false;
      value.set(key, std::move(member));
      skipSpace();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool readArray(Value& value, int depth) {
    value.kind = Value::Kind::Array;
    ++at_;  // '['
    skipSpace();
    if (take(']')) return true;
    for (;;) {
      Value element;
      if (!readValue(element, depth + 1)) return false;
      value.items.push_back(std::move(element));
      skipSpace();
      if (take(']')) return true;
      // A trailing comma fails here because readValue then meets ']' and tries it as a number.
      if (!take(',')) return false;
    }
  }

  // Reads exactly four hex digits of either case, advancing past each, and fails when fewer than
  // four remain.
  bool readHex4(uint32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Encodes one code point as UTF-8 by its range: U+00E9 gives 0xC3 0xA9.
  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Needs the opening quote; raw control bytes are refused, and text that ends before the closing
  // quote fails.
  bool readString(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!readHex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {  // a high surrogate needs its low half
            uint32_t low = 0;
            if (!takeWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Keeps the matched text unchanged, so -0.5e+3 is stored as written. "01" stops after the 0 and
  // then fails in the caller on the leftover digit, and "+1" fails here.
  bool readNumber(std::string& out) {
    const size_t start = at_;
    take('-');
    if (take('0')) {
      // no leading zeros
    } else if (!digits()) {
      return false;
    }
    // A dot must be followed by a digit, so "1." fails.
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    out.assign(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

void writeString(std::string& out, const std::string& text) {
  out += '"';
  out += escaped(text);
  out += '"';
}

void write(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Boolean:
      out += value.boolean ? "true" : "false";
      return;
    case Value::Kind::Number:
      out += value.text;
      return;
    case Value::Kind::String:
      writeString(out, value.text);
      return;
    case Value::Kind::Array:
      out += '[';
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        write(out, value.items[i]);
      }
      out += ']';
      return;
    case Value::Kind::Object:
      out += '{';
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        writeString(out, value.members[i].first);
        out += ':';
        write(out, value.members[i].second);
      }
      out += '}';
      return;
  }
}

}  // namespace

std::optional<Value> parse(std::string_view text) { return Reader(text).document(); }

std::string serialize(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace foundation::json
