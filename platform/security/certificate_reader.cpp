#include "platform/security/certificate_reader.h"

#include <openssl/asn1.h>

#include "platform/crypto/library_context.h"

namespace security {

namespace {

X509Ptr read(const std::vector<uint8_t>& der, OSSL_LIB_CTX* context) {
  if (der.empty()) return nullptr;
  const unsigned char* cursor = der.data();
  X509Ptr certificate(reinterpret_cast<X509*>(ASN1_item_d2i_ex(
      nullptr, &cursor, static_cast<long>(der.size()), ASN1_ITEM_rptr(X509), context, nullptr)));
  if (!certificate || cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

}  // namespace

X509Ptr readCertificate(const std::vector<uint8_t>& der) {
  return read(der, crypto::libraryContext());
}

// In a context without algorithms, which reads the same certificates as the full one, only
// faster; in the full one when that context could not be made.
X509Ptr readCertificateFields(const std::vector<uint8_t>& der) {
  OSSL_LIB_CTX* keyless = crypto::keylessLibraryContext();
  return read(der, keyless != nullptr ? keyless : crypto::libraryContext());
}

PKeyPtr publicKey(const X509* certificate) {
  if (certificate == nullptr) return nullptr;
  // The SubjectPublicKeyInfo as it stands in the certificate, decoded in the full context.
  const X509_PUBKEY* info = X509_get_X509_PUBKEY(certificate);
  unsigned char* encoded = nullptr;
  const int length = i2d_X509_PUBKEY(info, &encoded);
  if (length <= 0) return nullptr;
  const unsigned char* cursor = encoded;
  PKeyPtr key(d2i_PUBKEY_ex(nullptr, &cursor, length, crypto::libraryContext(), nullptr));
  OPENSSL_free(encoded);
  return key;
}

}  // namespace security
