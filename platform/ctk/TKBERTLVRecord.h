#pragma once
// BER-TLV tags as object identifiers: only the bytes of a tag are needed here.
#include <cstdint>
#include <vector>

class TKBERTLVRecord {
 public:
  // The big-endian bytes of the tag number without leading zero bytes (0x5FC100 → 5F C1 00;
  // 0 → 00).
  static std::vector<uint8_t> dataForTag(uint64_t tag);
};
