/*
 * Reads a file whole through raw POSIX calls in 8 KiB chunks, returning nullopt with errno set on
 * failure.
 */
#include "platform/foundation/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace foundation {

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read error is saved and restored for the caller.
      const int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

}  // namespace foundation
