#pragma once
// Digests and the password text encryption used for the configuration file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crypto {

// The digest `name` ("SHA1", "SHA256", "SHA384", "SHA512") of the bytes, in the process's own
// library context; empty when OpenSSL has no such digest.
std::vector<uint8_t> digest(const char* name, const uint8_t* data, size_t len);
std::vector<uint8_t> sha1(const uint8_t* data, size_t len);
std::vector<uint8_t> sha256(const uint8_t* data, size_t len);

// AES-256-CBC, key = SHA-256(password), zero IV, PKCS#7 padding, base64 without line breaks.
std::string encryptTextWithPassword(const std::string& plain, const std::string& password);
// nullopt when the text is not one-line base64 of whole blocks or its padding does not check out;
// with a wrong password the padding may check out by chance and the result is garbage bytes.
std::optional<std::string> decryptTextWithPassword(const std::string& base64,
                                                   const std::string& password);

}  // namespace crypto
