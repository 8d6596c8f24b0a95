#pragma once
// Display texts of a certificate; a null certificate gives empty text.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

std::string getSubject(X509* cert);
std::string getIssued(X509* cert);
std::string getValidForm(X509* cert);
std::string getValidTo(X509* cert);
std::string getSerialNumber(X509* cert);
std::string getSubjectDN(X509* cert);
// Seconds since the epoch (UTC); 0 when the time cannot be read.
time_t ASN1_TIME_2_time_t(const ASN1_TIME* time);
