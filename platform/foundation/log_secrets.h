#pragma once
// Secret values kept out of everything the process lets out: its log lines, and the texts it
// shows in its windows or posts to the notification application (an error answer that repeats the
// request, an exception's message). Each value handed over here is replaced by "***" wherever it
// appears, in every form an answer may repeat it in: as it is; escaped inside a JSON text, once
// or twice quoted (a request body echoed as a JSON string); percent-encoded as in a URL (upper- or
// lower-case hex); and as the base64 of its bytes.
#include <string>

namespace foundation {

// Masks `secret` in every text masked from now on. The most recent values are kept (a bounded
// number); values shorter than four characters are ignored, as they would mask ordinary words.
void maskInLog(const std::string& secret);

// `text` with every kept value masked in each of its forms, the longest form first.
std::string maskLogSecrets(std::string text);

}  // namespace foundation
