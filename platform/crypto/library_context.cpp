#include "platform/crypto/library_context.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "platform/foundation/process_local.h"

namespace crypto {

namespace {

// One process's context; never freed, as the objects read in it refer to it.
struct OwnContext {
  OSSL_LIB_CTX* context = nullptr;
};

OwnContext* makeContext(const char* provider) {
  auto* own = new OwnContext;
  own->context = OSSL_LIB_CTX_new();
  if (own->context != nullptr && OSSL_PROVIDER_load(own->context, provider) == nullptr) {
    OSSL_LIB_CTX_free(own->context);
    own->context = nullptr;
  }
  return own;
}

}  // namespace

OSSL_LIB_CTX* libraryContext() {
  static foundation::PerProcess<OwnContext> perProcess([] { return makeContext("default"); });
  return perProcess.get().context;
}

OSSL_LIB_CTX* keylessLibraryContext() {
  static foundation::PerProcess<OwnContext> perProcess([] { return makeContext("null"); });
  return perProcess.get().context;
}

void startWithoutExitCleanUp() {
  // The choice is made once per process, by the first start: later starts, with or without the
  // option, keep it.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace crypto
