#pragma once
// A simulated-service fixture whose one account holds as many credentials as a benchmark asks for
// (P-256 PIN credentials: their keys are quick to make when the service starts).
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qelt_bench {

constexpr const char* kManyUser = "many";
constexpr const char* kManyPassword = "Many#2026";

// Writes the fixture to `path`; credential IDs "many-00001", "many-00002", ...
inline void writeManyCredentialsFixture(const std::string& path, int count) {
  std::ofstream out(path);
  out << R"({"accounts": [{"userType": "USERNAME", "user": ")" << kManyUser << R"(", "password": ")"
      << kManyPassword << R"(", "twoFactorMethod": "NONE", "fullName": "Hoang Van Nhieu", )"
      << R"("email": "nhieu@example.test", "phone": "+84900000009", "credentials": [)";
  for (int i = 1; i <= count; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "many-%05d", i);
    out << (i > 1 ? ",\n" : "\n") << R"({"credentialID": ")" << id
        << R"(", "authMode": "EXPLICIT/PIN", "keyType": "EC-P256", "pin": "123456", )"
        << R"("commonName": "Hoang Van Nhieu )" << i << R"("})";
  }
  out << "]}]}\n";
  if (!out) throw std::runtime_error("cannot write the fixture " + path);
}

}  // namespace qelt_bench
