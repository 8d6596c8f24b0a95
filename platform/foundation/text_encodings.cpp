/*
 * Turns bytes into text in two ways: base64, which maps each group of three bytes to four
 * characters from a constant alphabet, and percent-encoding, which keeps unreserved ASCII
 * characters and writes every other byte as two hex digits.
 */
#include "platform/foundation/text_encodings.h"

namespace foundation {

namespace {

// A constant array: usable from other files' static initialisers, which may run before this
// file's own.
constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string base64Encoded(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  std::string out;
  // This is the exact final size: each started group of three bytes gives four characters, so 4
  // bytes give (4+2)/3*4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64Chars[(v >> 18) & 0x3F];
    out += kBase64Chars[(v >> 12) & 0x3F];
    out += kBase64Chars[(v >> 6) & 0x3F];
    out += kBase64Chars[v & 0x3F];
  }
  const size_t rest = length - i;
  // With one byte left the output gets two characters and "==", and with two bytes left it gets
  // three characters and "=".
  if (rest > 0) {
    unsigned v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kBase64Chars[(v >> 18) & 0x3F];
    out += kBase64Chars[(v >> 12) & 0x3F];
    out += rest == 2 ? kBase64Chars[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string percentEncoded(std::string_view bytes, HexCase hexCase) {
  const char* digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // This is only a lower bound: each escaped byte takes three characters, as "/" becomes "%2F" in
  // upper case.
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

}  // namespace foundation
