/*
 * Finds a base directory: an absolute environment value as it stands, else the home directory
 * (from HOME when absolute, else the password database) joined with the fallback.
 */
#include "platform/foundation/xdg_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace foundation {

std::string xdgDirectory(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    // Any failure here, including a buffer too small for the entry, leaves home empty and so gives
    // an empty result.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr)
      home = result->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/" + fallbackUnderHome;
}

}  // namespace foundation
