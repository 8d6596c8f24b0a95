/*
 * Splits a tag number into bytes, inserting each low byte at the front.
 */
#include "platform/ctk/TKBERTLVRecord.h"

std::vector<uint8_t> TKBERTLVRecord::dataForTag(uint64_t tag) {
  std::vector<uint8_t> bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<uint8_t>(tag & 0xFF));
    tag >>= 8;
  } while (tag != 0);
  return bytes;
}
