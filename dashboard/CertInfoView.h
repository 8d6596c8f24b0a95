#pragma once
// One row of the dashboard's certificate list: the four texts its columns show, read by the
// column's identifier ("issuedto", "issuedby", "expiredate", "authMode").
#include <cstdint>
#include <string>

class CertInfoView {
 public:
  CertInfoView() = default;
  CertInfoView(std::string issuedTo, std::string issuedBy, std::string expireDate,
               std::string authMode);

  // The text of the field named `key`; empty for any other key.
  std::string valueForKey(const std::string& key) const;

  std::string issuedto;
  std::string issuedby;
  std::string expiredate;
  std::string authMode;
  std::string rawData;  // kept with the row; nothing fills it
  int64_t phCert = 0;   // kept with the row; nothing fills it
};
