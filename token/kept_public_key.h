#pragma once
// The public key of the certificate a process last verified a signature with.
//
// Reading the key out of the certificate costs more than the verification itself, and a process
// signs with the same certificate again and again, so its key is kept for the next signature.
#include "platform/security/SecCertificate.h"
#include "platform/security/SecKey.h"

namespace token_keys {

// The public key of `certificate` (nullptr for none): the kept one when `certificate` is the one
// last asked about, else read now and kept in its place. The key is read, and the one it
// replaces freed, outside the lock, which a fork waits for.
//
// What is kept is not freed at exit: a child forked from the process ends with exit(), and
// freeing the key there would take a lock of OpenSSL's context that another thread of the parent
// may have held at the fork, so the child would wait for good.
SecKeyRef keptPublicKeyOf(const SecCertificateRef& certificate);

}  // namespace token_keys
