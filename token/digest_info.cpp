/*
 * Cuts the bare digest out of a PKCS#1 v1.5 signature block by matching the bytes after the first
 * zero against four known DigestInfo prefixes. The signing session uses it for raw RSA requests
 * and sends the service only the digest.
 */
#include "token/digest_info.h"

#include <algorithm>

namespace token_digest {

namespace {

// A DigestInfo is accepted only when it is exactly this prefix followed by digestLength bytes.
struct KnownDigestInfo {
  std::vector<uint8_t> prefix;
  size_t digestLength;
};

const std::vector<KnownDigestInfo>& knownDigestInfos() {
  static const std::vector<KnownDigestInfo> known = {
      // SHA-1
      {{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
       20},
      // SHA-256
      {{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
        0x05, 0x00, 0x04, 0x20},
       32},
      // SHA-384
      {{0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
        0x05, 0x00, 0x04, 0x30},
       48},
      // SHA-512
      {{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
        0x05, 0x00, 0x04, 0x40},
       64},
  };
  return known;
}

}  // namespace

DigestFromBlock digestFromPKCS1Block(const std::vector<uint8_t>& block) {
  DigestFromBlock result;
  if (block.size() < 4) {
    result.reason = "signature block of " + std::to_string(block.size()) +
                    " bytes is too short to hold a DigestInfo";
    return result;
  }
  // The search starts at index 3, so a zero among the first three bytes is never taken as the
  // separator; a block whose first later zero is its last byte leaves an empty DigestInfo, which
  // matches no entry and ends as unsupportedHash.
  const auto zero = std::find(block.begin() + 3, block.end(), uint8_t{0});
  if (zero == block.end()) {
    result.reason = "signature block has no zero byte before its DigestInfo";
    return result;
  }
  const std::vector<uint8_t> digestInfo(zero + 1, block.end());
  for (const KnownDigestInfo& known : knownDigestInfos()) {
    if (digestInfo.size() == known.prefix.size() + known.digestLength &&
        std::equal(known.prefix.begin(), known.prefix.end(), digestInfo.begin())) {
      result.outcome = DigestFromBlock::Outcome::digest;
      result.bytes.assign(digestInfo.begin() + static_cast<long>(known.prefix.size()),
                          digestInfo.end());
      return result;
    }
  }
  // The whole DigestInfo is kept so that the caller can log what it refused.
  result.outcome = DigestFromBlock::Outcome::unsupportedHash;
  result.bytes = digestInfo;
  return result;
}

}  // namespace token_digest
