#include "Utils/relying_party.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "platform/foundation/log.h"

std::string getPKCS1Sign(PKCS12* p12, const char* password, const char* data) {
  OpenSSL_add_all_algorithms();
  ERR_load_crypto_strings();

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  if (p12 == nullptr || !PKCS12_parse(p12, password, &key, &cert, &chain)) {
    foundation::writeSystemLog("Error parsing PKCS#12 file \n");
    ERR_print_errors_fp(stderr);
    return std::string();
  }

  std::string result;
  // RSA PKCS#1 v1.5 over the SHA-1 DigestInfo of the text up to its terminating zero.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_PKEY_CTX* context = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  size_t signatureLength = 0;
  bool signed_ = false;
  std::vector<unsigned char> signature;
  if (context && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
      EVP_Digest(data, std::strlen(data), digest, &digestLength, EVP_sha1(), nullptr) == 1 &&
      EVP_PKEY_sign_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(context, EVP_sha1()) == 1 &&
      EVP_PKEY_sign(context, nullptr, &signatureLength, digest, digestLength) == 1) {
    signature.resize(signatureLength);
    signed_ = EVP_PKEY_sign(context, signature.data(), &signatureLength, digest, digestLength) == 1;
  }
  if (signed_) {
    result = base64_encode(signature.data(), static_cast<unsigned int>(signatureLength));
  } else {
    foundation::writeSystemLog("RSA_sign Error\n");
  }
  EVP_PKEY_CTX_free(context);
  X509_free(cert);
  EVP_PKEY_free(key);
  sk_X509_pop_free(chain, X509_free);
  return result;
}

std::string get_ssl2_cre(ServiceInfo info) {
  try {
    const RestInfo& rest = info._rest;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%ld000", static_cast<long>(std::time(nullptr)));
    const std::string data = rest.channel_username + rest.channel_userpw + rest.channel_sig + stamp;

    std::string signature;
    unsigned char* der = nullptr;
    size_t derLength = 0;
    PKCS12* p12 = nullptr;
    if (Base64Decode(rest.channel_p12_data.c_str(), &der, &derLength) == 0 && der != nullptr) {
      BIO* bio = BIO_new_mem_buf(der, static_cast<int>(derLength));
      if (bio) {
        p12 = d2i_PKCS12_bio(bio, nullptr);
        BIO_free(bio);
      }
    }
    std::free(der);
    signature = getPKCS1Sign(p12, rest.channel_p12_pw.c_str(), data.c_str());
    PKCS12_free(p12);

    if (signature.empty()) {
      showErr("SSL2 {getPKCS1Sign}", "NULL");
      return std::string();
    }
    const std::string credential = rest.channel_username + ":" + rest.channel_userpw + ":" +
                                   rest.channel_sig + ":" + stamp + ":" + signature;
    return base64_encode(reinterpret_cast<const unsigned char*>(credential.data()),
                         static_cast<unsigned int>(credential.size()));
  } catch (const std::exception& e) {
    showErr("exception", e.what());
    return std::string();
  }
}

std::string gen_ssl2_authorization(RsspRequest& request) {
  request.authorization = "SSL2 " + request.ssl2Credential;
  return request.authorization;
}
