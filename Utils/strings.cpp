/*
 * Validates UTF-8 byte by byte and passes valid text through unchanged; the reverse conversion
 * only unwraps the optional.
 */
#include "Utils/strings.h"

namespace {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // Lead bytes 0xC0 and 0xC1 fall to the rejecting branch, since they could only start overlong
    // two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // E0 needs a second byte of at least A0, which rejects overlong three-byte forms; ED caps it
      // at 9F, which excludes the surrogates.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      // F0 needs at least 90 (no overlong four-byte forms); F4 caps at 8F, so nothing passes
      // U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Example: n=2 with c=0xE2 at i=0 gives 0+2>=2, so the missing third byte is caught before it
    // is read.
    if (i + extra >= n) return false;  // sequence cut short
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k <= extra; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> StringToNSString(const std::string& text) {
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

std::string NSStringToString(const std::optional<std::string>& string) {
  return string ? *string : std::string();
}
