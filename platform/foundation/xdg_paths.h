#pragma once
// Base directories of the XDG layout, internal to the foundation library.
#include <string>

namespace foundation {

// $<variable> when set and absolute, else $HOME/<fallback> (home from the password database
// when HOME is unset). Empty when neither can be found.
std::string xdgDirectory(const char* variable, const char* fallbackUnderHome);

}  // namespace foundation
