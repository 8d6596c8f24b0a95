/*
 * Holds the four column texts of one certificate row, moved in by the constructor, and returns one
 * of them by its column identifier. valueForKey also answers "rawData" and gives an empty string
 * for any unknown key.
 */
#include "dashboard/CertInfoView.h"

CertInfoView::CertInfoView(std::string issuedTo, std::string issuedBy, std::string expireDate,
                           std::string authModeText)
    : issuedto(std::move(issuedTo)),
      issuedby(std::move(issuedBy)),
      expiredate(std::move(expireDate)),
      authMode(std::move(authModeText)) {}

std::string CertInfoView::valueForKey(const std::string& key) const {
  if (key == "issuedto") return issuedto;
  if (key == "issuedby") return issuedby;
  if (key == "expiredate") return expiredate;
  if (key == "authMode") return authMode;
  if (key == "rawData") return rawData;
  return std::string();
}
