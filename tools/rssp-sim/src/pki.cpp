/*
 * Wraps OpenSSL for the simulator's key material: it generates RSA-2048, P-256 and P-384 keys,
 * issues certificates that are self-signed when no issuer is given, and adds extensions for CA,
 * server, signing-credential or client roles. It also converts keys and certificates between PEM,
 * DER and PKCS#12, signs precomputed digests, and verifies RSA-SHA1 signatures. Owned OpenSSL
 * objects come back as PkeyPtr or X509Ptr, while raw pointers passed in are only borrowed. The
 * remaining helpers produce random bytes, hex text and strict base64.
 */
#include "pki.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace rsspsim {
namespace {

// Deleter that lets unique_ptr free a BIO.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Copies the contents of a memory BIO; returns an empty string when it holds nothing.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// The context names the issuer, or the certificate itself when it is self-signed, so "hash" and
// "keyid" values resolve. X509_add_ext adds a copy, so the built extension is freed here in every
// case.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

// Accepts exactly the three names that keyTypeName produces; for any other name it returns false
// and leaves `out` untouched.
bool keyTypeFromName(const std::string& name, KeyType& out) {
  if (name == "RSA-2048")
    out = KeyType::Rsa2048;
  else if (name == "EC-P256")
    out = KeyType::EcP256;
  else if (name == "EC-P384")
    out = KeyType::EcP384;
  else
    return false;
  return true;
}

// Returns an empty string for a value outside the three enumerators.
std::string keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::Rsa2048:
      return "RSA-2048";
    case KeyType::EcP256:
      return "EC-P256";
    case KeyType::EcP384:
      return "EC-P384";
  }
  return "";
}

// RSA keys must be exactly 2048 bits. EC keys are matched by bit size alone: 256 for EcP256, 384
// for any other EC type.
bool keyHasType(EVP_PKEY* key, KeyType type) {
  if (!key) return false;
  if (type == KeyType::Rsa2048) return EVP_PKEY_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_bits(key) == 2048;
  if (EVP_PKEY_base_id(key) != EVP_PKEY_EC) return false;
  return EVP_PKEY_bits(key) == (type == KeyType::EcP256 ? 256 : 384);
}

PkeyPtr generateKey(KeyType type) {
  if (type == KeyType::Rsa2048) return PkeyPtr(EVP_RSA_gen(2048));
  return PkeyPtr(EVP_EC_gen(type == KeyType::EcP256 ? "P-256" : "P-384"));
}

// With a null issuer the certificate's issuer name is its own subject; the caller then passes the
// subject's own key as issuerKey. Returns null if an extension or the signature fails.
X509Ptr issueCertificate(const CertRequest& req, EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, X509* issuer) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // Version numbers are zero-based, so 2 means X.509 v3, which is needed for the extensions.
  X509_set_version(cert.get(), 2);
  Bytes serial = randomBytes(16);
  // Clearing the top bit keeps the DER integer positive, and setting 0x10 makes the first byte
  // non-zero so the serial stays 16 bytes: for example 0xA3 becomes 0x33.
  serial[0] &= 0x7f;
  serial[0] |= 0x10;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting validity one hour in the past lets a peer whose clock is slightly behind accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Days become seconds: 365 gives 31,536,000.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(req.validDays) * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("VN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(req.organisation.c_str()),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(req.commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

  // Every certificate gets a subject key identifier; only certificates issued by another
  // certificate get an authority key identifier.
  bool ok = addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (issuer) ok = ok && addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (req.isCa) {
    ok = ok && addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  }
  if (req.serverAuth) {
    ok = ok && addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    // The alternative names cover IPv4 and IPv6 loopback and localhost, the only hosts the server
    // may listen on.
    ok = ok && addExtension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  }
  if (req.signingCredential) {
    ok = ok && addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
  }
  if (req.clientAuth) {
    ok = ok && addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExtension(cert.get(), issuer, NID_ext_key_usage, "clientAuth");
  }
  if (!ok) return nullptr;
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// The 0600 mode applies only when the file is created, and the key is written unencrypted.
bool writeKeyPem(const std::string& path, EVP_PKEY* key) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "w");
  // If fdopen fails, the descriptor is closed by hand; after it succeeds, fclose closes the
  // descriptor.
  if (!f) {
    ::close(fd);
    return false;
  }
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The fclose result is checked because buffered data may only fail to write at close time.
  return std::fclose(f) == 0 && ok;
}

