#pragma once
// Application-group container and careful file writing.
#include <sys/types.h>

#include <string>

namespace foundation {

// $XDG_DATA_HOME (fallback ~/.local/share)/qeltkit/group-containers/<groupId>/ with the trailing
// slash; created with mode 0700. Empty when no home can be found.
std::string applicationGroupContainerPath(const std::string& groupId);

// mkdir -p; directories it creates get `mode`. True when the directory exists afterwards.
bool createDirectories(const std::string& path, mode_t mode = 0700);

// Temporary file in the same directory + fsync + rename, so readers never see half a file.
// On failure errno tells why and no temporary file is left behind.
bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0600);

}  // namespace foundation
