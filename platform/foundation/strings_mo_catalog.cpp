/*
 * Parses a .mo file into a key-to-text map. The magic word fixes the byte order, the header gives
 * the entry count and the offsets of the original and translated string tables, and each table
 * entry is a (length, offset) pair read through Reader, whose reads fail instead of going past the
 * data. load reads the whole file into memory and hands it to parse; lookup is a map search
 * returning "" for an absent key.
 */
#include "platform/foundation/strings_mo_catalog.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace foundation {
namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;

uint32_t byteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

class Reader {
 public:
  Reader(std::string_view data, bool swapped) : data_(data), swapped_(swapped) {}

  std::optional<uint32_t> word(uint64_t offset) const {
    // The 64-bit offset keeps offset + 4 from wrapping; bytes are assembled little-endian and
    // swapped when the magic was found swapped.
    if (offset + 4 > data_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[offset + i])) << (8 * i);
    return swapped_ ? byteSwap(v) : v;
  }

  // String table entry i of the table at `tableOffset`: (length, offset), text up to the first NUL.
  std::optional<std::string_view> entry(uint32_t tableOffset, uint32_t i) const {
    const uint64_t at = static_cast<uint64_t>(tableOffset) + 8ull * i;
    auto length = word(at);
    auto offset = word(at + 4);
    if (!length || !offset) return std::nullopt;
    // The stored length excludes the terminating NUL, which must be inside the data too.
    if (static_cast<uint64_t>(*offset) + *length + 1 > data_.size()) return std::nullopt;
    std::string_view text = data_.substr(*offset, *length);
    // An embedded NUL ends the text, so a plural entry keeps only its first form.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    return text;
  }

 private:
  std::string_view data_;
  bool swapped_;
};

}  // namespace

std::optional<MoCatalog> MoCatalog::parse(std::string_view data) {
  if (data.size() < 20) return std::nullopt;
  Reader probe(data, false);
  // The 20-byte check above puts the words at 0 to 16 inside the data, so these optionals always
  // hold a value.
  const uint32_t magic = *probe.word(0);
  if (magic != kMagic && magic != kMagicSwapped) return std::nullopt;
  Reader reader(data, magic == kMagicSwapped);
  const uint32_t revision = *reader.word(4);
  // Revision 0x00010002 has major 1 and is accepted; 0x00020000 has major 2 and is refused.
  if ((revision >> 16) > 1) return std::nullopt;  // unknown major revision
  const uint32_t count = *reader.word(8);
  const uint32_t originals = *reader.word(12);
  const uint32_t translations = *reader.word(16);

  MoCatalog catalog;
  for (uint32_t i = 0; i < count; ++i) {
    auto key = reader.entry(originals, i);
    auto text = reader.entry(translations, i);
    if (!key || !text) {
      // Tables running past the end: nothing after this point can be trusted.
      if (static_cast<uint64_t>(originals) + 8ull * i >= data.size() ||
          static_cast<uint64_t>(translations) + 8ull * i >= data.size())
        break;
      // A single entry pointing outside the data is skipped while later entries are still read.
      continue;
    }
    // Drops the header entry (empty key) and untranslated entries.
    if (key->empty() || text->empty()) continue;
    // emplace keeps the first text when a key appears twice.
    catalog.texts_.emplace(std::string(*key), std::string(*text));
  }
  return catalog;
}

std::optional<MoCatalog> MoCatalog::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse(data);
}

std::string MoCatalog::lookup(const std::string& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? std::string() : it->second;
}

}  // namespace foundation
