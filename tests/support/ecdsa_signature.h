#pragma once
// ECDSA signatures in the PKCS#11 form (r‖s, each half the curve's size), checked with OpenSSL.
// Header-only so that every test group can use it.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace qelt_test {

// True when the r‖s signature verifies with `publicKey` against `digest` as given (OpenSSL
// reads a digest of any length at the curve's size).
inline bool verifyRawEcdsa(EVP_PKEY* publicKey, const std::vector<uint8_t>& digest,
                           const std::vector<uint8_t>& raw) {
  if (publicKey == nullptr || raw.empty() || raw.size() % 2 != 0) return false;
  const int half = static_cast<int>(raw.size() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr),
                 BN_bin2bn(raw.data() + half, half, nullptr));
  unsigned char* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(publicKey, nullptr);
  const bool verified = context != nullptr && derLength > 0 && EVP_PKEY_verify_init(context) == 1 &&
                        EVP_PKEY_verify(context, der, static_cast<size_t>(derLength), digest.data(),
                                        digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  OPENSSL_free(der);
  return verified;
}

}  // namespace qelt_test
