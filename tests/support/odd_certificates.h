#pragma once
// The certificates of tests/data/certificates (its README says what is odd in each): small
// variations of a P-256 test certificate that a careless or hostile service may send, and whether
// OpenSSL reads each. Header-only so that every test group can use it.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qelt_test {

struct OddCertificate {
  const char* name;
  bool readByOpenSsl;
};

inline constexpr OddCertificate kOddCertificates[] = {
    {"junk_extensions", false}, {"trailing_in_tbs", false},   {"version_boolean", false},
    {"high_tag_in_tbs", false}, {"ec_compressed", true},      {"ec_hybrid", true},
    {"nonmin_len_serial", true}, {"indef_outer", true}};

// The DER bytes of one of them; `dataDir` is the tests' data directory.
inline std::vector<uint8_t> oddCertificateDer(const std::string& dataDir, const char* name) {
  std::ifstream file(dataDir + "/certificates/" + name + ".der", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace qelt_test
