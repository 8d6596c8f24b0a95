/*
 * Offers two base64 paths: string helpers that encode through the platform and decode by hand up
 * to the padding, and malloc-based helpers that run OpenSSL's base64 filter over a memory BIO.
 * Base64Decode takes the exact byte count it must read from calcDecodeLength, and both BIO helpers
 * free the whole filter chain before returning.
 */
#include "Utils/encoding.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "Utils/logging.h"
#include "platform/foundation/text_encodings.h"

namespace {

// The value of a base64 character (the caller checked that it is one).
unsigned char base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
  return c == '+' ? 62 : 63;
}

bool isBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// A base64 filter over `next` that treats its input and output as one line.
BIO* newBase64Filter(BIO* next) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (b64 == nullptr) return nullptr;
  // So Base64Encode writes no newline and Base64Decode reads its input as a single line.
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  return BIO_push(b64, next);
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, unsigned int length) {
  return foundation::base64Encoded(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

std::string base64_decode(const std::string& text) {
  std::string out;
  unsigned char group[4];
  int filled = 0;
  // Characters pack into groups of four 6-bit values that become three bytes; "TWE=" fills T=19,
  // W=22, E=4, stops at '=', and the three-value tail below yields 'M' (77) and 'a' (97).
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '=' || !isBase64Char(c)) break;
    group[filled++] = base64Value(c);
    if (filled == 4) {
      out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
      out += static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
      out += static_cast<char>(((group[2] & 0x03) << 6) | group[3]);
      filled = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes.
  if (filled >= 2) out += static_cast<char>((group[0] << 2) | (group[1] >> 4));
  // A lone leftover character carries too few bits for a byte and is dropped.
  if (filled == 3) out += static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
  return out;
}

size_t calcDecodeLength(const char* b64input) {
  if (b64input == nullptr) return 0;
  const size_t len = std::strlen(b64input);
  if (len == 0) return 0;
  size_t padding = 0;
  if (len >= 2 && b64input[len - 1] == '=' && b64input[len - 2] == '=')
    padding = 2;
  else if (b64input[len - 1] == '=')
    padding = 1;
  // Four characters map to three bytes: "TWE=" gives 3 less one pad, so 2; "TQ==" gives 3 less 2,
  // so 1.
  const size_t full = len * 3 / 4;
  // The check keeps the count from wrapping below zero when the padding exceeds it, as for the
  // text "=" (full 0, padding 1).
  return full >= padding ? full - padding : 0;
}

int Base64Decode(const char* b64message, unsigned char** buffer, size_t* length) {
  *buffer = nullptr;
  *length = 0;
  if (b64message == nullptr) return 1;
  const size_t expected = calcDecodeLength(b64message);
  auto* out = static_cast<unsigned char*>(std::malloc(expected + 1));
  if (out == nullptr) return 1;
  out[expected] = '\0';

  // Length -1 makes the memory BIO take the message up to its terminating zero.
  BIO* mem = BIO_new_mem_buf(b64message, -1);
  BIO* bio = mem == nullptr ? nullptr : newBase64Filter(mem);
  if (bio == nullptr) {
    BIO_free_all(mem);
    std::free(out);
    return 1;
  }
  // Never read more than the computed length; one more byte available means a mismatch too.
  size_t decoded = 0;
  bool failed = false;
  // BIO_read may return fewer bytes than asked, so reading repeats until the expected count
  // arrives or the filter yields nothing more.
  while (decoded < expected) {
    const int n = BIO_read(bio, out + decoded, static_cast<int>(expected - decoded));
    if (n <= 0) break;
    decoded += static_cast<size_t>(n);
  }
  if (decoded != expected) failed = true;
  if (!failed) {
    unsigned char extra;
    if (BIO_read(bio, &extra, 1) > 0) failed = true;
  }
  BIO_free_all(bio);
  if (failed) {
    std::free(out);
    return 1;
  }
  *buffer = out;
  *length = decoded;
  return 0;
}

int Base64Encode(const unsigned char* buffer, size_t length, char** b64text) {
  *b64text = nullptr;
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* bio = mem == nullptr ? nullptr : newBase64Filter(mem);
  if (bio == nullptr) {
    BIO_free_all(mem);
    return 1;
  }
  if (length > 0) BIO_write(bio, buffer, static_cast<int>(length));
  (void)BIO_flush(bio);
  BUF_MEM* memory = nullptr;
  BIO_get_mem_ptr(bio, &memory);
  const size_t size = memory == nullptr ? 0 : memory->length;
  // The memory BIO's text has no terminator, so one more byte holds it; an empty input gives an
  // empty string.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    BIO_free_all(bio);
    return 1;
  }
  if (size > 0) std::memcpy(text, memory->data, size);
  text[size] = '\0';
  BIO_free_all(bio);
  *b64text = text;
  return 0;
}

std::string ByteArrayToHexString(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  // A std::exception from reserve or the appends becomes an empty result after a log line.
  try {
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
      out += kDigits[bytes[i] >> 4];
      out += kDigits[bytes[i] & 0x0F];
    }
    return out;
  } catch (const std::exception& e) {
    showErr("exception", e.what());
    return {};
  }
}
