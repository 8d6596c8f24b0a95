/*
 * Builds what the tests run against: a temporary root that the XDG, HOME and deployment variables
 * point into, credentials made with OpenSSL, file and encoding helpers, the JSON registry entry
 * the module reads, and a scripted pinentry. Each credential is a key, a self-signed certificate
 * and a SHA-1 thumbprint. IsolatedEnvironment must be constructed first, because registryFile
 * reads XDG_RUNTIME_DIR and FakePinentry writes deployment.json where QELTKIT_DEPLOYMENT points.
 * The verify helpers check signatures against the public key read back out of each credential's
 * certificate.
 */
#include "test_support.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/digest.h"
#include "support/ecdsa_signature.h"

namespace qelt_test {

namespace fs = std::filesystem;

IsolatedEnvironment::IsolatedEnvironment() {
  std::string templ = (fs::temp_directory_path() / "qelt-pkcs11-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so it writes into the string's own buffer, which is then
  // copied to root_. A failure throws.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = templ;
  for (const char* dir : {"data", "config", "runtime", "state", "home"}) {
    fs::create_directories(root_ + "/" + dir);
  }
  // Only the runtime directory is narrowed to owner access.
  chmod((root_ + "/runtime").c_str(), 0700);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  setenv("HOME", (root_ + "/home").c_str(), 1);
  setenv("QELTKIT_DEPLOYMENT", (root_ + "/deployment.json").c_str(), 1);
}

IsolatedEnvironment::~IsolatedEnvironment() {
  std::error_code ignored;
  // Removal errors are ignored. The environment variables keep pointing at the removed paths.
  fs::remove_all(root_, ignored);
}

namespace {

PKey generateKey(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::rsa2048: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}); break;
    case KeyKind::p256: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
    case KeyKind::p384: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"); break;
  }
  // A KeyKind outside the three cases leaves key null and throws, just as a failed generation
  // does.
  if (key == nullptr) throw std::runtime_error("key generation");
  return PKey(key);
}

PKey publicKeyOf(const Credential& c) {
  const unsigned char* p = c.der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.der.size()));
  // X509_get_pubkey returns a new reference, so the key stays valid after X509_free.
  EVP_PKEY* key = X509_get_pubkey(x);
  X509_free(x);
  return PKey(key);
}

}  // namespace

Credential makeCredential(KeyKind kind, const std::string& commonName) {
  Credential c{kind, commonName, {}, {}, generateKey(kind)};
  X509* x = X509_new();
  X509_set_version(x, 2);
  // The serial depends on the kind: 0x1234 plus its enum value. P-256 gives 0x1235, the two bytes
  // the certificate test expects in its DER serial.
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234 + static_cast<long>(kind));
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Qeltkit Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Issuer equals subject and the key signs its own certificate, so the certificate is
  // self-signed.
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, c.key.get());
  if (X509_sign(x, c.key.get(), EVP_sha256()) <= 0) throw std::runtime_error("X509_sign");
  // i2d_X509 is called twice: first with null to get the length, then to write into the sized
  // buffer, which advances p.
  const int len = i2d_X509(x, nullptr);
  c.der.resize(static_cast<size_t>(len));
  unsigned char* p = c.der.data();
  i2d_X509(x, &p);
  X509_free(x);
  // The thumbprint is 40 uppercase hex characters and names both the key file and the key object
  // label.
  c.thumbprint = hexUpper(sha1(c.der));
  return c;
}

