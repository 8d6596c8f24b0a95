/*
 * Turns DER certificate bytes into display data. security::readCertificate parses them, then small
 * helpers each fill one part of a CertificateDescription from the X509: name entries become
 * labelled UTF-8 fields, times become UTC text, the serial and digests become hex, and the key
 * gets its algorithm, size and curve. The usage extensions become string-table keys. A parse
 * failure yields nullopt, while a missing piece of a parsed certificate leaves its field empty or
 * zero.
 */
#include "platform/securityinterface/certificate_description.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/security/certificate_reader.h"

namespace securityinterface {

namespace {

// Lets std::unique_ptr call an OpenSSL free function fixed at compile time, so each decoded
// extension is freed on every return path.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using EkuPtr =
    std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using KeyUsagePtr =
    std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;

// Upper-case hex of `bytes`, two digits per byte, `separator` between bytes.
std::string hexBytes(const unsigned char* bytes, size_t length, char separator) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += separator;
    // For example, byte 0x3A gives digits[3] and digits[10], which is "3A"; bytes {0x01, 0xFF}
    // with ':' give "01:FF", and a zero length gives an empty string.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

std::string oidText(const ASN1_OBJECT* object) {
  char buffer[128];
  // The last argument 1 asks for the dotted numeric form rather than a name; a result of 0 or
  // below gives an empty string.
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string nameFieldKey(int nid) {
  // Attributes not listed here map to an empty key, and the dialog then shows their type text as
  // the label.
  switch (nid) {
    case NID_commonName:
      return "_CERTPANEL_DN_CN_";
    case NID_organizationName:
      return "_CERTPANEL_DN_O_";
    case NID_organizationalUnitName:
      return "_CERTPANEL_DN_OU_";
    case NID_countryName:
      return "_CERTPANEL_DN_C_";
    case NID_stateOrProvinceName:
      return "_CERTPANEL_DN_ST_";
    case NID_localityName:
      return "_CERTPANEL_DN_L_";
    case NID_pkcs9_emailAddress:
      return "_CERTPANEL_DN_EMAIL_";
    case NID_serialNumber:
      return "_CERTPANEL_DN_SERIAL_";
    case NID_title:
      return "_CERTPANEL_DN_TITLE_";
    case NID_givenName:
      return "_CERTPANEL_DN_GIVENNAME_";
    case NID_surname:
      return "_CERTPANEL_DN_SURNAME_";
    case NID_userId:
      return "_CERTPANEL_DN_UID_";
    default:
      return std::string();
  }
}

std::vector<NameField> nameFields(const X509_NAME* name) {
  std::vector<NameField> fields;
  if (name == nullptr) return fields;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int nid = OBJ_obj2nid(object);
    NameField field;
    field.labelKey = nameFieldKey(nid);
    // Known attributes use OpenSSL's short name (such as "CN"), and unknown ones use the dotted
    // OID.
    field.type = nid != NID_undef ? OBJ_nid2sn(nid) : oidText(object);
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates utf8, which is freed below whatever the outcome. A failed
    // conversion leaves the value empty, but the field is still added, so the count and order
    // match the certificate.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length >= 0) field.value.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    fields.push_back(std::move(field));
  }
  return fields;
}

std::string timeText(const ASN1_TIME* time) {
  struct tm parts = {};
  // A null time, or one ASN1_TIME_to_tm cannot convert, gives an empty string; the formatted text
  // needs 23 of the 32 bytes.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::string();
  char buffer[32];
  const size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return std::string(buffer, length);
}

std::string serialText(const X509* cert) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  if (serial == nullptr) return std::string();
  const unsigned char* bytes = ASN1_STRING_get0_data(serial);
  // The INTEGER's content bytes are shown as stored; for example, content 01 A2 becomes "01 A2".
  return hexBytes(bytes, static_cast<size_t>(ASN1_STRING_length(serial)), ' ');
}

std::string fingerprint(const X509* cert, const EVP_MD* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // X509_digest hashes the certificate's whole encoding, and a failure gives an empty string;
  // SHA-1's 20 bytes become 59 characters.
  if (X509_digest(cert, digest, bytes, &length) != 1) return std::string();
  return hexBytes(bytes, length, ':');
}

void describePublicKey(X509* cert, CertificateDescription& description) {
  // This is a get0 call, so the key still belongs to the certificate and is not freed here; a
  // missing key leaves the key fields at their defaults.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (key == nullptr) return;
  description.publicKeyBits = EVP_PKEY_get_bits(key);
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      description.publicKeyAlgorithm = "RSA";
      break;
    case EVP_PKEY_EC: {
      description.publicKeyAlgorithm = "EC";
      char group[80] = {};
      size_t length = 0;
      // The group name is OpenSSL's short name; when it maps to a NID with a NIST alias
      // (prime256v1 gives P-256), the alias is used, otherwise the group name is used as given.
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1) {
        const int nid = OBJ_sn2nid(group);
        const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
        description.curve = nist != nullptr ? nist : group;
      }
      break;
    }
    default: {
      // Any other algorithm shows OpenSSL's short name for its id, or an empty string when there
      // is none.
      const char* name = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
      description.publicKeyAlgorithm = name != nullptr ? name : "";
    }
  }
}

