#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace crypto {

std::vector<uint8_t> sha1(const uint8_t* data, size_t len) {
  std::vector<uint8_t> digest(SHA_DIGEST_LENGTH);
  SHA1(len == 0 ? reinterpret_cast<const uint8_t*>("") : data, len, digest.data());
  return digest;
}

std::vector<uint8_t> sha256(const uint8_t* data, size_t len) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(len == 0 ? reinterpret_cast<const uint8_t*>("") : data, len, digest.data());
  return digest;
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::vector<uint8_t> passwordKey(const std::string& password) {
  return sha256(reinterpret_cast<const uint8_t*>(password.data()), password.size());
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Strict single-line base64; nullopt for anything else.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<uint8_t>();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding = c == '=' && i + 2 >= text.size();
    if (!alphabet && !padding) return std::nullopt;
  }
  if (text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t length = static_cast<size_t>(n);
  if (text.back() == '=') --length;  // EVP_DecodeBlock counts the padding as zero bytes
  if (text[text.size() - 2] == '=') --length;
  out.resize(length);
  return out;
}

}  // namespace

std::string encryptTextWithPassword(const std::string& plain, const std::string& password) {
  const std::vector<uint8_t> key = passwordKey(password);
  const unsigned char iv[16] = {};
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
    return {};
  std::vector<uint8_t> out(plain.size() + 16);
  int written = 0;
  int final = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final) != 1)
    return {};
  out.resize(static_cast<size_t>(written + final));
  return base64Encode(out);
}

std::optional<std::string> decryptTextWithPassword(const std::string& base64,
                                                   const std::string& password) {
  const std::optional<std::vector<uint8_t>> cipher = base64Decode(base64);
  if (!cipher || cipher->empty() || cipher->size() % 16 != 0) return std::nullopt;
  const std::vector<uint8_t> key = passwordKey(password);
  const unsigned char iv[16] = {};
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) != 1)
    return std::nullopt;
  std::string out(cipher->size() + 16, '\0');
  int written = 0;
  int final = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        cipher->data(), static_cast<int>(cipher->size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                          &final) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(written + final));
  return out;
}

}  // namespace crypto