// For example, {0x0A, 0xF3} gives "0AF3", high nibble first.
std::string hexUpper(const Bytes& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Bytes sha1(const Bytes& data) { return qelt_test::digestOf(EVP_sha1(), data); }
Bytes sha256(const Bytes& data) { return qelt_test::digestOf(EVP_sha256(), data); }
Bytes sha384(const Bytes& data) { return qelt_test::digestOf(EVP_sha384(), data); }

std::string base64(const Bytes& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started 3-byte group, plus a NUL. For 5 bytes
  // this reserves 9 and keeps the 8 characters it returns. Empty input gives "".
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

void writeFile(const std::string& path, const std::string& text, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // The mode is set only after the temporary stream has flushed and closed, so a script becomes
  // executable once it is complete.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

void writeFile(const std::string& path, const Bytes& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string.
  text << in.rdbuf();
  return text.str();
}

Bytes readBytes(const std::string& path) {
  const std::string text = readFile(path);
  return Bytes(text.begin(), text.end());
}

std::string pemPrivateKey(const Credential& c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, c.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The memory BIO owns data, so the PEM text is copied out before BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string pemPublicKey(const Credential& c) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, c.key.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string registryFile(const std::string& classID, const std::string& instanceID) {
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/qeltkit/TokenConfigurations/" + classID +
         "/" + instanceID + ".json";
}

void registerToken(const std::string& classID, const std::string& instanceID,
                   const std::vector<const Credential*>& credentials) {
  std::string items;
  for (size_t i = 0; i < credentials.size(); ++i) {
    const Credential& c = *credentials[i];
    char certID[16], keyID[16];
    // Six uppercase hex digits. Credential i gets certificate ID 0x5FC100 + i and key ID 0x5FC180
    // + i, so i = 1 gives 5FC101 and 5FC181. The two ranges stay apart for fewer than 128
    // credentials.
    snprintf(certID, sizeof certID, "%06zX", 0x5FC100 + i);
    snprintf(keyID, sizeof keyID, "%06zX", 0x5FC180 + i);
    if (!items.empty()) items += ",";
    // Each credential yields two items: a certificate labelled with its common name, and a signing
    // key labelled with its thumbprint that carries a PIN constraint. Both hold the base64
    // certificate.
    items += std::string(R"({"type":"certificate","objectID":")") + certID + R"(","label":")" +
             c.commonName + R"(","certificate":")" + base64(c.der) + R"("},)";
    items += std::string(R"({"type":"key","objectID":")") + keyID + R"(","label":")" +
             c.thumbprint + R"(","certificate":")" + base64(c.der) +
             R"(","canSign":true,"canDecrypt":false,"canPerformKeyExchange":false,)"
             R"("suitableForLogin":true,"constraints":{"2":"PIN"}})";
  }
  const std::string path = registryFile(classID, instanceID);
  // The entry is written to a .tmp file and then renamed in the same directory, so a reader sees
  // either no file or a complete one.
  writeFile(path + ".tmp", R"({"driverClassID":")" + classID + R"(","instanceID":")" + instanceID +
                               R"(","keychainItems":[)" + items + "]}");
  fs::rename(path + ".tmp", path);
}

FakePinentry::FakePinentry(const IsolatedEnvironment& env) : dir_(env.root()) {
  program_ = dir_ + "/fake-pinentry";
  // The script's counter file keeps the GETPIN count across runs, so the n-th prompt gets line n
  // of the answers file. A missing or CANCEL line answers with ERR. Every command received is
  // logged.
  writeFile(program_, R"(#!/bin/bash
# Scripted pinentry for tests: answers GETPIN from the answers file, one line per prompt.
answers="$(dirname "$0")/pinentry-answers"
log="$(dirname "$0")/pinentry-log"
counter="$answers.count"
echo "OK Pleased to meet you"
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  case "${line%% *}" in
    GETPIN)
      n=$(( $(cat "$counter" 2>/dev/null || echo 0) + 1 ))
      echo "$n" > "$counter"
      answer=$(sed -n "${n}p" "$answers" 2>/dev/null)
      if [ -z "$answer" ] || [ "$answer" = CANCEL ]; then
        echo "ERR 83886179 Operation cancelled <Pinentry>"
      else
        echo "S PASSPHRASE_QUALITY 10"
        echo "D $answer"
        echo "OK"
      fi ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
)",
            0755);
  // deployment.json at the root is where QELTKIT_DEPLOYMENT points, and it names this script as
  // the pinentry.
  writeFile(dir_ + "/deployment.json", R"({"pinentry":")" + program_ + R"("})");
}

void FakePinentry::setAnswers(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  writeFile(answersFile(), text);
  // Removing the counter and the log restarts answers at the first line and limits loggedCommands
  // to prompts made after this call.
  unlink((answersFile() + ".count").c_str());
  unlink(logFile().c_str());
}

std::vector<std::string> FakePinentry::loggedCommands() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(logFile()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool verifyRsaDigestInfo(const Credential& c, const Bytes& digestInfo, const Bytes& signature) {
  PKey pub = publicKeyOf(c);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub.get(), nullptr);
  // 512 bytes holds the recovered block for keys up to 4096 bits. A failed recovery leaves it
  // empty and returns false.
  Bytes recovered(512);
  size_t len = recovered.size();
  const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(ctx, recovered.data(), &len, signature.data(),
                                          signature.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  recovered.resize(ok ? len : 0);
  return ok && recovered == digestInfo;
}

bool verifyEcdsaRaw(const Credential& c, const Bytes& digest, const Bytes& raw) {
  PKey pub = publicKeyOf(c);
  return verifyRawEcdsa(pub.get(), digest, raw);
}

Bytes digestInfoSha256(const Bytes& digest) {
  static const uint8_t kPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  // The output is the fixed prefix followed by the digest, so a 32-byte SHA-256 digest gives 19 +
  // 32 = 51 bytes.
  Bytes info(sizeof kPrefix + digest.size());
  std::copy(std::begin(kPrefix), std::end(kPrefix), info.begin());
  std::copy(digest.begin(), digest.end(), info.begin() + sizeof kPrefix);
  return info;
}

}  // namespace qelt_test
