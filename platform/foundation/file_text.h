#pragma once
// Whole-file reading, internal to the foundation library.
#include <optional>
#include <string>

namespace foundation {

// The file's bytes; nullopt (errno set) when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

}  // namespace foundation
