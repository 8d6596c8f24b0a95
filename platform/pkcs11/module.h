#pragma once
// How a token becomes a PKCS#11 module.
//
// The module target is made with the CMake function of this folder:
//
//   qeltkit_add_pkcs11_module(QeltToken token_entry.cpp TokenDriver.cpp …)
//   target_link_libraries(QeltToken PRIVATE qelt_utils …)   # whatever the driver needs
//
// which builds `QeltToken.so` (no "lib" prefix) as a MODULE linking `qelt_pkcs11`, adds the
// PKCS#11 entry points, exports only C_GetFunctionList (version script) and links with
// -z nodelete. The caller sets the output directory and installs it.
//
// token_entry.cpp registers the driver once, at load time:
//
//   #include "platform/pkcs11/module.h"
//   QELT_PKCS11_REGISTER_DRIVER("com.velmora.QeltManager.QeltToken",
//                               [] { return std::make_shared<TokenDriver>(); });
//
// The front then shows one slot whose token is present while a token configuration of that
// class id exists (TKTokenDriverConfiguration(classID).tokenConfigurations(), read on each
// query); it asks the driver for the token of that configuration
// (tokenDriver_tokenForConfiguration_error), opens a TK session per PKCS#11 session
// (token_createSessionWithError) and drives it (see platform/ctk/README.md).
#include <functional>
#include <memory>
#include <string>

#include "platform/ctk/TKTokenDriver.h"

namespace qelt::pkcs11 {

using DriverFactory = std::function<std::shared_ptr<TKTokenDriver>()>;

struct DriverRegistration {
  std::string driverClassID;
  DriverFactory makeDriver;
};

// Records the module's driver; the last registration wins. Returns true (for static use).
bool registerDriver(std::string driverClassID, DriverFactory makeDriver);
// The registered driver (empty class id when none).
DriverRegistration registeredDriver();

}  // namespace qelt::pkcs11

#define QELT_PKCS11_CONCAT_(a, b) a##b
#define QELT_PKCS11_CONCAT(a, b) QELT_PKCS11_CONCAT_(a, b)
#define QELT_PKCS11_REGISTER_DRIVER(classID, factory)                                 \
  namespace {                                                                          \
  const bool QELT_PKCS11_CONCAT(qeltPkcs11Registered_, __LINE__) =                     \
      ::qelt::pkcs11::registerDriver((classID), (factory));                            \
  }
