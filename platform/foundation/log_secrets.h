#pragma once
// Secret values kept out of the log: whatever text a line carries (an error answer that repeats
// the request, an exception's message), each value handed over here is replaced by "***"
// wherever it appears, also in the escaped form it takes inside a JSON text, once or twice
// quoted (a request body echoed as a JSON string).
#include <string>

namespace foundation {

// Masks `secret` in every line written from now on. The most recent values are kept (a bounded
// number); values shorter than four characters are ignored, as they would mask ordinary words.
void maskInLog(const std::string& secret);

// `line` with every kept value masked, the longest first.
std::string maskLogSecrets(std::string line);

}  // namespace foundation
