#pragma once
// Hex text and SHA-1 of data, used for certificate thumbprints (the manager labels key items with
// them; the service core reads them back).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Two upper-case hex digits per byte.
std::string hexString(const std::vector<uint8_t>& data);
// Optional "0x"/"0X" prefix, then pairs of hex digits; nullopt for odd length or a bad pair.
std::optional<std::vector<uint8_t>> dataWithHexString(const std::string& text);
// The 20-byte SHA-1 digest.
std::vector<uint8_t> sha1(const std::vector<uint8_t>& data);
