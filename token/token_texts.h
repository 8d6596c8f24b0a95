#pragma once
// Texts the token shows or logs: the log sink, the localised texts and their formats.
#include <optional>
#include <string>

namespace token_texts {

// One line in the system log.
void log(const std::string& line);

// The localised text of `key` ("" when the tables lack it).
std::string localized(const std::string& key);

// The localised format `key` with its one integer placeholder (%d, %i, %ld, %li or %@) filled.
std::string localizedWithInteger(const std::string& key, long value);

}  // namespace token_texts
