#include "token/kept_public_key.h"

#include <mutex>

#include "platform/foundation/fork_safe_mutex.h"

namespace token_keys {
namespace {

struct KeptKey {
  foundation::ForkSafeMutex mutex;  // guards the members below
  SecCertificateRef certificate;
  SecKeyRef key;
};

}  // namespace

SecKeyRef keptPublicKeyOf(const SecCertificateRef& certificate) {
  static KeptKey& kept = *new KeptKey;  // never destroyed, as said in the header
  if (!certificate) return nullptr;
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(kept.mutex);
    if (kept.certificate && kept.certificate->data() == certificate->data()) return kept.key;
  }
  SecKeyRef key = SecCertificateCopyKey(certificate);
  std::lock_guard<foundation::ForkSafeMutex> lock(kept.mutex);
  kept.key = key;
  kept.certificate = certificate;
  return key;
}

}  // namespace token_keys
