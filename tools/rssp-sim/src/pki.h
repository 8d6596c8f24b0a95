// OpenSSL helpers of the simulated service: keys, certificates, PKCS#12, signatures, encodings.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace rsspsim {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Key types the service can hold a credential on.
enum class KeyType { Rsa2048, EcP256, EcP384 };
bool keyTypeFromName(const std::string& name, KeyType& out);  // "RSA-2048", "EC-P256", "EC-P384"
std::string keyTypeName(KeyType type);
bool keyHasType(EVP_PKEY* key, KeyType type);

PkeyPtr generateKey(KeyType type);

// What goes into one issued certificate.
struct CertRequest {
  std::string commonName;
  std::string organisation = "Qeltkit Simulation";
  int validDays = 825;
  bool isCa = false;
  bool serverAuth = false;         // TLS server certificate: serverAuth + subjectAltName
  bool signingCredential = false;  // keyUsage digitalSignature + nonRepudiation
  bool clientAuth = false;         // relying-party certificate
};

// Issues a certificate for `subjectKey`, signed by `issuerKey` with `issuer` as issuer name
// (self-signed when `issuer` is null).
X509Ptr issueCertificate(const CertRequest& req, EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, X509* issuer);

// PEM files. Keys are written 0600.
bool writeKeyPem(const std::string& path, EVP_PKEY* key);
bool writeCertPem(const std::string& path, X509* cert);
PkeyPtr readKeyPem(const std::string& path);
X509Ptr readCertPem(const std::string& path);

Bytes certDer(X509* cert);
X509Ptr certFromDer(const Bytes& der);
std::string commonNameOf(X509* cert);
std::string distinguishedName(X509_NAME* name);  // "CN=…, O=…" in certificate order
std::string serialHex(X509* cert);
std::string timeText(const ASN1_TIME* t);  // "YYYY-MM-DD HH:MM:SS"

// PKCS#12 (DER) of a key and its certificate with a password.
Bytes makePkcs12(EVP_PKEY* key, X509* cert, const std::string& password);

// RSA PKCS#1 v1.5 with the DigestInfo of `digestName` for RSA keys; ECDSA (DER) for EC keys.
bool signDigest(EVP_PKEY* key, const std::string& digestName, const Bytes& digest, Bytes& signature);
// RSASSA-PKCS1-v1_5 with SHA-1 over `data`, checked against the public key of `cert`.
bool verifyRsaSha1(X509* cert, const std::string& data, const Bytes& signature);

Bytes sha1(const Bytes& data);
Bytes randomBytes(size_t n);
std::string randomHex(size_t bytes);  // lower-case
std::string upperHex(const Bytes& data);
std::string base64Encode(const Bytes& data);
// Strict standard base64 with padding; false on any other character or a bad length.
bool base64Decode(const std::string& text, Bytes& out);

}  // namespace rsspsim
