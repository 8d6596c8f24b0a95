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
#include <memory>
#include <mutex>
#include <vector>

#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "platform/foundation/log.h"
#include "platform/foundation/process_local.h"

namespace {

// base64 RSASSA-PKCS1-v1_5 SHA-1 signature of the text up to its terminating zero; empty (after
// logging) on failure.
std::string signWithKey(EVP_PKEY* key, const char* data) {
  std::string result;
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
  return result;
}

// The PKCS#12 of the base64 text; nullptr when it does not decode.
PKCS12* decodePKCS12(const std::string& base64) {
  unsigned char* der = nullptr;
  size_t derLength = 0;
  PKCS12* p12 = nullptr;
  if (Base64Decode(base64.c_str(), &der, &derLength) == 0 && der != nullptr) {
    BIO* bio = BIO_new_mem_buf(der, static_cast<int>(derLength));
    if (bio) {
      p12 = d2i_PKCS12_bio(bio, nullptr);
      BIO_free(bio);
    }
  }
  std::free(der);
  return p12;
}

// The channel key read out of its PKCS#12, kept with the text and password it came from: the
// PKCS#12's key derivations cost far more than the signature, and the deployment's key does not
// change between requests. Other settings are read again; a PKCS#12 that does not open is not
// kept (its errors are logged on the signing path). Each process has its own, as the key is read
// under the lock: a child forked meanwhile reads it again instead of waiting.
struct ChannelKeyCache {
  std::mutex mutex;  // guards the members below
  std::string p12Base64;
  std::string password;
  std::shared_ptr<EVP_PKEY> key;
};

ChannelKeyCache& channelKeyCache() {
  // Never destroyed: signatures may run at exit.
  static foundation::PerProcess<ChannelKeyCache> perProcess([] { return new ChannelKeyCache; });
  return perProcess.get();
}

std::shared_ptr<EVP_PKEY> channelKey(const std::string& p12Base64, const std::string& password) {
  ChannelKeyCache& cache = channelKeyCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.key && cache.p12Base64 == p12Base64 && cache.password == password) return cache.key;
  PKCS12* p12 = decodePKCS12(p12Base64);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const bool opened = p12 != nullptr && PKCS12_parse(p12, password.c_str(), &key, &cert, &chain);
  PKCS12_free(p12);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  ERR_clear_error();
  if (!opened || key == nullptr) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  cache.p12Base64 = p12Base64;
  cache.password = password;
  cache.key.reset(key, EVP_PKEY_free);
  return cache.key;
}

}  // namespace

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
  const std::string result = signWithKey(key, data);
  X509_free(cert);
  EVP_PKEY_free(key);
  sk_X509_pop_free(chain, X509_free);
  return result;
}

std::string get_ssl2_cre(const ServiceInfo& info) {
  try {
    const RestInfo& rest = info._rest;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%ld000", static_cast<long>(std::time(nullptr)));
    const std::string data = rest.channel_username + rest.channel_userpw + rest.channel_sig + stamp;

    std::string signature;
    if (const std::shared_ptr<EVP_PKEY> key =
            channelKey(rest.channel_p12_data, rest.channel_p12_pw)) {
      signature = signWithKey(key.get(), data.c_str());
    } else {
      PKCS12* p12 = decodePKCS12(rest.channel_p12_data);
      signature = getPKCS1Sign(p12, rest.channel_p12_pw.c_str(), data.c_str());
      PKCS12_free(p12);
    }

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
