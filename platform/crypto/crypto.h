#pragma once
// Digests and the password text encryption used for the configuration file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crypto {

std::vector<uint8_t> sha1(const uint8_t* data, size_t len);
std::vector<uint8_t> sha256(const uint8_t* data, size_t len);

// AES-256-CBC, key = SHA-256(password), zero IV, PKCS#7 padding, base64 without line breaks.
std::string encryptTextWithPassword(const std::string& plain, const std::string& password);
// nullopt when the text is not base64 or does not decipher with the password.
std::optional<std::string> decryptTextWithPassword(const std::string& base64,
                                                   const std::string& password);

}  // namespace crypto
