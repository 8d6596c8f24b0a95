#pragma once
// The digest of some bytes with OpenSSL, for the tests' expected values. Header-only so that every
// test group can use it.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelt_test {

inline std::vector<uint8_t> digestOf(const EVP_MD* md, const void* data, size_t size) {
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, md, nullptr);
  digest.resize(length);
  return digest;
}

inline std::vector<uint8_t> digestOf(const EVP_MD* md, const std::string& text) {
  return digestOf(md, text.data(), text.size());
}

inline std::vector<uint8_t> digestOf(const EVP_MD* md, const std::vector<uint8_t>& bytes) {
  return digestOf(md, bytes.data(), bytes.size());
}

}  // namespace qelt_test
