// The module's sessions: each forwards to a QeltTokenSession made by the signing side's library,
// which is loaded (once, never unloaded) when the first session is first asked something.
//
// Only the process that loaded the module signs. A process forked from it has the token and its
// certificates but none of its parent's threads, connections or locks; whether the parent had
// signed or not, its signatures fail at once, and it never loads the signing side: loading runs
// the constructors of that library and of the ones it needs, which may wait on a lock a thread
// of the parent held at the fork (the C library's time-zone lock, for one). So the signing side,
// which uses the module's own process-wide state (which process this is, the log), is only ever
// loaded in the process that loaded the module.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/this_process.h"
#include "token/supported_operations.h"
#include "token/token_session_factory.h"

namespace {

const char kNoSigningInForkedProcess[] =
    "[QeltToken]: no signature in a process forked from the one that loaded the token";

TokenSessionEntry sessionEntry() {
  static const TokenSessionEntry entry = []() -> TokenSessionEntry {
    const std::string path = foundation::codeDirectory() + "/" + kTokenSessionLibrary;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
      const char* reason = dlerror();
      foundation::writeSystemLog("[QeltToken]: signing library not loaded: " +
                                 std::string(reason != nullptr ? reason : path));
      return nullptr;
    }
    return reinterpret_cast<TokenSessionEntry>(dlsym(library, kTokenSessionEntry));
  }();
  return entry;
}

class LoadedOnUseSession : public TKSmartCardTokenSession {
 public:
  explicit LoadedOnUseSession(TKToken& token) : TKSmartCardTokenSession(token) {}

  bool tokenSession_supportsOperation_usingKey_algorithm(
      TKTokenSession&, TKTokenOperation operation, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm) override {
    // Answered here: listing the mechanisms asks it, and needs nothing of the signing side.
    return tokenSupportsOperation(*token(), operation, keyObjectID, algorithm);
  }

  std::optional<std::vector<uint8_t>> tokenSession_signData_usingKey_algorithm_error(
      TKTokenSession&, const std::vector<uint8_t>& dataToSign, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, TKError* error) override {
    TKTokenSession* session = real(error);
    if (session == nullptr) return std::nullopt;
    return session->tokenSession_signData_usingKey_algorithm_error(*session, dataToSign,
                                                                   keyObjectID, algorithm, error);
  }

  std::optional<std::vector<uint8_t>> tokenSession_decryptData_usingKey_algorithm_error(
      TKTokenSession&, const std::vector<uint8_t>& ciphertext, const TKTokenObjectID& keyObjectID,
      const TKTokenKeyAlgorithm& algorithm, TKError* error) override {
    TKTokenSession* session = real(error);
    if (session == nullptr) return std::nullopt;
    return session->tokenSession_decryptData_usingKey_algorithm_error(
        *session, ciphertext, keyObjectID, algorithm, error);
  }

  std::optional<std::vector<uint8_t>>
  tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
      TKTokenSession&, const std::vector<uint8_t>& otherPartyPublicKeyData,
      const TKTokenObjectID& objectID, const TKTokenKeyAlgorithm& algorithm,
      const TKTokenKeyExchangeParameters& parameters, TKError* error) override {
    TKTokenSession* session = real(error);
    if (session == nullptr) return std::nullopt;
    return session
        ->tokenSession_performKeyExchangeWithPublicKey_usingKey_algorithm_parameters_error(
            *session, otherPartyPublicKeyData, objectID, algorithm, parameters, error);
  }

  std::shared_ptr<TKTokenAuthOperation> tokenSession_beginAuthForOperation_constraint_error(
      TKTokenSession&, TKTokenOperation operation, const TKTokenOperationConstraint& constraint,
      TKError* error) override {
    TKTokenSession* session = real(error);
    if (session == nullptr) return nullptr;
    return session->tokenSession_beginAuthForOperation_constraint_error(*session, operation,
                                                                        constraint, error);
  }

 private:
  // The session of the signing side; nullptr (and a communication error) when its library
  // cannot be loaded.
  TKTokenSession* real(TKError* error = nullptr) {
    if (!foundation::inLoadingProcess()) {
      foundation::writeSystemLog(kNoSigningInForkedProcess);
      TKSetError(error, TKErrorCodeCommunicationError);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!real_) {
      if (TokenSessionEntry entry = sessionEntry()) entry(token().get(), &real_);
    }
    if (!real_) TKSetError(error, TKErrorCodeCommunicationError);
    return real_.get();
  }

  std::mutex mutex_;  // guards real_
  std::shared_ptr<TKTokenSession> real_;
};

}  // namespace

std::shared_ptr<TKTokenSession> makeTokenSession(TKToken& token) {
  return std::make_shared<LoadedOnUseSession>(token);
}
