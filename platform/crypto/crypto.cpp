/*
 * Computes message digests and encrypts or decrypts text with a password, all with algorithms
 * fetched from the process's own OpenSSL library context. Encryption runs AES-256-CBC over the
 * text in fixed-size chunks and base64-encodes the cipher bytes as they appear, carrying up to two
 * leftover bytes from one chunk to the next. Decryption first checks the base64 shape and the
 * cipher length it implies, then decodes and decrypts chunk by chunk. Each call makes its own key,
 * cipher and context, so calls share no state.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/crypto/library_context.h"

namespace crypto {

std::vector<uint8_t> digest(const char* name, const uint8_t* data, size_t len) {
  // Sized for the largest digest OpenSSL knows, then cut to the length it reports.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  size_t length = 0;
  // With len 0, `data` may be null: the literal's address is passed in its place.
  const void* bytes = len == 0 ? static_cast<const void*>("") : data;
  if (EVP_Q_digest(libraryContext(), name, nullptr, bytes, len, out.data(), &length) != 1)
    return {};
  out.resize(length);
  return out;
}

std::vector<uint8_t> sha1(const uint8_t* data, size_t len) { return digest("SHA1", data, len); }

std::vector<uint8_t> sha256(const uint8_t* data, size_t len) {
  return digest("SHA256", data, len);
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using Cipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// Fetched again on each call and freed by the Cipher deleter; null when the context lacks the
// algorithm.
Cipher aes256cbc() {
  return Cipher(EVP_CIPHER_fetch(libraryContext(), "AES-256-CBC", nullptr), &EVP_CIPHER_free);
}

std::vector<uint8_t> passwordKey(const std::string& password) {
  return sha256(reinterpret_cast<const uint8_t*>(password.data()), password.size());
}

// The file can hold a few hundred kilobytes: work through it in chunks so that only the result
// is one large allocation (large temporary buffers cost a page fault per page, every call).
constexpr size_t kChunk = 3 * 16 * 512;  // whole cipher blocks and whole base64 groups

bool isBase64Alphabet(unsigned char c) {
  // Built on the first call. The string_view leaves out the literal's terminating NUL, so only the
  // 64 listed characters map to true.
  static const std::array<bool, 256> alphabet = [] {
    std::array<bool, 256> table{};
    for (const char ch :
         std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
      table[static_cast<unsigned char>(ch)] = true;
    return table;
  }();
  return alphabet[c];
}

// Strict single-line base64 of whole groups; "=" only as padding at the end.
bool isOneLineBase64(const std::string& text) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  const size_t body = text.size() - 2;  // only the last two characters may be padding
  for (size_t i = 0; i < body; ++i)
    if (!isBase64Alphabet(static_cast<unsigned char>(text[i]))) return false;
  const auto tailOk = [](char c) {
    return isBase64Alphabet(static_cast<unsigned char>(c)) || c == '=';
  };
  if (!tailOk(text[body]) || !tailOk(text[body + 1])) return false;
  // Refuses "=" followed by a data character, as in "AB=C"; "AB==" and "ABC=" pass.
  return !(text[body] == '=' && text[body + 1] != '=');
}

}  // namespace

std::string encryptTextWithPassword(const std::string& plain, const std::string& password) {
  const std::vector<uint8_t> key = passwordKey(password);
  const unsigned char iv[16] = {};
  const Cipher cipherType = aes256cbc();
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Even an empty text encrypts to one padded block (24 base64 characters), so an empty result
  // always means failure.
  if (!cipherType || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipherType.get(), nullptr, key.data(), iv) != 1)
    return {};
  std::string out;
  // The cipher text is at most 16 bytes longer than the plain text, and each started 3 bytes take
  // 4 characters: 0 plain bytes give 16 cipher bytes and 24 characters.
  out.reserve((plain.size() + 16 + 2) / 3 * 4);
  std::vector<unsigned char> cipher(kChunk + 32);  // pending cipher bytes, then new ones
  std::vector<unsigned char> encoded(kChunk / 3 * 4 + 64);
  size_t pending = 0;  // cipher bytes not yet encoded (fewer than three)
  const auto encode = [&](bool last) {
    // Mid-stream only multiples of 3 bytes are encoded, so no "=" appears inside the text; the
    // last call encodes the remaining one or two bytes with padding.
    const size_t take = last ? pending : pending / 3 * 3;
    if (take == 0) return;
    const int n = EVP_EncodeBlock(encoded.data(), cipher.data(), static_cast<int>(take));
    out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(n));
    std::memmove(cipher.data(), cipher.data() + take, pending - take);
    pending -= take;
  };
  for (size_t offset = 0; offset < plain.size(); offset += kChunk) {
    const size_t length = std::min(kChunk, plain.size() - offset);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipher.data() + pending, &written,
                          reinterpret_cast<const unsigned char*>(plain.data()) + offset,
                          static_cast<int>(length)) != 1)
      return {};
    pending += static_cast<size_t>(written);
    encode(false);
  }
  int final = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher.data() + pending, &final) != 1) return {};
  pending += static_cast<size_t>(final);
  encode(true);
  return out;
}

std::optional<std::string> decryptTextWithPassword(const std::string& base64,
                                                   const std::string& password) {
  // The empty check comes first: isOneLineBase64 accepts an empty text, and the index reads below
  // need at least two characters.
  if (base64.empty() || !isOneLineBase64(base64)) return std::nullopt;
  // Example: 24 characters ending in "==" give 18 − 2 = 16 cipher bytes, one block. A count not
  // divisible by 16 cannot be CBC output.
  size_t cipherLength = base64.size() / 4 * 3;
  if (base64.back() == '=') --cipherLength;
  if (base64[base64.size() - 2] == '=') --cipherLength;
  if (cipherLength % 16 != 0) return std::nullopt;

  const std::vector<uint8_t> key = passwordKey(password);
  const unsigned char iv[16] = {};
  const Cipher cipherType = aes256cbc();
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!cipherType || !ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipherType.get(), nullptr, key.data(), iv) != 1)
    return std::nullopt;
  std::string out;
  out.reserve(cipherLength);
  std::vector<unsigned char> cipher(kChunk);
  std::vector<unsigned char> plain(kChunk + 32);
  // 32768 characters per chunk decode to exactly kChunk bytes and fill `cipher`. Because this is a
  // multiple of 4, chunks split only between groups.
  const size_t groupChars = kChunk / 3 * 4;
  for (size_t offset = 0; offset < base64.size(); offset += groupChars) {
    const size_t chars = std::min(groupChars, base64.size() - offset);
    int n = EVP_DecodeBlock(cipher.data(),
                            reinterpret_cast<const unsigned char*>(base64.data()) + offset,
                            static_cast<int>(chars));
    if (n < 0) return std::nullopt;
    if (offset + chars == base64.size()) {  // EVP_DecodeBlock counts the padding as zero bytes
      // Only the last chunk can hold "=", as isOneLineBase64 allowed it nowhere else.
      if (base64.back() == '=') --n;
      if (base64[base64.size() - 2] == '=') --n;
    }
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher.data(), n) != 1)
      return std::nullopt;
    out.append(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(written));
  }
  int final = 0;
  // Checks and strips the PKCS#7 padding; a mismatch fails the whole call.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data(), &final) != 1) return std::nullopt;
  out.append(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(final));
  return out;
}

}  // namespace crypto
