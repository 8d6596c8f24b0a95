#include "platform/security/certificate_reader.h"

#include <openssl/asn1.h>
#include <openssl/provider.h>

namespace security {

namespace {

// A library context that offers no algorithm at all (only the null provider): a certificate read
// in it finds no key decoder, so its public key stays encoded. Made once and never freed, as the
// certificates read in it refer to it. Null when it cannot be made: the default context is used
// then, which reads the same certificates, only slower.
OSSL_LIB_CTX* keylessContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
      OSSL_LIB_CTX_free(made);
      made = nullptr;
    }
    return made;
  }();
  return context;
}

X509Ptr read(const std::vector<uint8_t>& der, OSSL_LIB_CTX* context) {
  if (der.empty()) return nullptr;
  const unsigned char* cursor = der.data();
  X509Ptr certificate(reinterpret_cast<X509*>(ASN1_item_d2i_ex(
      nullptr, &cursor, static_cast<long>(der.size()), ASN1_ITEM_rptr(X509), context, nullptr)));
  if (!certificate || cursor != der.data() + der.size()) return nullptr;
  return certificate;
}

}  // namespace

X509Ptr readCertificate(const std::vector<uint8_t>& der) { return read(der, nullptr); }

X509Ptr readCertificateFields(const std::vector<uint8_t>& der) {
  return read(der, keylessContext());
}

PKeyPtr publicKey(const X509* certificate) {
  if (certificate == nullptr) return nullptr;
  // The SubjectPublicKeyInfo as it stands in the certificate, decoded in the default context.
  const X509_PUBKEY* info = X509_get_X509_PUBKEY(certificate);
  unsigned char* encoded = nullptr;
  const int length = i2d_X509_PUBKEY(info, &encoded);
  if (length <= 0) return nullptr;
  const unsigned char* cursor = encoded;
  PKeyPtr key(d2i_PUBKEY(nullptr, &cursor, length));
  OPENSSL_free(encoded);
  return key;
}

}  // namespace security
