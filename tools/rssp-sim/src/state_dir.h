// The state directory: test CA, server certificate, relying-party PKCS#12, the credentials' keys
// and certificates. Created on first start and reused afterwards.
#pragma once

#include <map>
#include <string>

#include "fixture.h"
#include "pki.h"

namespace rsspsim {

struct ChannelValues {
  std::string code, username, userpw, sig, p12Password;
  Bytes p12;
};

struct CredentialMaterial {
  PkeyPtr key;
  X509Ptr cert;
  Bytes der;
  std::string thumbprint;  // upper-case hex SHA-1 of the DER
};

struct ServiceMaterial {
  std::string dir;
  std::string caFile;  // DIR/ca.pem, trust anchor of the TLS server certificate
  std::string serverCertFile, serverKeyFile;
  X509Ptr signingCa;         // issuer of the credentials' certificates
  X509Ptr relyingPartyCert;  // verifies the "SSL2" signature
  ChannelValues channel;
  std::map<std::string, CredentialMaterial> credentials;  // by credentialID
};

// Loads what DIR holds and generates what is missing (credential keys of another type are
// replaced; certificates are reissued when key or common name changed).
bool prepareStateDir(const std::string& dir, const Fixture& fixture, ServiceMaterial& out, std::string& error);

// DIR/deployment.json for the client, written atomically.
bool writeDeployment(const ServiceMaterial& material, const std::string& serviceUrl, std::string& error);

// Writes `content` to `path` through a temporary file and rename.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode);
bool readFile(const std::string& path, std::string& out);

}  // namespace rsspsim
