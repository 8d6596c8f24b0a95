#pragma once
// What a certificate viewer shows of an X.509 certificate, read with OpenSSL: the names field by
// field, validity, serial number, public key, key usages and fingerprints. Labels are string-table
// keys (localised by the viewer); values are display texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace securityinterface {

struct NameField {
  std::string labelKey;  // string-table key of the attribute ("" for an unknown attribute)
  std::string type;      // short name, or the dotted OID of an unknown attribute ("CN", "O", …)
  std::string value;     // UTF-8
};

struct CertificateDescription {
  std::vector<NameField> subject;  // in certificate order
  std::vector<NameField> issuer;
  std::string commonName;  // the subject's first CN ("" when none)
  std::string notBefore;   // "YYYY-MM-DD HH:MM:SS UTC"
  std::string notAfter;
  std::string serialNumber;        // upper-case hex bytes separated by spaces
  std::string publicKeyAlgorithm;  // "RSA", "EC", or OpenSSL's name of another algorithm
  int publicKeyBits = 0;
  std::string curve;  // EC: NIST name ("P-256") or OpenSSL's short name; empty otherwise
  std::vector<std::string> keyUsageKeys;  // string-table keys, in bit order
  // Extended key usages in the certificate's order.
  struct ExtendedKeyUsage {
    std::string labelKey;  // string-table key of a known purpose; empty for any other
    std::string oid;       // dotted OID
  };
  std::vector<ExtendedKeyUsage> extendedKeyUsage;
  std::string sha1Fingerprint;    // upper-case hex bytes separated by ":"
  std::string sha256Fingerprint;  // upper-case hex bytes separated by ":"
};

// nullopt unless `der` is exactly one certificate as OpenSSL reads it.
std::optional<CertificateDescription> describeCertificate(const std::vector<uint8_t>& der);

}  // namespace securityinterface
