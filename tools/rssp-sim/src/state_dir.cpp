/*
 * Creates or reuses the simulator's state directory on disk. prepareStateDir loads, and
 * regenerates where needed, in this order: the TLS CA and the server certificate it issues; the
 * self-signed signing CA and relying-party certificate; the channel values in channel.json and the
 * PKCS#12 built from them; and then one key and certificate per fixture credential, issued by the
 * signing CA. keyAndCert keeps each pair as two PEM files and replaces only the part that fails
 * its checks. Files are written through writeFileAtomically, and writeDeployment then publishes
 * deployment.json for the client.
 */
#include "state_dir.h"

#include <cpprest/json.h>
#include <fcntl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rsspsim {
namespace {

using web::json::value;

// An existing path is accepted only if it is a directory. When this fails, errno still holds the
// mkdir or stat error that the caller reports.
bool ensureDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A key and certificate pair kept as two PEM files; generated (and issued) when missing.
bool keyAndCert(const std::string& base, KeyType type, const CertRequest& req, EVP_PKEY* issuerKey, X509* issuer,
                PkeyPtr& key, X509Ptr& cert) {
  // For example, base DIR/ca gives DIR/ca-key.pem and DIR/ca.pem.
  const std::string keyFile = base + "-key.pem", certFile = base + ".pem";
  key = readKeyPem(keyFile);
  cert = readCertPem(certFile);
  bool keyOk = keyHasType(key.get(), type);
  // A certificate is kept only if it matches the key, carries the requested common name and, when
  // an issuer is given, was issued by it. A new key therefore always forces a new certificate.
  bool certOk = keyOk && cert && X509_check_private_key(cert.get(), key.get()) == 1 &&
                commonNameOf(cert.get()) == req.commonName &&
                (!issuer || X509_check_issued(issuer, cert.get()) == X509_V_OK);
  if (!keyOk) {
    key = generateKey(type);
    if (!key || !writeKeyPem(keyFile, key.get())) return false;
  }
  if (!certOk) {
    // With no issuer, the certificate is self-signed with its own key.
    cert = issueCertificate(req, key.get(), issuer ? issuerKey : key.get(), issuer);
    if (!cert || !writeCertPem(certFile, cert.get())) return false;
  }
  return true;
}

// Returns false for a missing file, bad JSON, a missing or non-string field (as_string throws), or
// an empty code or PKCS#12 password. The caller then generates fresh values.
bool loadChannel(const std::string& file, ChannelValues& ch) {
  std::string text;
  if (!readFile(file, text)) return false;
  try {
    value v = value::parse(text);
    ch.code = v.at("channel_code").as_string();
    ch.username = v.at("channel_username").as_string();
    ch.userpw = v.at("channel_userpw").as_string();
    ch.sig = v.at("channel_sig").as_string();
    ch.p12Password = v.at("channel_p12_pw").as_string();
    return !ch.code.empty() && !ch.p12Password.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
  // The temporary name sits next to the target so that rename stays on one filesystem. The pid
  // keeps two processes from sharing a temporary file.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop continues from the offset reached; EINTR
  // is retried.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // fsync runs before rename, so the new name never points at unwritten data. On any failure the
  // temporary file is removed and the target is left as it was.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool prepareStateDir(const std::string& dir, const Fixture& fixture, ServiceMaterial& out, std::string& error) {
  out.dir = dir;
  const std::string credDir = dir + "/credentials";
  if (!ensureDir(dir) || !ensureDir(credDir)) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }

  // TLS: the test CA and the server certificate for 127.0.0.1 / localhost.
  PkeyPtr caKey, serverKey, rpKey, signingCaKey;
  X509Ptr caCert, serverCert;
  CertRequest caReq;
  caReq.commonName = "Qeltkit Simulated Service Test CA";
  caReq.isCa = true;
  caReq.validDays = 3650;
  CertRequest serverReq;
  serverReq.commonName = "localhost";
  serverReq.serverAuth = true;
  CertRequest signingCaReq;
  signingCaReq.commonName = "Qeltkit Simulated Signing CA";
  signingCaReq.isCa = true;
  signingCaReq.validDays = 3650;
  CertRequest rpReq;
  rpReq.commonName = "Qeltkit Relying Party";
  rpReq.clientAuth = true;
  // Order matters: the server certificate needs the CA key and certificate loaded first. The
  // signing CA and relying party are self-signed.
  if (!keyAndCert(dir + "/ca", KeyType::EcP256, caReq, nullptr, nullptr, caKey, caCert) ||
      !keyAndCert(dir + "/server", KeyType::EcP256, serverReq, caKey.get(), caCert.get(), serverKey, serverCert) ||
      !keyAndCert(dir + "/signing-ca", KeyType::Rsa2048, signingCaReq, nullptr, nullptr, signingCaKey, out.signingCa) ||
      !keyAndCert(dir + "/relying-party", KeyType::Rsa2048, rpReq, nullptr, nullptr, rpKey, out.relyingPartyCert)) {
    error = "cannot create the service keys and certificates in " + dir;
    return false;
  }
  out.caFile = dir + "/ca.pem";
  out.serverCertFile = dir + "/server.pem";
  out.serverKeyFile = dir + "/server-key.pem";

  // Relying-party channel values and its PKCS#12 (rebuilt each start from the kept key and cert).
  const std::string channelFile = dir + "/channel.json";
  // Channel values are generated only when channel.json is unusable and are then kept. The PKCS#12
  // is rebuilt each start.
  if (!loadChannel(channelFile, out.channel)) {
    out.channel.code = "QELTSIM";
    out.channel.username = "qeltsim";
    out.channel.userpw = randomHex(8);
    out.channel.sig = base64Encode(randomBytes(256));
    out.channel.p12Password = randomHex(12);
    value v = value::object();
    v["channel_code"] = value::string(out.channel.code);
    v["channel_username"] = value::string(out.channel.username);
    v["channel_userpw"] = value::string(out.channel.userpw);
    v["channel_sig"] = value::string(out.channel.sig);
    v["channel_p12_pw"] = value::string(out.channel.p12Password);
    // Mode 0600 because the file holds passwords.
    if (!writeFileAtomically(channelFile, v.serialize(), 0600)) {
      error = "cannot write " + channelFile;
      return false;
    }
  }
  out.channel.p12 = makePkcs12(rpKey.get(), out.relyingPartyCert.get(), out.channel.p12Password);
  if (out.channel.p12.empty()) {
    error = "cannot build the relying-party PKCS#12";
    return false;
  }

  // The credentials' keys, with certificates from the simulated signing CA.
  out.credentials.clear();
  for (const auto& c : fixture.credentials) {
    CertRequest req;
    req.commonName = c.commonName;
    req.signingCredential = true;
    req.validDays = 365;
    CredentialMaterial m;
    // The key type comes from the fixture, so a changed type replaces both the key and its
    // certificate.
    if (!keyAndCert(credDir + "/" + c.credentialID, c.keyType, req, signingCaKey.get(), out.signingCa.get(), m.key,
                    m.cert)) {
      error = "cannot create the key of credential " + c.credentialID;
      return false;
    }
    m.der = certDer(m.cert.get());
    m.thumbprint = upperHex(sha1(m.der));
    // emplace does not overwrite, so for a repeated credentialID the first entry stays in the map.
    out.credentials.emplace(c.credentialID, std::move(m));
  }
  return true;
}

bool writeDeployment(const ServiceMaterial& material, const std::string& serviceUrl, std::string& error) {
  value v = value::object();
  v["service_url"] = value::string(serviceUrl);
  v["service_ca_file"] = value::string(material.caFile);
  v["channel_code"] = value::string(material.channel.code);
  v["channel_username"] = value::string(material.channel.username);
  v["channel_userpw"] = value::string(material.channel.userpw);
  v["channel_sig"] = value::string(material.channel.sig);
  // The binary PKCS#12 is carried as base64 text inside the JSON.
  v["channel_p12_data"] = value::string(base64Encode(material.channel.p12));
  v["channel_p12_pw"] = value::string(material.channel.p12Password);
  const std::string path = material.dir + "/deployment.json";
  if (!writeFileAtomically(path, v.serialize() + "\n", 0600)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace rsspsim
