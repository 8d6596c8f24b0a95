#pragma once
// The one reader of X.509 certificates: OpenSSL's own decoding decides what is a certificate and
// gives its fields, for the token's objects, the dashboard's texts and the certificate viewer
// alike, so that none of them takes what another refuses.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace security {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// `der` read as OpenSSL reads a certificate, which must take all of it (nothing after it); null
// when OpenSSL refuses it. The public key is decoded too (X509_get0_pubkey gives it).
X509Ptr readCertificate(const std::vector<uint8_t>& der);

// The same reading, with the same certificates accepted and the same fields, but the public key
// left encoded: OpenSSL 3 sets up a key decoder for every key it reads, which is most of the
// work where many certificates are read for their names, dates, serial number or key bytes.
// X509_get0_pubkey gives null here and nothing that needs an algorithm (digests, signature
// checks) works on the result; publicKey() decodes the key when it is wanted after all.
X509Ptr readCertificateFields(const std::vector<uint8_t>& der);

// The certificate's public key as OpenSSL decodes it; null when OpenSSL reads no key in it.
PKeyPtr publicKey(const X509* certificate);

}  // namespace security
