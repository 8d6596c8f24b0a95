#include "Utils/session_globals.h"

#include <mutex>

namespace {

std::mutex globalsMutex;
// Guarded by globalsMutex.
std::string rssp_entity_name;
// Guarded by globalsMutex: the OTP request's id and the credential it was issued for.
std::string billCode;
std::string billCodeThumbprint;

}  // namespace

std::string get_rssp_entity_name() {
  std::lock_guard<std::mutex> lock(globalsMutex);
  return rssp_entity_name;
}

void set_rssp_entity_name(const std::string& value) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  rssp_entity_name = value;
}

std::string get_billCode(const std::string& thumbprint) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  return billCodeThumbprint == thumbprint ? billCode : std::string();
}

void set_billCode(const std::string& thumbprint, const std::string& value) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  billCode = value;
  billCodeThumbprint = value.empty() ? std::string() : thumbprint;
}

void clear_billCode_if(const std::string& used) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  if (billCode == used) {
    billCode.clear();
    billCodeThumbprint.clear();
  }
}

void drop_billCode(const std::string& thumbprint) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  if (billCodeThumbprint == thumbprint) {
    billCode.clear();
    billCodeThumbprint.clear();
  }
}
