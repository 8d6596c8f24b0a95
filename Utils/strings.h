#pragma once
// Conversions between checked UTF-8 strings (nullopt standing for a missing string) and raw bytes.
#include <optional>
#include <string>

// The bytes decoded as UTF-8; nullopt when they are not valid UTF-8.
std::optional<std::string> StringToNSString(const std::string& text);
// The string's bytes whole (embedded zero bytes included); a missing string gives empty text.
std::string NSStringToString(const std::optional<std::string>& string);
