/*
 * Keeps the module's one driver registration behind a mutex; registering replaces it whole and
 * reading returns a copy of both fields.
 */
#include <mutex>

#include "platform/foundation/fork_safe_mutex.h"
#include "platform/pkcs11/module.h"

namespace qelt::pkcs11 {

namespace {
struct Registry {
  foundation::ForkSafeMutex mutex;  // guards registration
  DriverRegistration registration;
};
Registry& registry() {
  // A heap instance made on first call exists whatever order static initialisers run in, and is
  // never destroyed.
  static Registry* instance = new Registry;  // used from static initialisers of the module
  return *instance;
}
}  // namespace

bool registerDriver(std::string driverClassID, DriverFactory makeDriver) {
  Registry& r = registry();
  std::lock_guard<foundation::ForkSafeMutex> lock(r.mutex);
  r.registration = {std::move(driverClassID), std::move(makeDriver)};
  return true;
}

DriverRegistration registeredDriver() {
  Registry& r = registry();
  std::lock_guard<foundation::ForkSafeMutex> lock(r.mutex);
  return r.registration;
}

}  // namespace qelt::pkcs11
