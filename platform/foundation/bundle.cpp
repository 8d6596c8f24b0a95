#include "platform/foundation/bundle.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

namespace foundation {

namespace {

std::string directoryOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// The file that holds this function: the module inside a host application, or the program.
std::string findCodeFilePath() {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&findCodeFilePath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) return resolved;
    return map->l_name;
  }
  // The main program's link map has no name.
  return executablePath();
}

// A loaded file does not move while the process runs. Never destroyed: the log sink reads the
// deployment settings beside it, also while static objects are destroyed.
const std::string& codeFilePath() {
  static const std::string* const path = new std::string(findCodeFilePath());
  return *path;
}

}  // namespace

std::string executablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string bundleDirectory() {
  if (const char* dir = getenv("QELTKIT_BUNDLE_DIR"); dir != nullptr && dir[0] != '\0') {
    std::string result(dir);
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
  }
  return codeDirectory();
}

std::string codeDirectory() {
  const std::string file = codeFilePath();
  if (file.empty()) return ".";
  return directoryOf(file);
}

std::string bundleResourcesDirectory() { return bundleDirectory() + "/Resources"; }

}  // namespace foundation
