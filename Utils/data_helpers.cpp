/*
 * Converts between bytes and upper-case hex text and hashes bytes with SHA-1 through the platform
 * crypto layer; hexString and dataWithHexString undo each other for even-length hex text in either
 * case.
 */
#include "Utils/data_helpers.h"

#include "platform/crypto/crypto.h"
#include "platform/foundation/log.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks any character outside the three digit ranges, which the parser treats as a bad pair.
  return -1;
}

}  // namespace

std::string hexString(const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(data.size() * 2);
  for (const uint8_t byte : data) {
    // High nibble first: byte 0xA5 gives 'A' then '5', so three bytes make six characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::optional<std::vector<uint8_t>> dataWithHexString(const std::string& text) {
  std::string hex = text;
  // "0x1f" drops its prefix and yields the one byte 0x1F; "abc" then fails the even-length check.
  if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.erase(0, 2);
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> data;
  data.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    // Only two hex digits make a pair: no blanks or signs.
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      foundation::writeSystemLog("String should be all hex digits: " + hex + " (bad digit around " +
                                 std::to_string(i) + ")");
      return std::nullopt;
    }
    data.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return data;
}

std::vector<uint8_t> sha1(const std::vector<uint8_t>& data) {
  return crypto::sha1(data.data(), data.size());
}
