#include "Utils/x509_fields.h"

#include <openssl/bio.h>
#include <openssl/bn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Utils/data_helpers.h"
#include "Utils/strings.h"
#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/local_time.h"
#include "platform/security/certificate_reader.h"

namespace {

std::string firstCommonName(const X509_NAME* name) {
  if (name == nullptr) return {};
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  if (data == nullptr) return {};
  const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<size_t>(ASN1_STRING_length(data)));
  return NSStringToString(StringToNSString(bytes));
}

// "%B %d, %Y" in the local time zone with the English month names. Put together by hand: a list
// shows two dates of every certificate, and snprintf() costs more than the conversion.
std::string localDate(time_t seconds) {
  const foundation::CalendarTime local = foundation::localCalendar(seconds);
  std::string date;
  date.reserve(24);
  date += foundation::monthName(local.month);
  date += ' ';
  date += static_cast<char>('0' + local.day / 10);  // the day of the month: 1-31
  date += static_cast<char>('0' + local.day % 10);
  date += ", ";
  date += std::to_string(local.year);
  return date;
}

}  // namespace

namespace {

// What a list shows of one certificate, the dates as times (the time zone may change between
// two lists).
struct ListFields {
  bool read = false;  // OpenSSL read a certificate
  std::string subject, issuer;
  time_t validFrom = 0, validTo = 0;
};

// The fields of each certificate met so far. The dashboard is opened again after every reload and
// login, mostly with the same certificates, and reading them is most of its work: each is read
// once. Bounded; the whole store is dropped when full.
ListFields listFields(const std::vector<uint8_t>& der) {
  constexpr size_t kMaxKept = 4096;
  static foundation::ForkSafeMutex& mutex = *new foundation::ForkSafeMutex;
  static auto* kept = new std::unordered_map<std::string, ListFields>;  // never destroyed
  std::string key(der.begin(), der.end());
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
    if (const auto found = kept->find(key); found != kept->end()) return found->second;
  }
  ListFields fields;
  if (const security::X509Ptr cert = security::readCertificateFields(der))
    fields = {true, getSubject(cert.get()), getIssued(cert.get()),
              ASN1_TIME_2_time_t(X509_get0_notBefore(cert.get())),
              ASN1_TIME_2_time_t(X509_get0_notAfter(cert.get()))};
  std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
  if (kept->size() >= kMaxKept) kept->clear();
  kept->emplace(std::move(key), fields);
  return fields;
}

}  // namespace

CertificateTexts getCertificateTexts(const std::vector<uint8_t>& der) {
  const ListFields fields = listFields(der);
  if (!fields.read) return {};
  return {fields.subject, fields.issuer, localDate(fields.validFrom), localDate(fields.validTo)};
}

std::string getSubject(X509* cert) {
  return cert == nullptr ? std::string() : firstCommonName(X509_get_subject_name(cert));
}

std::string getIssued(X509* cert) {
  return cert == nullptr ? std::string() : firstCommonName(X509_get_issuer_name(cert));
}

std::string getValidForm(X509* cert) {
  return cert == nullptr ? std::string() : localDate(ASN1_TIME_2_time_t(X509_get0_notBefore(cert)));
}

std::string getValidTo(X509* cert) {
  return cert == nullptr ? std::string() : localDate(ASN1_TIME_2_time_t(X509_get0_notAfter(cert)));
}

std::string getSerialNumber(X509* cert) {
  if (cert == nullptr) return {};
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr), &BN_free);
  if (!number) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number.get())));
  if (!bytes.empty()) BN_bn2bin(number.get(), bytes.data());
  return hexString(bytes);
}

std::string getSubjectDN(X509* cert) {
  if (cert == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return {};
  const unsigned long flags =
      XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL;  // 0x20012
  if (X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, flags) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<size_t>(size));
}

time_t ASN1_TIME_2_time_t(const ASN1_TIME* time) {
  if (time == nullptr) return 0;
  const int length = ASN1_STRING_length(time);
  if (length != 13 && length != 15) return 0;
  char text[16] = {};
  std::memcpy(text, ASN1_STRING_get0_data(time), static_cast<size_t>(length));
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  const char* format = length == 15 ? "20%02d%02d%02d%02d%02d%02d%c" : "%02d%02d%02d%02d%02d%02d%c";
  if (std::sscanf(text, format, &year, &month, &day, &hour, &minute, &second, &zone) != 7 ||
      zone != 'Z')
    return 0;
  if (length == 13)
    year += year <= 89 ? 2000 : 1900;
  else
    year += 2000;
  return foundation::utcSeconds({year, month, day, hour, minute, second});
}
