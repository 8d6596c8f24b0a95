/*
 * Holds the process-wide values that tie one request of the token to the next. Every getter and
 * setter takes globalsMutex for its whole body, and the OTP id is always stored or cleared
 * together with the thumbprint it belongs to.
 */
#include "Utils/session_globals.h"

#include <mutex>

#include "platform/foundation/fork_safe_mutex.h"

namespace {

// Never destroyed: requests may run at exit.
foundation::ForkSafeMutex& globalsMutex = *new foundation::ForkSafeMutex;
// Guarded by globalsMutex.
std::string rssp_entity_name;
// Guarded by globalsMutex: the OTP request's id and the credential it was issued for.
std::string billCode;
std::string billCodeThumbprint;

}  // namespace

std::string get_rssp_entity_name() {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  return rssp_entity_name;
}

void set_rssp_entity_name(const std::string& value) {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  rssp_entity_name = value;
}

std::string get_billCode(const std::string& thumbprint) {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  // A different thumbprint gets empty text, so a code authorisation of another credential sends no
  // request id.
  return billCodeThumbprint == thumbprint ? billCode : std::string();
}

void set_billCode(const std::string& thumbprint, const std::string& value) {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  billCode = value;
  // Storing empty text also forgets the thumbprint, so no credential keeps a claim on an empty id.
  billCodeThumbprint = value.empty() ? std::string() : thumbprint;
}

void clear_billCode_if(const std::string& used) {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  // Both members are cleared together, so get_billCode never pairs an id with a stale thumbprint.
  if (billCode == used) {
    billCode.clear();
    billCodeThumbprint.clear();
  }
}

void drop_billCode(const std::string& thumbprint) {
  std::lock_guard<foundation::ForkSafeMutex> lock(globalsMutex);
  // Matches by credential, where clear_billCode_if matches by the stored value.
  if (billCodeThumbprint == thumbprint) {
    billCode.clear();
    billCodeThumbprint.clear();
  }
}
