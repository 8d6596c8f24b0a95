#include "token/token_texts.h"

#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

namespace token_texts {

void log(const std::string& line) { foundation::writeSystemLog(line); }

std::string localized(const std::string& key) { return foundation::localizedString(key); }

std::string localizedWithInteger(const std::string& key, long value) {
  const std::string format = localized(key);
  std::string out;
  bool filled = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %d %i %@, optionally with an l length modifier.
    size_t j = i + 1;
    if (format[j] == 'l' && j + 1 < format.size()) ++j;
    const char conversion = format[j];
    if (!filled && (conversion == 'd' || conversion == 'i' || conversion == '@')) {
      out += std::to_string(value);
      filled = true;
      i = j;
      continue;
    }
    out += format[i];
  }
  return out;
}

std::string answerText(const std::string& errorDescription) {
  if (errorDescription == "_UNKNOW_") {
    const std::string text = localized(errorDescription);
    if (!text.empty()) return text;
  }
  return errorDescription;
}

}  // namespace token_texts
