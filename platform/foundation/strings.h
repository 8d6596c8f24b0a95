#pragma once
// Localised texts of the bundle's string tables (Resources/strings/<language>.mo).
//
// The tables are read by our own small .mo reader: the token module runs inside other
// applications, so nothing here touches the process-global locale. Tables are cached per
// language and reloaded when their file changes.
#include <string>
#include <vector>

namespace foundation {

// Text of `key` in the interface language = first entry of the user default "AppleLanguages"
// ("en" or "vi"; anything else → "en"). A missing key (or table) gives "".
std::string localizedString(const std::string& key);

// Text of `key` in `language` ("en" or "vi"; anything else → "en"); a missing key gives "".
std::string localizedString(const std::string& key, const std::string& language);

// The interface language as localizedString(key) picks it: "en" or "vi".
std::string interfaceLanguage();

// Fills a localised format text: "%@", "%s", "%d", "%i" (also with an "l" length modifier) take
// the arguments in order, "%N$@" / "%N$s" / "%N$d" the N-th; "%%" is "%". Integers are passed as
// their decimal text. A missing argument leaves an empty text; other conversions stay as written.
std::string formatLocalized(const std::string& format, const std::vector<std::string>& args);

}  // namespace foundation
