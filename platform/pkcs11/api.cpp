// The implemented PKCS#11 entry points: arguments checked at the top, the module state under
// one lock, each session under its own, and no exception past the C boundary.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/crypto/library_context.h"
#include "platform/foundation/process_local.h"
#include "platform/pkcs11/entry_points.h"
#include "platform/pkcs11/module.h"
#include "platform/pkcs11/session.h"
#include "platform/pkcs11/token_view.h"

namespace qelt::pkcs11::api {

namespace {

// The module's only slot; every slot argument other than this one is refused with
// CKR_SLOT_ID_INVALID.
constexpr CK_SLOT_ID kSlotID = 1;
const char kTokenLabel[] = "Qeltkit";
const char kManufacturer[] = "Qeltkit";

struct ModuleState {
  std::mutex mutex;  // guards every member below
  bool initialized = false;
  std::string classID;
  std::shared_ptr<TKTokenDriver> driver;
  std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions;
  // Starts at 1 and only grows, so handle 0 is never given out and a closed session's handle is
  // never reused within one initialisation.
  CK_SESSION_HANDLE nextSession = 1;
  // Maps an object's identity string to its handle; C_Finalize leaves this map and nextObject
  // alone, so an object keeps its handle after re-initialisation too.
  std::map<std::string, CK_OBJECT_HANDLE> objectHandles;  // kept across sessions
  CK_OBJECT_HANDLE nextObject = 1;
  bool loggedIn = false;  // the user's login, shared by every session of the application
};

// The module state of the calling process. A child forked after its parent used the module
// inherits the parent's state: sessions whose token sessions, worker threads and connections
// belong to the parent, and a lock that one of the parent's threads may have held at the fork.
// The child leaves that state alone (never used nor freed) and starts from a state of its own,
// not initialised until it calls C_Initialize.
ModuleState& state() {
  static foundation::PerProcess<ModuleState> perProcess([] { return new ModuleState; });
  return perProcess.get();  // never destroyed: the module is not unloaded
}

// Runs body and turns any exception it throws into CKR_GENERAL_ERROR, so every entry point wraps
// its work in this.
template <typename F>
CK_RV guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// Fills a fixed-size PKCS#11 text field with spaces and then copies the text, cut to the field
// size, with no NUL: "Qeltkit" in a 32-byte field is 7 characters followed by 25 spaces.
void padded(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

CK_RV checkInitialized(ModuleState& module) {
  return module.initialized ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// Looks the handle up under the module lock and reports the failure in rv; the returned shared_ptr
// keeps the session alive after the lock is released, even if another thread closes it.
std::shared_ptr<Session> findSession(CK_SESSION_HANDLE handle, CK_RV* rv) {
  ModuleState& module = state();
  std::lock_guard<std::mutex> lock(module.mutex);
  *rv = checkInitialized(module);
  if (*rv != CKR_OK) return nullptr;
  auto found = module.sessions.find(handle);
  if (found == module.sessions.end()) {
    *rv = CKR_SESSION_HANDLE_INVALID;
    return nullptr;
  }
  return found->second;
}

// Runs `body` on the session under its lock.
template <typename F>
CK_RV withSession(CK_SESSION_HANDLE handle, F&& body) noexcept {
  // The module lock is released inside findSession before the session lock is taken, while body
  // may take the module lock under the session lock, so the order used here is session first, then
  // module.
  return guarded([&]() -> CK_RV {
    CK_RV rv = CKR_OK;
    std::shared_ptr<Session> session = findSession(handle, &rv);
    if (!session) return rv;
    std::lock_guard<std::mutex> lock(session->mutex);
    return body(*session);
  });
}

// The first request for an identity takes the next number and later requests return the same one:
// "a" gets 1, "b" gets 2, and "a" again gets 1.
CK_OBJECT_HANDLE objectHandle(const std::string& identity) {
  ModuleState& module = state();
  std::lock_guard<std::mutex> lock(module.mutex);
  auto [entry, added] = module.objectHandles.try_emplace(identity, module.nextObject);
  if (added) ++module.nextObject;
  return entry->second;
}

std::unique_ptr<PinPrompt> pinPrompt() {
  return std::make_unique<PinentryPrompt>(deploymentPinentryProgram());
}

// Class id and driver, when the module is initialised.
CK_RV driverOf(std::string* classID, std::shared_ptr<TKTokenDriver>* driver) {
  // Copies out the class id and driver so callers can reach the configuration and build tokens
  // without holding the module lock; the shared_ptr keeps the driver alive past a concurrent
  // C_Finalize.
  ModuleState& module = state();
  std::lock_guard<std::mutex> lock(module.mutex);
  if (CK_RV rv = checkInitialized(module); rv != CKR_OK) return rv;
  *classID = module.classID;
  *driver = module.driver;
  return CKR_OK;
}

// Builds a token for the current configuration on each call and asks its session for the
// mechanisms; a missing configuration gives CKR_TOKEN_NOT_PRESENT.
std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanismsOfToken(CK_SLOT_ID slot, CK_RV* rv) {
  std::string classID;
  std::shared_ptr<TKTokenDriver> driver;
  *rv = driverOf(&classID, &driver);
  if (*rv != CKR_OK) return {};
  if (slot != kSlotID) {
    *rv = CKR_SLOT_ID_INVALID;
    return {};
  }
  auto configuration = currentConfiguration(classID);
  if (!configuration) {
    *rv = CKR_TOKEN_NOT_PRESENT;
    return {};
  }
  BuiltToken built = buildToken(*driver, configuration, rv);
  if (*rv != CKR_OK) return {};
  // Since the result is a std::map, C_GetMechanismList reports mechanisms in ascending type order.
  return supportedMechanisms(*built.session);
}

}  // namespace

CK_RV C_Initialize(CK_VOID_PTR initArgs) noexcept {
  return guarded([&]() -> CK_RV {
    // A null argument means no locking callbacks; a non-null one must have a null pReserved.
    if (initArgs != nullptr) {
      const auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(initArgs);
      if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
      const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                        (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
      // The four mutex callbacks come all together or not at all: two of them given is
      // CKR_ARGUMENTS_BAD.
      if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
      // The module locks with its own mutexes, so callbacks are accepted only when the caller also
      // allows OS locking.
      if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0) return CKR_CANT_LOCK;
      // CKF_LIBRARY_CANT_CREATE_OS_THREADS is accepted: the threads the module runs are the
      // REST library's own, which it needs to reach the service at all, and callers that set
      // the flag (every GnuTLS application) cope with them like with any library's threads.
    }
    // Before the module's first OpenSSL call: a host that does not use OpenSSL itself gets no
    // exit-time clean-up that a child forked during the module's use could wait in.
    crypto::startWithoutExitCleanUp();
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    if (module.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    const DriverRegistration registration = registeredDriver();
    // Without a registered driver, or when the driver factory yields nothing, the module stays
    // uninitialised.
    if (registration.driverClassID.empty() || !registration.makeDriver) return CKR_GENERAL_ERROR;
    module.driver = registration.makeDriver();
    if (!module.driver) return CKR_GENERAL_ERROR;
    module.classID = registration.driverClassID;
    module.initialized = true;
    return CKR_OK;
  });
}

CK_RV C_Finalize(CK_VOID_PTR reserved) noexcept {
  return guarded([&]() -> CK_RV {
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    ModuleState& module = state();
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> closing;
    std::shared_ptr<TKTokenDriver> driver;
    {
      std::lock_guard<std::mutex> lock(module.mutex);
      if (CK_RV rv = checkInitialized(module); rv != CKR_OK) return rv;
      // Emptying the state under the lock makes any later call, including a C_OpenSession already
      // in progress, see the module as not initialised.
      closing.swap(module.sessions);
      driver.swap(module.driver);
      module.initialized = false;
      module.loggedIn = false;
    }
    return CKR_OK;  // sessions and driver are released here, outside the lock
  });
}

CK_RV C_GetInfo(CK_INFO_PTR info) noexcept {
  return guarded([&]() -> CK_RV {
    // Only the initialised check needs the lock; the fields written afterwards are constants.
    if (CK_RV rv =
            [&] {
              std::lock_guard<std::mutex> lock(state().mutex);
              return checkInitialized(state());
            }();
        rv != CKR_OK)
      return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
    padded(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padded(info->libraryDescription, sizeof info->libraryDescription,
           "Qeltkit remote signing token");
    info->libraryVersion = {0, 1};
    return CKR_OK;
  });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) noexcept {
  return guarded([&]() -> CK_RV {
    std::string classID;
    std::shared_ptr<TKTokenDriver> driver;
    if (CK_RV rv = driverOf(&classID, &driver); rv != CKR_OK) return rv;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    // Without tokenPresent the one slot is always listed; with it the slot is listed only while a
    // configuration exists.
    const CK_ULONG available = (tokenPresent == CK_FALSE || currentConfiguration(classID)) ? 1 : 0;
    if (slots == nullptr) {
      *count = available;
      return CKR_OK;
    }
    // The usual two-call protocol applies: a null list reports the count, and a list too short
    // gets the needed count and CKR_BUFFER_TOO_SMALL.
    if (*count < available) {
      *count = available;
      return CKR_BUFFER_TOO_SMALL;
    }
    if (available == 1) slots[0] = kSlotID;
    *count = available;
    return CKR_OK;
  });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) noexcept {
  return guarded([&]() -> CK_RV {
    std::string classID;
    std::shared_ptr<TKTokenDriver> driver;
    if (CK_RV rv = driverOf(&classID, &driver); rv != CKR_OK) return rv;
    if (slot != kSlotID) return CKR_SLOT_ID_INVALID;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, sizeof info->slotDescription, kTokenLabel);
    padded(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    info->flags = CKF_REMOVABLE_DEVICE | (currentConfiguration(classID) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {0, 1};
    info->firmwareVersion = {0, 1};
    return CKR_OK;
  });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) noexcept {
  return guarded([&]() -> CK_RV {
    std::string classID;
    std::shared_ptr<TKTokenDriver> driver;
    if (CK_RV rv = driverOf(&classID, &driver); rv != CKR_OK) return rv;
    if (slot != kSlotID) return CKR_SLOT_ID_INVALID;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    auto configuration = currentConfiguration(classID);
    if (!configuration) return CKR_TOKEN_NOT_PRESENT;
    CK_ULONG sessions = 0;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      sessions = state().sessions.size();
    }
    std::memset(info, 0, sizeof *info);
    padded(info->label, sizeof info->label, kTokenLabel);
    padded(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padded(info->model, sizeof info->model, "Remote token");
    // The serial number is the first 16 characters of the instance id, which also fills the
    // 16-byte field.
    padded(info->serialNumber, sizeof info->serialNumber,
           configuration->instanceID().substr(0, 16));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED | CKF_USER_PIN_INITIALIZED |
                  CKF_PROTECTED_AUTHENTICATION_PATH;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = sessions;
    info->ulMaxRwSessionCount = 0;
    info->ulRwSessionCount = 0;
    info->ulMaxPinLen = 255;
    info->ulMinPinLen = 0;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {0, 1};
    info->firmwareVersion = {0, 1};
    // The flags set above do not claim a clock, so the time stays blank.
    std::memset(info->utcTime, ' ', sizeof info->utcTime);
    return CKR_OK;
  });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) noexcept {
  return guarded([&]() -> CK_RV {
    CK_RV rv = CKR_OK;
    const auto mechanisms = mechanismsOfToken(slot, &rv);
    if (rv != CKR_OK) return rv;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    // Same count protocol as C_GetSlotList: a null list only reports how many mechanisms there
    // are.
    if (list == nullptr) {
      *count = mechanisms.size();
      return CKR_OK;
    }
    if (*count < mechanisms.size()) {
      *count = mechanisms.size();
      return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG n = 0;
    for (const auto& entry : mechanisms) list[n++] = entry.first;
    *count = n;
    return CKR_OK;
  });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                         CK_MECHANISM_INFO_PTR info) noexcept {
  return guarded([&]() -> CK_RV {
    CK_RV rv = CKR_OK;
    const auto mechanisms = mechanismsOfToken(slot, &rv);
    if (rv != CKR_OK) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    auto found = mechanisms.find(type);
    if (found == mechanisms.end()) return CKR_MECHANISM_INVALID;
    *info = found->second;
    return CKR_OK;
  });
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR handle) noexcept {
  return guarded([&]() -> CK_RV {
    std::string classID;
    std::shared_ptr<TKTokenDriver> driver;
    if (CK_RV rv = driverOf(&classID, &driver); rv != CKR_OK) return rv;
    if (slot != kSlotID) return CKR_SLOT_ID_INVALID;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (handle == nullptr) return CKR_ARGUMENTS_BAD;
    // Read-write sessions are refused only after the configuration check, so with no token present
    // that error wins.
    if (!currentConfiguration(classID)) return CKR_TOKEN_NOT_PRESENT;
    if (flags & CKF_RW_SESSION) return CKR_TOKEN_WRITE_PROTECTED;
    // The session is built and refreshed without the module lock, since refresh reaches the token
    // and may ask for object handles, which take the module lock.
    auto session = std::make_shared<Session>(classID, driver, objectHandle, pinPrompt);
    {
      std::lock_guard<std::mutex> lock(session->mutex);
      if (CK_RV rv = session->refresh(); rv != CKR_OK) return rv;
    }
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    if (!module.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;  // finalised meanwhile
    *handle = module.nextSession++;
    module.sessions[*handle] = std::move(session);
    return CKR_OK;
  });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle) noexcept {
  return guarded([&]() -> CK_RV {
    // Declared before the lock_guard so it is destroyed after the lock is released: the last
    // reference to a session is dropped outside the module lock.
    std::shared_ptr<Session> closing;
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    if (CK_RV rv = checkInitialized(module); rv != CKR_OK) return rv;
    auto found = module.sessions.find(handle);
    if (found == module.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    closing = std::move(found->second);  // a signature still running keeps its session
    module.sessions.erase(found);
    // The login is shared by every session, so closing the last one logs the user out.
    if (module.sessions.empty()) module.loggedIn = false;
    return CKR_OK;
  });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot) noexcept {
  return guarded([&]() -> CK_RV {
    // As in C_CloseSession, the swapped-out sessions are released after the module lock is, at
    // scope exit.
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> closing;
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    if (CK_RV rv = checkInitialized(module); rv != CKR_OK) return rv;
    if (slot != kSlotID) return CKR_SLOT_ID_INVALID;
    closing.swap(module.sessions);
    module.loggedIn = false;
    return CKR_OK;
  });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) noexcept {
  return guarded([&]() -> CK_RV {
    CK_RV rv = CKR_OK;
    if (!findSession(handle, &rv)) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    bool loggedIn = false;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      loggedIn = state().loggedIn;
    }
    info->slotID = kSlotID;
    info->state = loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    info->ulDeviceError = 0;
    return CKR_OK;
  });
}

// The token asks for its code itself, through the PIN prompt, when a signature needs it (a
// protected authentication path): logging in changes the login state the sessions report and
// nothing else, and the PIN given is not looked at. Every session is read-only, so the security
// officer can never log in.
CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, CK_UTF8CHAR_PTR, CK_ULONG) noexcept {
  return withSession(handle, [&](Session& session) -> CK_RV {
    switch (userType) {
      case CKU_CONTEXT_SPECIFIC:  // for the operation in progress; the login state stays
        return session.isSigning() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
      case CKU_SO:
        return CKR_SESSION_READ_ONLY_EXISTS;
      case CKU_USER: {
        // The login state lives in the module, not in the session, so a second CKU_USER login from
        // any session gets CKR_USER_ALREADY_LOGGED_IN.
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
        state().loggedIn = true;
        return CKR_OK;
      }
      default:
        return CKR_USER_TYPE_INVALID;
    }
  });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle) noexcept {
  return guarded([&]() -> CK_RV {
    CK_RV rv = CKR_OK;
    // The handle only has to be valid; logging out through any session ends the login for all of
    // them.
    if (!findSession(handle, &rv)) return rv;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().loggedIn) return CKR_USER_NOT_LOGGED_IN;
    state().loggedIn = false;
    return CKR_OK;
  });
}

// The token has no random number generator.
CK_RV C_SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG) noexcept {
  return guarded([&] {
    CK_RV rv = CKR_OK;
    // A valid session always gets CKR_RANDOM_NO_RNG; otherwise findSession's error is returned.
    return findSession(handle, &rv) ? CKR_RANDOM_NO_RNG : rv;
  });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG) noexcept {
  // Generating random data fails exactly as seeding does, with the same session check and the same
  // error.
  return C_SeedRandom(handle, nullptr, 0);
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                          CK_ULONG count) noexcept {
  return withSession(handle, [&](Session& s) { return s.getAttributeValue(object, templ, count); });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR templ, CK_ULONG count) noexcept {
  return withSession(handle, [&](Session& s) { return s.findObjectsInit(templ, count); });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                    CK_ULONG_PTR count) noexcept {
  return withSession(handle, [&](Session& s) { return s.findObjects(objects, max, count); });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle) noexcept {
  return withSession(handle, [&](Session& s) { return s.findObjectsFinal(); });
}

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                 CK_OBJECT_HANDLE key) noexcept {
  return withSession(handle, [&](Session& s) { return s.signInit(mechanism, key); });
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
             CK_ULONG_PTR signatureLength) noexcept {
  return withSession(handle,
                     [&](Session& s) { return s.sign(data, length, signature, signatureLength); });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG length) noexcept {
  return withSession(handle, [&](Session& s) { return s.signUpdate(part, length); });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG_PTR length) noexcept {
  return withSession(handle, [&](Session& s) { return s.signFinal(signature, length); });
}

}  // namespace qelt::pkcs11::api
