#pragma once
// Base64 and hex encodings.
#include <cstddef>
#include <string>

// Standard base64 (RFC 4648) with "=" padding, no line breaks.
std::string base64_encode(const unsigned char* bytes, unsigned int length);
// Decodes until the first "=" or the first character outside the alphabet; returns the bytes.
std::string base64_decode(const std::string& text);
// (characters * 3) / 4, less the padding.
size_t calcDecodeLength(const char* b64input);
// Decodes one line of base64 into a malloc'ed buffer (free() it) of calcDecodeLength + 1 bytes,
// zero-terminated. Returns 0 on success; on a decoding failure or when the decoded count
// differs from calcDecodeLength, returns nonzero with *buffer null and *length 0.
int Base64Decode(const char* b64message, unsigned char** buffer, size_t* length);
// Encodes into a malloc'ed zero-terminated text (free() it) without line breaks. Returns 0.
int Base64Encode(const unsigned char* buffer, size_t length, char** b64text);
// Two upper-case hex digits per byte, no separators.
std::string ByteArrayToHexString(const unsigned char* bytes, size_t length);
