#pragma once
// Display texts of a certificate; a null certificate gives empty text.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

std::string getSubject(X509* cert);
std::string getIssued(X509* cert);
std::string getValidForm(X509* cert);
std::string getValidTo(X509* cert);
std::string getSerialNumber(X509* cert);
std::string getSubjectDN(X509* cert);
// Seconds since the epoch (UTC); 0 when the time cannot be read.
time_t ASN1_TIME_2_time_t(const ASN1_TIME* time);

// The texts a certificate list shows, read from the certificate's DER as OpenSSL reads it, without
// decoding its public key (which, with many certificates, would be most of the work).
struct CertificateTexts {
  std::string subject;    // as getSubject
  std::string issuer;     // as getIssued
  std::string validFrom;  // as getValidForm
  std::string validTo;    // as getValidTo
};
// All texts empty when OpenSSL reads no certificate in `der` (or bytes after one). A certificate
// is read once; the dates are formatted in the time zone of each call.
CertificateTexts getCertificateTexts(const std::vector<uint8_t>& der);
