#pragma once
// Certificates as the token and the manager use them: made from DER, asked for their common
// name, public-key type and size, and the fields a PKCS#11 certificate object carries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using OSStatus = int32_t;
constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecDecode = -26275;
constexpr OSStatus errSecNoSuchAttr = -25303;

// Public-key types of a certificate.
enum SecKeyType { kSecAttrKeyTypeNone = 0, kSecAttrKeyTypeRSA, kSecAttrKeyTypeECSECPrimeRandom };

// Named curves of EC keys.
enum class SecECCurve { none, P256, P384, other };

// One parsed X.509 certificate. Immutable; every field is read when it is made.
class SecCertificate {
 public:
  // nullptr unless `der` is exactly one certificate as OpenSSL reads it (no trailing bytes).
  static std::shared_ptr<const SecCertificate> fromDER(const std::vector<uint8_t>& der);

  const std::vector<uint8_t>& data() const { return der_; }
  // The last commonName of the subject; nullopt when the subject has none.
  const std::optional<std::string>& commonName() const { return commonName_; }
  SecKeyType keyType() const { return keyType_; }
  size_t keySizeInBits() const { return keySizeInBits_; }
  SecECCurve ecCurve() const { return ecCurve_; }

  // DER of the subject and issuer names, and of the serial number INTEGER (in DER whatever
  // form the certificate wrote it in).
  const std::vector<uint8_t>& subjectDER() const { return subjectDER_; }
  const std::vector<uint8_t>& issuerDER() const { return issuerDER_; }
  const std::vector<uint8_t>& serialNumberDER() const { return serialNumberDER_; }
  // RSA: modulus and public exponent, big-endian without leading zeros.
  const std::vector<uint8_t>& rsaModulus() const { return rsaModulus_; }
  const std::vector<uint8_t>& rsaPublicExponent() const { return rsaPublicExponent_; }
  // EC: DER of the curve's OBJECT IDENTIFIER and the uncompressed point (04 || x || y), also
  // when the certificate holds it compressed or hybrid.
  const std::vector<uint8_t>& ecParametersDER() const { return ecParametersDER_; }
  const std::vector<uint8_t>& ecPoint() const { return ecPoint_; }

 private:
  SecCertificate() = default;
  std::vector<uint8_t> der_;
  std::optional<std::string> commonName_;
  SecKeyType keyType_ = kSecAttrKeyTypeNone;
  size_t keySizeInBits_ = 0;
  SecECCurve ecCurve_ = SecECCurve::none;
  std::vector<uint8_t> subjectDER_, issuerDER_, serialNumberDER_;
  std::vector<uint8_t> rsaModulus_, rsaPublicExponent_, ecParametersDER_, ecPoint_;
};

using SecCertificateRef = std::shared_ptr<const SecCertificate>;

// nullptr when `der` is not one certificate as OpenSSL reads it.
SecCertificateRef SecCertificateCreateWithData(const std::vector<uint8_t>& der);
// The DER bytes (empty for nullptr).
std::vector<uint8_t> SecCertificateCopyData(const SecCertificateRef& certificate);
// errSecSuccess and the name, errSecParam for nullptr, errSecNoSuchAttr without a common name.
OSStatus SecCertificateCopyCommonName(const SecCertificateRef& certificate,
                                      std::string* commonName);
// A one-line English text for a status.
std::string SecCopyErrorMessageString(OSStatus status);
