#pragma once
// Walking DER without decoding it: one element's header at a time, and the parts of an X.509
// certificate found that way. Reading a certificate through OpenSSL decodes its public key, and
// with OpenSSL 3 that sets up a key decoder for every certificate; what only needs the names,
// dates or key bytes reads them here.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace security::der {

// One element inside a buffer: its header at `start`, its contents in [content, next).
struct Element {
  const uint8_t* start = nullptr;
  const uint8_t* content = nullptr;
  const uint8_t* next = nullptr;
  int tag = 0;
  int tagClass = 0;  // V_ASN1_UNIVERSAL, V_ASN1_CONTEXT_SPECIFIC, …
  bool constructed = false;

  long encodedLength() const { return static_cast<long>(next - start); }
  std::vector<uint8_t> encoded() const { return {start, next}; }
  std::vector<uint8_t> contents() const { return {content, next}; }
};

// Reads the element at `cursor` (definite length, inside `end`) and moves past it.
bool readElement(const uint8_t*& cursor, const uint8_t* end, Element& element);
// The same, and true only for a universal element of `tag` (constructed or not as given).
bool readUniversal(const uint8_t*& cursor, const uint8_t* end, int tag, bool constructed,
                   Element& element);

// The parts of one certificate (the whole of `der`, nothing after it): the outer structure, the
// serial number (a minimally encoded INTEGER), the names, the two times and the public key
// info, each checked for its type. The names and times are not decoded here.
struct CertificateParts {
  Element serialNumber, issuer, notBefore, notAfter, subject, subjectPublicKeyInfo;
};
std::optional<CertificateParts> certificateParts(const std::vector<uint8_t>& der);

struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct TimeFree {
  void operator()(ASN1_TIME* time) const { ASN1_TIME_free(time); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using TimePtr = std::unique_ptr<ASN1_TIME, TimeFree>;

// The element decoded as a Name, or a Time; null when it is not exactly one.
NamePtr decodeName(const Element& element);
TimePtr decodeTime(const Element& element);

}  // namespace security::der
