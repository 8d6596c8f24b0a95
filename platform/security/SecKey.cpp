/*
 * Wraps OpenSSL keys as SecKey and signs or verifies with them. A key comes from a certificate,
 * read in full so that its public key is decoded, or from private-key DER. Each operation builds
 * its own EVP_PKEY_CTX in the process's library context. Signing supports only raw RSA, and
 * verification only PKCS#1 v1.5 over a given digest or ECDSA.
 */
#include "platform/security/SecKey.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/crypto/library_context.h"
#include "platform/security/certificate_reader.h"

// Sole owner of the EVP_PKEY, which is freed on destruction; copying is deleted so the key is
// never freed twice, and sharing goes through SecKeyRef.
class SecKey {
 public:
  explicit SecKey(EVP_PKEY* key) : key_(key) {}
  ~SecKey() { EVP_PKEY_free(key_); }
  SecKey(const SecKey&) = delete;
  SecKey& operator=(const SecKey&) = delete;
  EVP_PKEY* get() const { return key_; }

 private:
  EVP_PKEY* key_;
};

namespace {

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Only the four DigestPKCS1v15 forms map to a digest; every other algorithm gives nullptr, which
// SecKeyVerifySignature treats as not RSA.
const EVP_MD* digestOf(SecKeyAlgorithm algorithm) {
  switch (algorithm) {
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1:
      return EVP_sha1();
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256:
      return EVP_sha256();
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384:
      return EVP_sha384();
    case kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// An operation on the key, in the process's own library context.
EVP_PKEY_CTX* keyContext(const SecKey& key) {
  return EVP_PKEY_CTX_new_from_pkey(crypto::libraryContext(), key.get(), nullptr);
}

}  // namespace

SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  // Uses readCertificate, not readCertificateFields, because the latter leaves the key encoded and
  // X509_get_pubkey would find none there. The key returned carries its own reference, which
  // ~SecKey releases.
  const security::X509Ptr x509 = security::readCertificate(certificate->data());
  EVP_PKEY* key = x509 ? X509_get_pubkey(x509.get()) : nullptr;
  return key == nullptr ? nullptr : std::make_shared<SecKey>(key);
}

SecKeyRef SecKeyCreateWithPrivateKeyDER(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey_ex(nullptr, &cursor, static_cast<long>(der.size()),
                                       crypto::libraryContext(), nullptr);
  if (key == nullptr) return nullptr;
  // The DER must be one key with nothing after it; the key is freed here because no SecKey owns it
  // yet.
  if (cursor != der.data() + der.size()) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::make_shared<SecKey>(key);
}

std::optional<std::vector<uint8_t>> SecKeyCreateSignature(const SecKeyRef& key,
                                                          SecKeyAlgorithm algorithm,
                                                          const std::vector<uint8_t>& data) {
  if (!key || algorithm != kSecKeyAlgorithmRSASignatureRaw ||
      EVP_PKEY_get_base_id(key->get()) != EVP_PKEY_RSA)
    return std::nullopt;
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key->get()));
  // EVP_PKEY_get_size gives the modulus length in bytes, so a 2048-bit key needs exactly 256 bytes
  // of data.
  if (data.size() != modulus) return std::nullopt;
  Context ctx(keyContext(*key), EVP_PKEY_CTX_free);
  std::vector<uint8_t> signature(modulus);
  size_t length = signature.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  return signature;
}

bool SecKeyVerifySignature(const SecKeyRef& key, SecKeyAlgorithm algorithm,
                           const std::vector<uint8_t>& digest,
                           const std::vector<uint8_t>& signature) {
  if (!key || signature.empty()) return false;
  const int type = EVP_PKEY_get_base_id(key->get());
  const EVP_MD* md = digestOf(algorithm);
  // The digest length must match the algorithm's, for example 32 bytes for SHA-256; ECDSA accepts
  // a digest of any length.
  const bool rsa = md != nullptr && type == EVP_PKEY_RSA &&
                   digest.size() == static_cast<size_t>(EVP_MD_get_size(md));
  const bool ecdsa = algorithm == kSecKeyAlgorithmECDSASignatureDigestX962 && type == EVP_PKEY_EC;
  if (!rsa && !ecdsa) return false;
  Context ctx(keyContext(*key), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (rsa && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
              EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1))
    return false;
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                         digest.size()) == 1;
}
