/*
 * Walks DER headers with ASN1_get_object and slices a certificate into Elements that point into
 * the caller's buffer, without decoding them. readElement is the base step: it fills an Element
 * and advances the cursor. readUniversal adds a type check, and certificateParts chains these
 * calls down Certificate, TBSCertificate and Validity, rejecting trailing bytes at each level.
 * decodeName and decodeTime then decode one such element through OpenSSL and require it to be
 * consumed exactly. Every Element is valid only while its buffer lives.
 */
#include "platform/security/der_reader.h"

#include <openssl/asn1.h>

namespace security::der {

bool readElement(const uint8_t*& cursor, const uint8_t* end, Element& element) {
  if (cursor == nullptr || cursor >= end) return false;
  const unsigned char* p = cursor;
  long length = 0;
  int tag = 0, tagClass = 0;
  // The parse is limited to the bytes left before end, and p comes back pointing at the element's
  // contents.
  const int info = ASN1_get_object(&p, &length, &tag, &tagClass, end - cursor);
  // 0x80: a malformed header; 0x01: indefinite length, which DER has not.
  if ((info & 0x80) != 0 || (info & 0x01) != 0 || length < 0 || length > end - p) return false;
  // Because length <= end - p was checked, next stays inside the buffer; for example, header 30 03
  // at cursor gives content = cursor + 2 and next = cursor + 5.
  element = {cursor, p, p + length, tag, tagClass, (info & V_ASN1_CONSTRUCTED) != 0};
  // The cursor moves only on success, so a failed read leaves it where it was.
  cursor = element.next;
  return true;
}

bool readUniversal(const uint8_t*& cursor, const uint8_t* end, int tag, bool constructed,
                   Element& element) {
  // The cursor has already advanced when a well-formed element fails the type check; callers give
  // up on false, so this does not matter.
  return readElement(cursor, end, element) && element.tagClass == V_ASN1_UNIVERSAL &&
         element.tag == tag && element.constructed == constructed;
}

namespace {

// DER INTEGER contents: at least one byte, no superfluous leading 00 or FF byte.
bool minimalInteger(const Element& integer) {
  const long size = integer.next - integer.content;
  if (size < 1) return false;
  if (size == 1) return true;
  const uint8_t first = integer.content[0], second = integer.content[1];
  // For example, 00 7F is rejected because 7F alone means the same, while 00 80 is kept because 80
  // alone would be negative; likewise FF 80 is rejected and FF 7F is kept.
  return !(first == 0x00 && second < 0x80) && !(first == 0xFF && second >= 0x80);
}

bool isTime(const Element& time) {
  return time.tagClass == V_ASN1_UNIVERSAL && !time.constructed &&
         (time.tag == V_ASN1_UTCTIME || time.tag == V_ASN1_GENERALIZEDTIME);
}

}  // namespace

std::optional<CertificateParts> certificateParts(const std::vector<uint8_t>& der) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
  const uint8_t* cursor = der.data();
  const uint8_t* const end = der.data() + der.size();
  Element certificate, tbs, algorithm, signature;
  // cursor != end rejects any bytes after the certificate.
  if (!readUniversal(cursor, end, V_ASN1_SEQUENCE, true, certificate) || cursor != end)
    return std::nullopt;
  cursor = certificate.content;
  if (!readUniversal(cursor, certificate.next, V_ASN1_SEQUENCE, true, tbs) ||
      !readUniversal(cursor, certificate.next, V_ASN1_SEQUENCE, true, algorithm) ||
      !readUniversal(cursor, certificate.next, V_ASN1_BIT_STRING, false, signature) ||
      cursor != certificate.next)
    return std::nullopt;

  // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
  //                               validity, subject, subjectPublicKeyInfo, ... }
  cursor = tbs.content;
  CertificateParts parts;
  Element first, tbsAlgorithm, validity;
  if (!readElement(cursor, tbs.next, first)) return std::nullopt;
  // A constructed context-specific [0] in first place is the version, and the serial number
  // follows it; otherwise the first element is the serial itself.
  if (first.tagClass == V_ASN1_CONTEXT_SPECIFIC && first.tag == 0 && first.constructed) {
    if (!readElement(cursor, tbs.next, parts.serialNumber)) return std::nullopt;
  } else {
    parts.serialNumber = first;
  }
  if (parts.serialNumber.tagClass != V_ASN1_UNIVERSAL || parts.serialNumber.tag != V_ASN1_INTEGER ||
      parts.serialNumber.constructed || !minimalInteger(parts.serialNumber) ||
      !readUniversal(cursor, tbs.next, V_ASN1_SEQUENCE, true, tbsAlgorithm) ||
      !readUniversal(cursor, tbs.next, V_ASN1_SEQUENCE, true, parts.issuer) ||
      !readUniversal(cursor, tbs.next, V_ASN1_SEQUENCE, true, validity) ||
      !readUniversal(cursor, tbs.next, V_ASN1_SEQUENCE, true, parts.subject) ||
      !readUniversal(cursor, tbs.next, V_ASN1_SEQUENCE, true, parts.subjectPublicKeyInfo))
    return std::nullopt;
  // The validity contents are read with their own cursor and must hold exactly two time elements.
  const uint8_t* times = validity.content;
  if (!readElement(times, validity.next, parts.notBefore) ||
      !readElement(times, validity.next, parts.notAfter) || times != validity.next ||
      !isTime(parts.notBefore) || !isTime(parts.notAfter))
    return std::nullopt;
  return parts;
}

NamePtr decodeName(const Element& element) {
  const unsigned char* p = element.start;
  NamePtr name(d2i_X509_NAME(nullptr, &p, element.encodedLength()));
  // p must land exactly on next, so a decode that fails or stops short gives null; when p is off,
  // the unique_ptr frees the decoded object.
  return p == element.next ? std::move(name) : nullptr;
}

TimePtr decodeTime(const Element& element) {
  const unsigned char* p = element.start;
  TimePtr time(d2i_ASN1_TIME(nullptr, &p, element.encodedLength()));
  return p == element.next ? std::move(time) : nullptr;
}

}  // namespace security::der
