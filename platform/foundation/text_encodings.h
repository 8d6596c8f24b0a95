#pragma once
// Byte-to-text encodings used by more than one layer: base64 for the service core's values and
// the log's masking, percent-encoding for the forms in which a secret may come back in a URL.
#include <string>
#include <string_view>

namespace foundation {

// Standard base64 (RFC 4648) of `bytes` with "=" padding, no line breaks.
std::string base64Encoded(std::string_view bytes);

enum class HexCase { Upper, Lower };

// `bytes` with every byte outside the unreserved characters (letters, digits, "-", ".", "_",
// "~") written as "%" and two hex digits, as a URL carries a UTF-8 text.
std::string percentEncoded(std::string_view bytes, HexCase hexCase = HexCase::Upper);

}  // namespace foundation
