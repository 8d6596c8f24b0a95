#pragma once
// Localised texts of the bundle's string tables (Resources/strings/<language>.mo).
//
// The tables are read by our own small .mo reader: the token module runs inside other
// applications, so nothing here touches the process-global locale. Tables are cached per
// language and reloaded when their file changes.
#include <string>

namespace foundation {

// Text of `key` in the interface language = first entry of the user default "AppleLanguages"
// ("en" or "vi"; anything else → "en"). A missing key (or table) gives "".
std::string localizedString(const std::string& key);

// Text of `key` in `language` ("en" or "vi"; anything else → "en"); a missing key gives "".
std::string localizedString(const std::string& key, const std::string& language);

// The interface language as localizedString(key) picks it: "en" or "vi".
std::string interfaceLanguage();

}  // namespace foundation