bool writeCertPem(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = PEM_write_X509(f, cert) == 1;
  return std::fclose(f) == 0 && ok;
}

// Reads an unencrypted key, with no passphrase callback; returns null when the file is missing or
// does not parse.
PkeyPtr readKeyPem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

X509Ptr readCertPem(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

// The first i2d call only measures the encoding; the second writes it and advances p.
Bytes certDer(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  Bytes out(static_cast<size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

X509Ptr certFromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Uses the first CN entry; returns empty when there is none or the UTF-8 conversion fails. The
// converted buffer is allocated by OpenSSL and freed here.
std::string commonNameOf(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return "";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

// Prints the name on one line, with entries separated by commas and control characters escaped.
std::string distinguishedName(X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL);
  return bioText(bio.get());
}

// BN_bn2hex gives uppercase hex without a prefix; the result is empty if the conversion fails.
std::string serialHex(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// Formats the time as "YYYY-MM-DD HH:MM:SS", which needs 19 characters; returns empty when the
// ASN1 time does not parse.
std::string timeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The zeros select OpenSSL's default algorithms, iteration counts and key type; the friendly name
// is "relying party". Returns empty bytes when creation fails.
Bytes makePkcs12(EVP_PKEY* key, X509* cert, const std::string& password) {
  PKCS12* p12 = PKCS12_create(password.c_str(), "relying party", key, cert, nullptr, 0, 0, 0, 0, 0);
  if (!p12) return {};
  int len = i2d_PKCS12(p12, nullptr);
  Bytes out(len > 0 ? static_cast<size_t>(len) : 0);
  unsigned char* p = out.data();
  if (len > 0) i2d_PKCS12(p12, &p);
  PKCS12_free(p12);
  return out;
}

// Signs a precomputed digest, not raw data. For RSA it uses PKCS#1 v1.5 with the named digest,
// whose size must match: 32 bytes for SHA256. For EC, digestName is ignored and the digest is
// signed as given.
bool signDigest(EVP_PKEY* key, const std::string& digestName, const Bytes& digest, Bytes& signature) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return false;
  if (EVP_PKEY_base_id(key) == EVP_PKEY_RSA) {
    const EVP_MD* md = EVP_get_digestbyname(digestName.c_str());
    if (!md || static_cast<size_t>(EVP_MD_get_size(md)) != digest.size()) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return false;
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) return false;
  }
  size_t len = 0;
  // The first call yields the maximum length and the second the actual one, which can be shorter
  // for variable-length ECDSA encodings.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0) return false;
  signature.resize(len);
  if (EVP_PKEY_sign(ctx.get(), signature.data(), &len, digest.data(), digest.size()) <= 0) return false;
  signature.resize(len);
  return true;
}

// Hashes `data` with SHA-1 and checks the signature against the certificate's RSA key; any other
// key type fails.
bool verifyRsaSha1(X509* cert, const std::string& data, const Bytes& signature) {
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  if (!pub || EVP_PKEY_base_id(pub) != EVP_PKEY_RSA) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, pub) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Bytes sha1(const Bytes& data) {
  Bytes out(20);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

// Returns empty bytes when the random generator fails, and also when n is zero.
Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) out.clear();
  return out;
}

// Two lowercase hex digits per byte, so 16 bytes give 32 characters; the result is empty if random
// bytes are unavailable.
std::string randomHex(size_t bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : randomBytes(bytes)) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string upperHex(const Bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The buffer holds four characters for every three bytes, rounded up, plus the NUL that
// EVP_EncodeBlock writes: 5 bytes need 8 characters plus 1. The resize drops the NUL, and no line
// breaks are added.
std::string base64Encode(const Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Accepts only standard base64 whose length is a multiple of 4, with no whitespace and '=' only in
// the third or fourth place of the last group. For example, "TQ==" decodes to the single byte
// 0x4D.
bool base64Decode(const std::string& text, Bytes& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + static_cast<size_t>(j)];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // A data character after padding fails: "TQ=A" is rejected.
      if (pad > 0) return false;
      v[j] = value(c);
      if (v[j] < 0) return false;
    }
    unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<unsigned char>(triple >> 16));
    // One '=' yields two bytes from the group; two '=' yield one byte.
    if (pad < 2) out.push_back(static_cast<unsigned char>((triple >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<unsigned char>(triple & 0xff));
  }
  return true;
}

}  // namespace rsspsim
