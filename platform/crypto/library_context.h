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

}  // namespace crypto