void describeKeyUsage(const X509* cert, CertificateDescription& description) {
  KeyUsagePtr usage(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr)));
  if (!usage) return;
  static const char* const keys[] = {
      "_CERTPANEL_KU_DIGITAL_SIGNATURE_", "_CERTPANEL_KU_NON_REPUDIATION_",
      "_CERTPANEL_KU_KEY_ENCIPHERMENT_",  "_CERTPANEL_KU_DATA_ENCIPHERMENT_",
      "_CERTPANEL_KU_KEY_AGREEMENT_",     "_CERTPANEL_KU_KEY_CERT_SIGN_",
      "_CERTPANEL_KU_CRL_SIGN_",          "_CERTPANEL_KU_ENCIPHER_ONLY_",
      "_CERTPANEL_KU_DECIPHER_ONLY_"};
  // Bits 0 to 8 follow the keyUsage bit order and match keys index by index, so the keys come out
  // in bit order.
  for (int bit = 0; bit < 9; ++bit)
    if (ASN1_BIT_STRING_get_bit(usage.get(), bit)) description.keyUsageKeys.push_back(keys[bit]);
}

std::string extendedUsageKey(int nid) {
  switch (nid) {
    case NID_server_auth:
      return "_CERTPANEL_EKU_SERVER_AUTH_";
    case NID_client_auth:
      return "_CERTPANEL_EKU_CLIENT_AUTH_";
    case NID_code_sign:
      return "_CERTPANEL_EKU_CODE_SIGNING_";
    case NID_email_protect:
      return "_CERTPANEL_EKU_EMAIL_PROTECTION_";
    case NID_time_stamp:
      return "_CERTPANEL_EKU_TIME_STAMPING_";
    case NID_OCSP_sign:
      return "_CERTPANEL_EKU_OCSP_SIGNING_";
    case NID_anyExtendedKeyUsage:
      return "_CERTPANEL_EKU_ANY_";
    default:
      return std::string();
  }
}

void describeExtendedKeyUsage(const X509* cert, CertificateDescription& description) {
  EkuPtr usage(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  if (!usage) return;
  // Every purpose is kept, unknown ones with an empty key, so the order and count match the
  // certificate.
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
    const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usage.get(), i);
    description.extendedKeyUsage.push_back(
        {extendedUsageKey(OBJ_obj2nid(object)), oidText(object)});
  }
}

}  // namespace

std::optional<CertificateDescription> describeCertificate(const std::vector<uint8_t>& der) {
  const security::X509Ptr cert = security::readCertificate(der);
  if (!cert) return std::nullopt;

  CertificateDescription description;
  description.subject = nameFields(X509_get_subject_name(cert.get()));
  description.issuer = nameFields(X509_get_issuer_name(cert.get()));
  // The subject's first CN, in certificate order, becomes commonName; it stays empty when there is
  // none.
  for (const NameField& field : description.subject)
    if (field.type == "CN") {
      description.commonName = field.value;
      break;
    }
  description.notBefore = timeText(X509_get0_notBefore(cert.get()));
  description.notAfter = timeText(X509_get0_notAfter(cert.get()));
  description.serialNumber = serialText(cert.get());
  describePublicKey(cert.get(), description);
  describeKeyUsage(cert.get(), description);
  describeExtendedKeyUsage(cert.get(), description);
  description.sha1Fingerprint = fingerprint(cert.get(), EVP_sha1());
  description.sha256Fingerprint = fingerprint(cert.get(), EVP_sha256());
  return description;
}

}  // namespace securityinterface
