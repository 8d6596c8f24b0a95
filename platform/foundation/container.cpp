/*
 * Creates directories level by level, places an application-group container under the XDG data
 * directory, and writes files through a temporary sibling that is renamed into place.
 * applicationGroupContainerPath returns the path whether or not createDirectories succeeded.
 */
#include "platform/foundation/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/foundation/xdg_paths.h"

namespace foundation {

bool createDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  struct stat st {};
  // Mostly the directory is there already: one look instead of a mkdir per level.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each step extends the prefix to the next slash: for "/a/b" the prefixes are "/a" then
    // "/a/b". Searching from pos + 1 skips the slash just found, and npos takes the whole path and
    // ends the loop.
    size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    pos = next;
    if (partial.empty() || partial == "/") continue;
    // EEXIST is accepted even when the name is a file; the final stat then makes the result false.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string applicationGroupContainerPath(const std::string& groupId) {
  const std::string base = xdgDirectory("XDG_DATA_HOME", ".local/share");
  if (base.empty()) return {};
  const std::string path = base + "/qeltkit/group-containers/" + groupId + "/";
  createDirectories(path, 0700);
  return path;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits in the target's directory so the rename stays within one file system;
  // mkstemp replaces the six X with a unique suffix.
  std::string templ = dir + "/." + name + ".XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return false;
  const std::string tempPath(buffer.data());

  // Restores the saved errno after close and unlink, so the caller sees the first failure.
  auto fail = [&](int error) {
    close(fd);
    unlink(tempPath.c_str());
    errno = error;
    return false;
  };
  // mkstemp creates the file with mode 0600; fchmod applies the requested mode.
  if (fchmod(fd, mode) != 0) return fail(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      // A write interrupted by a signal is retried; a short write continues from written.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  // The descriptor is gone after close even when it fails, so this path cleans up without fail(),
  // which would close it again.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(tempPath.c_str());
    errno = error;
    return false;
  }
  // rename replaces any existing file at path in one step, so readers see either the old content
  // or the new.
  if (rename(tempPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(tempPath.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace foundation
