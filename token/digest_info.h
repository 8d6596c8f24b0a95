#pragma once
// The bare hash inside a PKCS#1 v1.5 type-1 signature block (00 01 FF…FF 00 DigestInfo), which is
// what the remote service signs. Pure function, no I/O.
#include <cstdint>
#include <string>
#include <vector>

namespace token_digest {

struct DigestFromBlock {
  enum class Outcome {
    digest,           // `bytes` is the bare digest (20, 32, 48 or 64 bytes)
    unsupportedHash,  // `bytes` is the DigestInfo, which is none of SHA-1/256/384/512
    malformedBlock,   // no DigestInfo can be cut out; `reason` says why
  };
  Outcome outcome = Outcome::malformedBlock;
  std::vector<uint8_t> bytes;
  std::string reason;
};

// Skips the first three bytes (00 01 FF) and every byte up to and including the first zero byte;
// the rest is the DigestInfo. It is accepted only when its length and prefix are those of
// SHA-1, SHA-256, SHA-384 or SHA-512.
DigestFromBlock digestFromPKCS1Block(const std::vector<uint8_t>& block);

}  // namespace token_digest
