#pragma once
// Test fixtures of the PKCS#11 tests: an isolated environment, test credentials (key and
// self-signed certificate made with OpenSSL), the registry file the manager would write, and a
// scripted pinentry. Uses OpenSSL only, so module tests share no code with the module.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelt_test {

using Bytes = std::vector<uint8_t>;

// A fresh directory for one test; XDG_*, HOME and QELTKIT_DEPLOYMENT point into it.
class IsolatedEnvironment {
 public:
  IsolatedEnvironment();
  ~IsolatedEnvironment();
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

enum class KeyKind { rsa2048, p256, p384 };

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

struct Credential {
  KeyKind kind;
  std::string commonName;
  Bytes der;               // certificate
  std::string thumbprint;  // upper-case hex SHA-1 of der (the key label)
  PKey key;                // private key
};

Credential makeCredential(KeyKind kind, const std::string& commonName);

// The DER of an OpenSSL object by its i2d function, e.g. encoded(name, i2d_X509_NAME).
template <typename T, typename Encoder>
Bytes encoded(const T* object, Encoder encode) {
  Bytes out(static_cast<size_t>(encode(object, nullptr)));
  unsigned char* cursor = out.data();
  encode(object, &cursor);
  return out;
}

std::string hexUpper(const Bytes& bytes);
Bytes sha1(const Bytes& data);
Bytes sha256(const Bytes& data);
Bytes sha384(const Bytes& data);
std::string base64(const Bytes& bytes);
void writeFile(const std::string& path, const std::string& text, int mode = 0600);
void writeFile(const std::string& path, const Bytes& bytes);
std::string readFile(const std::string& path);
Bytes readBytes(const std::string& path);
std::string pemPrivateKey(const Credential& credential);
std::string pemPublicKey(const Credential& credential);

// The registry path and file of a token configuration, as the manager writes it: for the i-th
// credential a certificate item 0x5FC100+i and a key item 0x5FC180+i.
std::string registryFile(const std::string& classID, const std::string& instanceID);
void registerToken(const std::string& classID, const std::string& instanceID,
                   const std::vector<const Credential*>& credentials);

// Writes an executable fake pinentry into the environment and a deployment file naming it.
// It answers GETPIN with the next line of answersFile() ("CANCEL" or no line: cancel) and logs
// every command it receives (not the answers) to logFile().
class FakePinentry {
 public:
  explicit FakePinentry(const IsolatedEnvironment& env);
  const std::string& program() const { return program_; }
  std::string answersFile() const { return dir_ + "/pinentry-answers"; }
  std::string logFile() const { return dir_ + "/pinentry-log"; }
  void setAnswers(const std::vector<std::string>& lines);
  std::vector<std::string> loggedCommands() const;

 private:
  std::string dir_;
  std::string program_;
};

// Verification with the certificate's public key.
bool verifyRsaDigestInfo(const Credential& c, const Bytes& digestInfo, const Bytes& signature);
bool verifyEcdsaRaw(const Credential& c, const Bytes& digest, const Bytes& rawSignature);
Bytes digestInfoSha256(const Bytes& digest);

}  // namespace qelt_test
