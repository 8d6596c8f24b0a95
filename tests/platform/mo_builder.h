/*
 * Builds a .mo file in memory from key and translation pairs, kept in the given order and with no
 * hash table, so tests can feed the catalog reader exact bytes. The result is seven 32-bit header
 * words, the table of originals, the table of translations, and the NUL-terminated strings, all
 * numbers in the chosen byte order.
 */
#pragma once
// Writes small .mo string tables for tests, in either byte order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelt_test {

inline std::string buildMo(const std::vector<std::pair<std::string, std::string>>& entries,
                           bool bigEndian = false) {
  auto put = [bigEndian](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  };
  const uint32_t n = static_cast<uint32_t>(entries.size());
  // The header is 7 words, 28 bytes, and each table entry holds a length and an offset, 8 bytes.
  // For n = 2: originals start at 28, translations at 44 and strings at 60.
  const uint32_t originals = 28, translations = originals + 8 * n, strings = translations + 8 * n;
  std::string head, tables, data;
  put(head, 0x950412de);
  put(head, 0);
  put(head, n);
  put(head, originals);
  put(head, translations);
  put(head, 0);  // no hash table
  put(head, strings);
  std::string originalTable, translationTable;
  // Pass 0 writes all the originals' data and pass 1 all the translations', so each offset is
  // strings plus the data already written.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& entry : entries) {
      const std::string& text = pass == 0 ? entry.first : entry.second;
      // The stored length leaves out the NUL pushed after each text.
      put(pass == 0 ? originalTable : translationTable, static_cast<uint32_t>(text.size()));
      put(pass == 0 ? originalTable : translationTable,
          static_cast<uint32_t>(strings + data.size()));
      data += text;
      data.push_back('\0');
    }
  }
  return head + originalTable + translationTable + data;
}

}  // namespace qelt_test
