#pragma once
// The OpenSSL library contexts our own calls work in.
//
// OpenSSL keeps its algorithm stores, name maps and caches per library context, each behind
// locks of its own, and does nothing about them at a fork: a lock that another thread held at
// that moment (one of ours, the REST library's or the host application's) stays held for ever in
// the child, and the child's next digest or certificate read would wait for good. So each process
// works in contexts of its own, made on first use; a forked child never uses its parent's.
#include <openssl/types.h>

namespace crypto {

// The calling process's context with OpenSSL's default algorithms. Null, which is OpenSSL's
// default context, only when no context could be made.
OSSL_LIB_CTX* libraryContext();

// The calling process's context that offers no algorithm at all (only the null provider): a
// certificate read in it finds no key decoder, so its public key stays encoded. Null when it
// cannot be made.
OSSL_LIB_CTX* keylessLibraryContext();

// Starts OpenSSL, when nothing in the process has started it yet, without its exit-time clean-up;
// when something has, changes nothing. The module calls it before its first OpenSSL call.
//
// That clean-up, run by exit(), takes OpenSSL's global thread-event lock, which every thread
// takes when it first keeps OpenSSL state and again when it ends: the host's threads that call
// the module keep OpenSSL state for its calls. A child forked while one of them held the lock
// would wait for good in exit(), even one that never used the module. A host that uses OpenSSL
// itself has started it before: the clean-up is the host's own then.
void startWithoutExitCleanUp();

}  // namespace crypto
