#include "token/kept_public_key.h"

#include <mutex>
#include <utility>

#include "platform/foundation/fork_safe_mutex.h"

namespace token_keys {
namespace {

struct KeptKey {
  foundation::ForkSafeMutex mutex;  // guards the members below
  SecCertificateRef certificate;
  SecKeyRef key;
};

// Made when the code is loaded, before any thread of the process can fork (a function's static
// could be half made in a child forked meanwhile); never destroyed, as said in the header.
KeptKey& kept = *new KeptKey;

}  // namespace

SecKeyRef keptPublicKeyOf(const SecCertificateRef& certificate) {
  if (!certificate) return nullptr;
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(kept.mutex);
    if (kept.certificate && kept.certificate->data() == certificate->data()) return kept.key;
  }
  SecKeyRef key = SecCertificateCopyKey(certificate);
  SecCertificateRef replacedCertificate;
  SecKeyRef replacedKey;  // freed after the lock is left: freeing takes OpenSSL's locks
  std::lock_guard<foundation::ForkSafeMutex> lock(kept.mutex);
  replacedKey = std::exchange(kept.key, key);
  replacedCertificate = std::exchange(kept.certificate, certificate);
  return key;
}

}  // namespace token_keys
